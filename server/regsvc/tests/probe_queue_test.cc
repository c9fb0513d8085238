// The order in which ID requests are probed, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "server/regsvc/probe_queue.h"
#include "server/regsvc/regsvc_limits.h"

namespace zelsms {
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
  EXPECT_EQ(q.push(request(1, 3), now), Admit::kSourceFull) << "the one probed counts for its source";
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

}  // namespace
}  // namespace zelsms
