// The order in which ID requests are probed, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/regsvc/probe_queue.h"
#include "server/regsvc/regsvc_limits.h"

namespace zelsms {

// Failures name the answer.
static void PrintTo(ProbeQueue::Admit a, std::ostream* os) {
  static constexpr const char* kNames[] = {"kQueued", "kSameMac", "kSourceFull", "kFull"};
  *os << kNames[static_cast<int>(a)];
}

namespace {

using Admit = ProbeQueue::Admit;

constexpr std::uint32_t kProbeMs = 4000;  // a free address found: ARP and echo, twice

IdRequest request(std::uint32_t src, std::uint32_t mac) {
  IdRequest r;
  r.src = src;
  r.request.mac = {0x02, 0x78, static_cast<std::uint8_t>(mac >> 24), static_cast<std::uint8_t>(mac >> 16),
                   static_cast<std::uint8_t>(mac >> 8), static_cast<std::uint8_t>(mac)};
  return r;
}

// Probes the next request, taking kProbeMs; its source, or nothing.
std::optional<std::uint32_t> probe(ProbeQueue& q, std::uint32_t& now) {
  auto r = q.next(now);
  if (!r) return std::nullopt;
  now += kProbeMs;
  q.done(now);
  return r->src;
}

// One host sends from four addresses without pause, a fresh MAC each time; a new box
// asks once, from its own address, when the flood has run for `after` probes.
int probes_until_the_box(int after) {
  constexpr std::uint32_t kBox = 100;
  ProbeQueue q;
  std::uint32_t now = 1000;
  std::uint32_t mac = 0;
  auto flood = [&] {
    for (std::uint32_t src = 1; src <= 4; ++src) {
      while (q.push(request(src, ++mac), now) == Admit::kQueued) {
      }
    }
  };
  flood();
  for (int i = 0; i < after; ++i) {
    probe(q, now);
    flood();
  }
  if (q.push(request(kBox, 0xB0B), now) != Admit::kQueued) return -1;
  for (int n = 1; n <= 20; ++n) {
    flood();
    if (probe(q, now) == kBox) return n;
  }
  return -1;
}

TEST(ProbeQueue, ANewBoxIsNotHeldBackByAFloodFromAFewAddresses) {
  // At the start every flooding address is as new as the box: it is probed after the
  // first request of each of the four.
  EXPECT_EQ(probes_until_the_box(0), 5);
  // Once each has had a probe, the box is next, however long the flood has run.
  for (int after : {4, 5, 30, 200}) EXPECT_EQ(probes_until_the_box(after), 1) << "after " << after;
}

TEST(ProbeQueue, RequestsAreTakenWhileTheyDoNotCrowdOthersOut) {
  ProbeQueue q;
  std::uint32_t now = 0;
  EXPECT_EQ(q.push(request(1, 1), now), Admit::kQueued);
  EXPECT_EQ(q.push(request(2, 1), now), Admit::kSameMac) << "the MAC waits already";
  EXPECT_EQ(q.push(request(1, 2), now), Admit::kQueued);
  EXPECT_EQ(q.push(request(1, 3), now), Admit::kSourceFull);
  ASSERT_TRUE(q.next(now));
  EXPECT_EQ(q.push(request(3, 1), now), Admit::kSameMac) << "the MAC is being probed";
  EXPECT_EQ(q.push(request(1, 4), now), Admit::kSourceFull) << "the one probed counts for its source";
  now += kProbeMs;
  q.done(now);
  EXPECT_EQ(q.push(request(1, 3), now), Admit::kQueued);

  // Full of requests from sources with one each, none probed yet: a source just as new
  // finds no room; one probed before finds none either.
  ProbeQueue full;
  for (std::uint32_t src = 10; src < 10 + regsvc_limits::kMaxPendingProbes; ++src) {
    ASSERT_EQ(full.push(request(src, src), 0), Admit::kQueued);
  }
  EXPECT_EQ(full.push(request(50, 150), 0), Admit::kFull);
  // Once one source has been probed, a new one takes the room of its next request.
  std::uint32_t t = 0;
  ASSERT_EQ(probe(full, t), 10u);
  ASSERT_EQ(full.push(request(10, 110), t), Admit::kQueued) << "room left by the probe";
  EXPECT_EQ(full.push(request(51, 151), t), Admit::kQueued);
  EXPECT_EQ(full.push(request(10, 120), t), Admit::kFull) << "the probed source is the heaviest";
  EXPECT_EQ(full.push(request(52, 152), t), Admit::kFull) << "full of requests as light as it";
  std::vector<std::uint32_t> order;
  while (auto src = probe(full, t)) order.push_back(*src);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{11, 12, 13, 14, 15, 16, 17, 51}));
}

