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
// The ask memory's key, fixed so that its rare collisions fall the same way every run.
constexpr qbx::base::SipKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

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
  ProbeQueue q(kKey);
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
  ProbeQueue q(kKey);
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
  ProbeQueue full(kKey);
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
  ProbeQueue q(kKey);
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
  ProbeQueue f(kKey);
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
  ProbeQueue q(kKey);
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

// A scripted case, step by step: a request asks from src with MAC mac and is admitted as
// `want`; or the next probe is run and must be of MAC mac; or the clock moves on.
struct Step {
  enum Kind { kAsk, kProbe, kWait } kind;
  std::uint32_t src;
  std::uint32_t mac;
  Admit want;
};
Step asks(std::uint32_t src, std::uint32_t mac, Admit want = Admit::kQueued) { return {Step::kAsk, src, mac, want}; }
Step probed(std::uint32_t mac) { return {Step::kProbe, 0, mac, Admit::kQueued}; }
Step later(std::uint32_t ms) { return {Step::kWait, 0, ms, Admit::kQueued}; }

// Every source and MAC asking for the first time, one each, until the queue is full.
std::vector<Step> first_asks_filling_the_queue(std::uint32_t from) {
  std::vector<Step> steps;
  for (std::uint32_t i = from; i < from + regsvc_limits::kMaxPendingProbes; ++i) steps.push_back(asks(i, i));
  return steps;
}

std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProbeQueue, RequestsGoInTheOrderOfTheirRanks) {
  constexpr std::uint32_t kKept = regsvc_limits::kKeptAskingMs;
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
      {"a first ask never drops a MAC that asked again; another waits for room, then goes by its time",
       join(repeaters, {asks(20, 20, Admit::kFull), asks(20, 20, Admit::kFull), probed(1), asks(20, 20),
                        probed(20), probed(2), probed(3), probed(4), probed(5), probed(6), probed(7), probed(8)})},
      {"repeaters go by how long they have kept asking, not by when they asked again",
       {asks(1, 1), later(1000), asks(2, 2), later(1000), asks(2, 2, Admit::kSameMac),
        asks(1, 1, Admit::kSameMac), probed(1), probed(2)}},
      {"a MAC probed lately goes after one never probed, even asking again",
       {asks(1, 1), asks(1, 1, Admit::kSameMac), probed(1), asks(1, 1), later(1000), asks(1, 1, Admit::kSameMac),
        asks(2, 2), probed(2), probed(1)}},
      {"a repeater from a source that has its share takes the place of its first ask",
       {asks(9, 1), asks(9, 2), asks(9, 3, Admit::kSourceFull), asks(9, 3), probed(3), probed(1)}},
      {"a source's repeaters beyond its share wait for room",
       {asks(9, 1), asks(9, 1, Admit::kSameMac), asks(9, 2), asks(9, 2, Admit::kSameMac),
        asks(9, 3, Admit::kSourceFull), asks(9, 3, Admit::kSourceFull), probed(1), asks(9, 3), probed(3),
        probed(2)}},
      {"of repeaters that have not kept asking, those of a source charged for probes go last",
       {asks(8, 50), probed(50), asks(8, 1), asks(8, 1, Admit::kSameMac), asks(7, 2), asks(7, 2, Admit::kSameMac),
        probed(2), probed(1)}},
      {"but a MAC that has kept asking goes ahead of those that have not, whatever their sources",
       {asks(8, 50), probed(50), asks(8, 1), later(kKept), asks(8, 1, Admit::kSameMac), asks(7, 2),
        asks(7, 2, Admit::kSameMac), probed(1), probed(2)}},
      {"0.0.0.0 is never charged: boxes without an address go by arrival",
       {asks(0, 50), probed(50), asks(0, 1), asks(7, 2), probed(1), probed(2)}},
      {"an address is charged",
       {asks(8, 50), probed(50), asks(8, 1), asks(7, 2), probed(2), probed(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeQueue q(kKey);
    std::uint32_t now = 1000;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::kWait) {
        now += s.mac;
      } else if (s.kind == Step::kAsk) {
        EXPECT_EQ(q.push(request(s.src, s.mac), now), s.want) << "step " << i << ": MAC " << s.mac;
      } else {
        auto r = q.next(now);
        ASSERT_TRUE(r) << "step " << i << ": nothing to probe";
        EXPECT_EQ(r->request.mac[5], s.mac) << "step " << i;
        now += kProbeMs;
        q.done(now);
      }
    }
    EXPECT_FALSE(q.next(now)) << "nothing else waits";
  }
}

// A flood beside a box that asks every 3 s, in virtual time: probes take kProbeMs and the
// flood sends `per_second` requests, the n-th from src(n) with MAC mac(n). The box asks
// from box_src, from the 10th second on, once the flood has filled the queue.
struct Flood {
  int per_second;
  std::function<std::uint32_t(std::uint32_t)> src;
  std::function<std::uint32_t(std::uint32_t)> mac;
  std::uint32_t box_src = 0xB0;
};
constexpr std::uint32_t kBoxFirstAskMs = 10 * 1000;
constexpr std::uint32_t kBoxAskEveryMs = 3000;

struct BoxWait {
  int probes = -1;           // of others, started from the box's first ask until its own; -1: none in two minutes
  std::uint32_t ms = 0;      // from its first ask to the end of its probe
};

