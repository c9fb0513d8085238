// The memory of MACs that asked, by time, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <cstdint>

#include "server/regsvc/ask_memory.h"
#include "server/regsvc/regsvc_limits.h"

namespace zelsms {
namespace {

using regsvc_limits::kAskMemoryMs;
using regsvc_limits::kAskSlots;

constexpr qbx::base::SipKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

AskMemory::Mac mac(std::uint32_t n) {
  return {0x02, 0x78, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
const AskMemory::Mac kBox = {0x02, 0x77, 0, 0, 0, 0x42};

// A box that asks every 3 s stays known, and known since its first ask, beside 30,000 new
// MACs a second, each asking twice: far more in the memory's time than it has slots.
TEST(AskMemory, ABoxThatKeepsAskingIsKnownWhateverTheNumberOfOthers) {
  AskMemory m(kAskSlots, kKey);
  const std::uint32_t start = 1000;
  ASSERT_FALSE(m.ask(kBox, start).again);
  std::uint32_t n = 0;
  for (std::uint32_t t = start; t <= start + 30'000; ++t) {
    for (int i = 0; i < 30; ++i, ++n) {
      m.ask(mac(n), t);
      m.ask(mac(n), t);
    }
    if ((t - start) % 3000 == 0 && t != start) {
      const AskMemory::Ask a = m.ask(kBox, t);
      EXPECT_TRUE(a.again) << "at " << t;
      EXPECT_EQ(a.since, start) << "at " << t;
    }
  }
}

TEST(AskMemory, AnAskIsRememberedForItsTimeAndAProbeStartsItOver) {
  AskMemory m(kAskSlots, kKey);
  EXPECT_FALSE(m.ask(kBox, 0).again);
  EXPECT_TRUE(m.ask(kBox, kAskMemoryMs - 1).again);
  EXPECT_EQ(m.ask(kBox, 2 * kAskMemoryMs - 2).since, 0u) << "kept asking from its first ask";
  const AskMemory::Ask late = m.ask(kBox, 3 * kAskMemoryMs);
  EXPECT_FALSE(late.again) << "silent for longer than the memory";
  EXPECT_EQ(late.since, 3 * kAskMemoryMs) << "starts over";
  m.restart(kBox, 3 * kAskMemoryMs + 500);
  EXPECT_EQ(m.ask(kBox, 3 * kAskMemoryMs + 600).since, 3 * kAskMemoryMs + 500);
}

// With two slots, every MAC shares both with every other: what a collision costs.
TEST(AskMemory, ACollisionLendsAnAskNoTime) {
  AskMemory m(2, kKey);
  ASSERT_EQ(m.ask(mac(1), 0).since, 0u);
  ASSERT_EQ(m.ask(mac(2), 100).since, 100u);  // the other slot is free
  // Both slots are held: a third MAC counts as asked before, but kept asking from now only.
  const AskMemory::Ask third = m.ask(mac(3), 200);
  EXPECT_TRUE(third.again);
  EXPECT_EQ(third.since, 200u);
  EXPECT_EQ(m.ask(mac(3), 300).since, 300u);
  // Those that hold them keep their time whoever else asks.
  EXPECT_EQ(m.ask(mac(1), 400).since, 0u);
  EXPECT_EQ(m.ask(mac(2), 5000).since, 100u);
  // Once one has been silent for the memory's time, its slot is free for another.
  const std::uint32_t later = 1000 + kAskMemoryMs;
  EXPECT_EQ(m.ask(mac(2), later).since, 100u);
  EXPECT_EQ(m.ask(mac(3), later).since, later);
  EXPECT_EQ(m.ask(mac(3), later + 100).since, later);
  EXPECT_EQ(m.ask(mac(1), later + 200).since, later + 200) << "its slot went to another";
}

}  // namespace
}  // namespace zelsms