TEST(ProbeQueue, ProbeTimeCountsForTheSourceAndTheMacAndFades) {
  ProbeQueue q;
  std::uint32_t now = 0;
  // MAC 7 probed from address 1.
  ASSERT_EQ(q.push(request(1, 7), now), Admit::kQueued);
  probe(q, now);
  // The same MAC from a fresh address goes after a fresh MAC that came later.
  ASSERT_EQ(q.push(request(2, 7), now), Admit::kQueued);
  ASSERT_EQ(q.push(request(3, 8), now), Admit::kQueued);
  EXPECT_EQ(probe(q, now), 3u);
  EXPECT_EQ(probe(q, now), 2u);

  // Address 4 used much, long ago; address 5 little, just now: the old use has faded.
  ProbeQueue f;
  std::uint32_t t = 0;
  for (std::uint32_t mac = 20; mac < 24; ++mac) {
    ASSERT_EQ(f.push(request(4, mac), t), Admit::kQueued);
    probe(f, t);
  }
  t += 10 * regsvc_limits::kProbeUseHalfLifeMs;
  ASSERT_EQ(f.push(request(5, 30), t), Admit::kQueued);
  probe(f, t);
  ASSERT_EQ(f.push(request(5, 31), t), Admit::kQueued);
  ASSERT_EQ(f.push(request(4, 32), t), Admit::kQueued);
  EXPECT_EQ(probe(f, t), 4u);
}

TEST(ProbeQueue, OneSourcesRequestsGoInTheirOrderTurnByTurnWithOthers) {
  ProbeQueue q;
  std::uint32_t now = 0;
  ASSERT_EQ(q.push(request(1, 1), now), Admit::kQueued);
  ASSERT_EQ(q.push(request(1, 2), now), Admit::kQueued);
  ASSERT_EQ(q.push(request(2, 3), now), Admit::kQueued);
  std::vector<std::uint32_t> macs;
  while (auto r = q.next(now)) {
    macs.push_back(r->request.mac[5]);
    now += kProbeMs;
    q.done(now);
  }
  EXPECT_EQ(macs, (std::vector<std::uint32_t>{1, 3, 2}));
}

// A scripted case: requests ask (src != 0) and are admitted as `want`, or the next probe
// is run (src == 0) and must be of MAC `mac`.
struct Step {
  std::uint32_t src;
  std::uint32_t mac;
  Admit want;
};
Step asks(std::uint32_t src, std::uint32_t mac, Admit want = Admit::kQueued) { return {src, mac, want}; }
Step probed(std::uint32_t mac) { return {0, mac, Admit::kQueued}; }

// Every source and MAC asking for the first time, one each, until the queue is full.
std::vector<Step> first_asks_filling_the_queue(std::uint32_t from) {
  std::vector<Step> steps;
  for (std::uint32_t i = from; i < from + regsvc_limits::kMaxPendingProbes; ++i) steps.push_back(asks(i, i));
  return steps;
}

TEST(ProbeQueue, MacsAskingAgainGoAheadOfFirstAsksInTheirTurns) {
  auto join = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Step> repeaters;  // 1 to 8, each asking twice
  for (std::uint32_t i = 1; i <= regsvc_limits::kMaxPendingProbes; ++i) {
    repeaters.push_back(asks(i, i));
    repeaters.push_back(asks(i, i, Admit::kSameMac));
  }
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"asking again while waiting goes ahead of first asks that came before",
       {asks(1, 1), asks(2, 2), asks(3, 3), asks(3, 3, Admit::kSameMac), probed(3), probed(1), probed(2)}},
      {"a full queue drops the newest first ask for a MAC asking again; as new, it found no room",
       join(first_asks_filling_the_queue(1),
            {asks(20, 20, Admit::kFull), asks(20, 20), asks(21, 21, Admit::kFull), asks(21, 21), probed(20),
             probed(21), probed(1), probed(2), probed(3), probed(4), probed(5), probed(6)})},
      {"a first ask never drops a MAC that asked again; a later turn waits for room",
       join(repeaters, {asks(20, 20, Admit::kFull), asks(20, 20, Admit::kFull), probed(1), asks(20, 20),
                        probed(2), probed(3), probed(4), probed(5), probed(6), probed(7), probed(8), probed(20)})},
      {"turns go in the order of asking again; a probed MAC starts over behind them",
       {asks(1, 1), asks(2, 2), asks(2, 2, Admit::kSameMac), asks(1, 1, Admit::kSameMac), probed(2), asks(2, 2),
        asks(2, 2, Admit::kSameMac), asks(3, 3), asks(3, 3, Admit::kSameMac), probed(1), probed(2), probed(3)}},
      {"a probed MAC asking once more is a first ask, behind fresh ones",
       {asks(1, 1), asks(1, 1, Admit::kSameMac), probed(1), asks(1, 1), asks(2, 2), probed(2), probed(1)}},
      {"no source limit for a MAC asking again",
       {asks(9, 1), asks(9, 2), asks(9, 3, Admit::kSourceFull), asks(9, 3), probed(3), probed(1), probed(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeQueue q;
    std::uint32_t now = 1000;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.src != 0) {
        EXPECT_EQ(q.push(request(s.src, s.mac), now), s.want) << "step " << i << ": MAC " << s.mac;
        continue;
      }
      auto r = q.next(now);
      ASSERT_TRUE(r) << "step " << i << ": nothing to probe";
      EXPECT_EQ(r->request.mac[5], s.mac) << "step " << i;
      now += kProbeMs;
      q.done(now);
    }
    EXPECT_FALSE(q.next(now)) << "nothing else waits";
  }
}