BoxWait box_beside(const Flood& f) {
  constexpr std::uint32_t kBoxMac = 0xB0B;
  ProbeQueue q(kKey);
  std::optional<std::uint32_t> probe_ends;
  bool box_probed = false;
  double next_request = 0;
  std::uint32_t sent = 0;
  BoxWait wait;
  int probes = 0;
  for (std::uint32_t now = 1; now < kBoxFirstAskMs + 120 * 1000; ++now) {
    for (; next_request <= now; next_request += 1000.0 / f.per_second, ++sent) {
      q.push(request(f.src(sent), f.mac(sent)), now);
    }
    if (now >= kBoxFirstAskMs && (now - kBoxFirstAskMs) % kBoxAskEveryMs == 0) q.push(request(f.box_src, kBoxMac), now);
    if (probe_ends && now >= *probe_ends) {
      q.done(now);
      probe_ends.reset();
      if (box_probed) {
        wait.probes = probes;
        wait.ms = now - kBoxFirstAskMs;
        return wait;
      }
    }
    if (probe_ends) continue;
    if (auto r = q.next(now)) {
      box_probed = r->request.mac == request(0, kBoxMac).request.mac;
      if (!box_probed && now >= kBoxFirstAskMs) ++probes;
      probe_ends = now + kProbeMs;
    }
  }
  return wait;
}

TEST(ProbeQueue, ABoxThatKeepsAskingIsProbedWithinItsBoundBesideAFlood) {
  auto fresh = [](std::uint32_t n) { return 1'000'000 + n; };
  auto one = [](std::uint32_t) { return 7u; };
  // Each MAC asks twice, 50 ms apart: blocks of per_block new MACs, then the same again.
  auto twice = [](std::uint32_t per_block) {
    return [=](std::uint32_t n) { return 1'000'000 + n / (2 * per_block) * per_block + n % per_block; };
  };
  // The flood's request number by the box's first ask, at 200 a second.
  constexpr std::uint32_t kAtFirstAsk = kBoxFirstAskMs / 5;
  // The bounds stated beside the limits, from the box's first ask. P: a probe; T: the
  // time between the box's asks.
  constexpr std::uint32_t kP = kProbeMs;
  constexpr std::uint32_t kT = kBoxAskEveryMs;
  constexpr std::uint32_t kKept = regsvc_limits::kKeptAskingMs;
  constexpr std::uint32_t kAskMemory = regsvc_limits::kAskMemoryMs;
  struct Case {
    const char* what;
    Flood flood;
    int probes;               // seen
    std::uint32_t bound_ms;   // stated beside the limits
  } cases[] = {
      {"a new source and MAC every time", {200, fresh, fresh}, 1, kT + 2 * kP},
      {"310 sources cycled, a new MAC every time", {200, [](std::uint32_t n) { return 1 + n % 310; }, fresh}, 1,
       kT + 2 * kP},
      {"four sources, a new MAC every time", {200, [](std::uint32_t n) { return 1 + n % 4; }, fresh}, 1,
       kT + 2 * kP},
      {"1300 new MACs a second", {1300, fresh, fresh}, 1, kT + 2 * kP},
      {"one host, 1500 new MACs a second, each asking twice", {3000, one, twice(75)}, 1, kKept + kT + 3 * kP},
      {"one host, 3000 new MACs a second, each asking twice", {6000, one, twice(150)}, 1, kKept + kT + 3 * kP},
      {"new sources, 1500 new MACs a second, each asking twice", {3000, fresh, twice(75)}, 1,
       kKept + kT + 2 * kP},
      {"new sources, 3000 new MACs a second, each asking twice", {6000, fresh, twice(150)}, 1,
       kKept + kT + 2 * kP},
      {"one host's 30 MACs asking every 3 s", {10, one, [](std::uint32_t n) { return 1 + n % 30; }}, 1,
       kKept + kT + 3 * kP},
      {"30 MACs asking every 3 s, each from its own address",
       {10, [](std::uint32_t n) { return 100 + n % 30; }, [](std::uint32_t n) { return 1 + n % 30; }}, 27,
       kKept + kT + (30 + 2) * kP},
      {"20 MACs asking again and again from new sources from the start",
       {200, fresh, [](std::uint32_t n) { return 1 + n % 20; }}, 17, kKept + kT + (20 + 2) * kP},
      {"new sources, 1500 new MACs a second, each asking twice 6 s apart",
       {3000, fresh, [](std::uint32_t n) { return 1'000'000 + n / 36000 * 18000 + n % 18000; }}, 2,
       kAskMemory + kT + (regsvc_limits::kMaxPendingProbes + 1) * kP},
      {"0.0.0.0, as a box without an address, 3000 new MACs a second, each asking twice",
       {6000, [](std::uint32_t) { return 0u; }, twice(150), 0}, 1, kKept + kT + 2 * kP},
      {"20 MACs asking again and again from after the box's first ask",
       {200, fresh, [=](std::uint32_t n) { return n < kAtFirstAsk + 10 ? 1'000'000 + n : 1 + n % 20; }}, 1,
       kT + 2 * kP},
  };
  for (const auto& c : cases) {
    const BoxWait w = box_beside(c.flood);
    EXPECT_EQ(w.probes, c.probes) << c.what;
    EXPECT_LE(w.ms, c.bound_ms) << c.what;
  }
}

}  // namespace
}  // namespace zelsms