TEST(ProbeQueue, AMacIsRememberedAmongTheLastAskers) {
  for (std::size_t others : {regsvc_limits::kMaxAskers - 1, regsvc_limits::kMaxAskers}) {
    ProbeQueue q;
    for (const Step& s : first_asks_filling_the_queue(1)) ASSERT_EQ(q.push(request(s.src, s.mac), 0), s.want);
    ASSERT_EQ(q.push(request(100, 100), 0), Admit::kFull);
    for (std::uint32_t mac = 1000; mac < 1000 + others; ++mac) q.push(request(mac, mac), 0);
    const bool remembered = others < regsvc_limits::kMaxAskers;
    EXPECT_EQ(q.push(request(100, 100), 0), remembered ? Admit::kQueued : Admit::kFull) << others << " others";
  }
}

// A flood beside a box that asks every 3 s, in virtual time: probes take kProbeMs and the
// flood sends `per_second` requests, the n-th from src(n) with MAC mac(n). The box asks
// from the 10th second on, once the flood has filled the queue.
struct Flood {
  int per_second;
  std::function<std::uint32_t(std::uint32_t)> src;
  std::function<std::uint32_t(std::uint32_t)> mac;
};
constexpr std::uint32_t kBoxFirstAskMs = 10 * 1000;
constexpr std::uint32_t kBoxAskEveryMs = 3000;

// The probes started from the box's second ask until its own; -1 when it had none within
// two minutes, -2 when it was probed at its first ask.
int probes_before_the_box(const Flood& f) {
  constexpr std::uint32_t kBoxSrc = 0xB0;
  constexpr std::uint32_t kBoxMac = 0xB0B;
  ProbeQueue q;
  std::optional<std::uint32_t> probe_ends;
  double next_request = 0;
  std::uint32_t sent = 0;
  int box_asks = 0;
  int probes = 0;
  for (std::uint32_t now = 1; now < kBoxFirstAskMs + 120 * 1000; ++now) {
    for (; next_request <= now; next_request += 1000.0 / f.per_second, ++sent) {
      q.push(request(f.src(sent), f.mac(sent)), now);
    }
    if (now >= kBoxFirstAskMs && (now - kBoxFirstAskMs) % kBoxAskEveryMs == 0) {
      q.push(request(kBoxSrc, kBoxMac), now);
      ++box_asks;
    }
    if (probe_ends && now >= *probe_ends) {
      q.done(now);
      probe_ends.reset();
    }
    if (probe_ends) continue;
    if (auto r = q.next(now)) {
      if (r->src == kBoxSrc) return box_asks >= 2 ? probes : -2;
      if (box_asks >= 2) ++probes;
      probe_ends = now + kProbeMs;
    }
  }
  return -1;
}

TEST(ProbeQueue, ABoxThatAsksAgainIsProbedWithinItsBoundBesideAFlood) {
  auto fresh = [](std::uint32_t n) { return 1'000'000 + n; };
  // The flood's request number by the box's second ask, at 200 a second.
  constexpr std::uint32_t kAtSecondAsk = (kBoxFirstAskMs + kBoxAskEveryMs) / 5;
  struct Case {
    const char* what;
    Flood flood;
    int probes;  // the bound, and what is seen
  } cases[] = {
      {"a new source and MAC every time", {200, fresh, fresh}, 0},
      {"310 sources cycled, a new MAC every time", {200, [](std::uint32_t n) { return 1 + n % 310; }, fresh}, 0},
      {"four sources, a new MAC every time", {200, [](std::uint32_t n) { return 1 + n % 4; }, fresh}, 0},
      {"1300 new MACs a second: the box is still remembered", {1300, fresh, fresh}, 0},
      // Each asked again before the box did, but one is in its probe by then.
      {"20 MACs asking again and again from the start", {200, fresh, [](std::uint32_t n) { return 1 + n % 20; }},
       19},
      {"20 MACs asking again and again from after the box's second ask",
       {200, fresh, [=](std::uint32_t n) { return n < kAtSecondAsk + 10 ? 1'000'000 + n : 1 + n % 20; }}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(probes_before_the_box(c.flood), c.probes) << c.what;
}

}  // namespace
}  // namespace zelsms
