/*
 * Checks the clock module through the simulated box: loading and unloading with their DCR writes,
 * start failures, and the packing of time and alarm records. It also checks the enable and display
 * bits and the alarm wait with its races and signals. The RtcTest fixture loads the module, opens
 * the device, and registers rec as the only user buffer. Each ioctl runs as one task through
 * kcall, and the sleeping alarm wait runs on a Caller thread. Teardown closes the device before
 * BoxTest unloads the module and checks that nothing is left.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "linux/errno.h"
#include "linux/fs.h"
#include "testing.h"

namespace {

using boxsim::BoxTest;
using boxsim::Caller;
using boxsim::kcall;

constexpr unsigned kMajor = 240;
// Command numbers as in rtc_fpc.h. The record commands move 5 bytes even though their size field
// says 4.
constexpr unsigned kGetTime = 0x4004F001, kSetTime = 0x8004F002, kGetAlarm = 0x4004F003,
                   kSetAlarm = 0x8004F004, kDigits = 0x8004F005, kWaitAlarm = 0x2000F00E;
constexpr uint32_t kAlarmBit = 0x20000000;

class RtcTest : public BoxTest {
 protected:
  void SetUp() override {
    BoxTest::SetUp();
    ASSERT_EQ(sim_insmod(), 0);
    fops = sim_chrdev(kMajor);
    ASSERT_NE(fops, nullptr);
    ASSERT_EQ(kcall([&] { return fops->open(&node, &file); }), 0);
    // rec is the only registered user memory, so any address outside its 5 bytes must fail with
    // -EFAULT.
    sim_user_buffer(rec, sizeof rec);
  }
  void TearDown() override {
    // The device is closed before BoxTest::TearDown, which asserts a use count of 0 before it
    // unloads the module.
    EXPECT_EQ(kcall([&] { return fops->release(&node, &file); }), 0);
    BoxTest::TearDown();
  }
  long ioctl(unsigned cmd, const void *arg = nullptr) {
    return kcall([&] { return fops->ioctl(&node, &file, cmd, reinterpret_cast<unsigned long>(arg)); });
  }
  Caller wait_alarm() {
    return Caller([this] { return fops->ioctl(&node, &file, kWaitAlarm, 0); });
  }

  file_operations *fops = nullptr;
  struct inode node{MKDEV(kMajor, 0)};
  struct file file {};
  unsigned char rec[5] = {};
};

// Loading writes exactly two DCRs: the control word TICK|RUN and the display word START|ON.
// Unloading zeroes the same two, in the same order.
TEST_F(BoxTest, RtcStartAndCleanup) {
  ASSERT_EQ(sim_insmod(), 0);
  auto start = dcr_log();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_TRUE(start[0].op == 'w' && start[0].dcrn == 0x310 && start[0].value == 0x11000000);
  EXPECT_TRUE(start[1].op == 'w' && start[1].dcrn == 0x319 && start[1].value == 0x83000000);
  sim_dcr_log_clear();
  ASSERT_EQ(sim_rmmod(), 0);
  auto end = dcr_log();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_TRUE(end[0].op == 'w' && end[0].dcrn == 0x310 && end[0].value == 0);
  EXPECT_TRUE(end[1].op == 'w' && end[1].dcrn == 0x319 && end[1].value == 0);
  EXPECT_STREQ(sim_leftovers(), "");
  // Ticks after the unload reach no handler.
  sim_rtc_tick(1);
}

TEST_F(BoxTest, RtcStartFailuresLeaveNothing) {
  struct Case {
    sim_fault fault;
    size_t lines;
  } cases[] = {{SIM_FAULT_REGISTER_CHRDEV, 0}, {SIM_FAULT_REQUEST_IRQ, 1}};
  for (auto &c : cases) {
    sim_reset();
    // The irq fault gets 0, the clock's line; the chrdev fault gets the major.
    sim_inject(c.fault, c.fault == SIM_FAULT_REQUEST_IRQ ? 0 : kMajor);
    EXPECT_EQ(sim_insmod(), -1);
    EXPECT_STREQ(sim_leftovers(), "");
    EXPECT_EQ(sim_chrdev(kMajor), nullptr);
    EXPECT_TRUE(dcr_log().empty());
    ASSERT_EQ(log().size(), c.lines);
    if (c.lines) {
      EXPECT_EQ(log()[0], "rtc_fpc_init: could not install interrupt handler ");
    }
  }
}

TEST_F(RtcTest, TimeFollowsTheTick) {
  ASSERT_EQ(ioctl(kGetTime, rec), 0);
  EXPECT_EQ(std::vector<unsigned char>(rec, rec + 5), std::vector<unsigned char>(5, 0));
  // The tick value packs to 0x2A593755, which decodes to {0x2A, 59, 37, 1, 0x15}.
  sim_rtc_tick(0x2A593740 | 0x40 | 0x15);
  ASSERT_EQ(ioctl(kGetTime, rec), 0);
  EXPECT_EQ(std::vector<unsigned char>(rec, rec + 5), (std::vector<unsigned char>{0x2A, 59, 37, 1, 0x15}));
  EXPECT_EQ(sim_dcr(0x311), 0u);  // acknowledged
  // With the tick interrupt off the latched time stays.
  ASSERT_EQ(ioctl(0x2000F009), 0);
  sim_rtc_tick(0);
  ASSERT_EQ(ioctl(kGetTime, rec), 0);
  EXPECT_EQ(rec[1], 59);
}

TEST_F(RtcTest, SetTimeAndAlarmPackTheRecord) {
  struct Case {
    unsigned char in[5];
    uint32_t reg;
  } cases[] = {
      {{0, 59, 23, 0, 0}, 0x00592300},
      {{63, 79, 39, 1, 63}, 0x3F7939FF & ~0x80u},
      {{5, 0, 0, 1, 1}, 0x05000041},
  };
  for (auto &c : cases) {
    std::memcpy(rec, c.in, 5);
    ASSERT_EQ(ioctl(kSetTime, rec), 0);
    EXPECT_EQ(sim_dcr(0x312), c.reg);
    EXPECT_EQ(sim_dcr(0x310), 0x11000000u);  // restored after the write
    ASSERT_EQ(ioctl(kSetAlarm, rec), 0);
    EXPECT_EQ(sim_dcr(0x313), c.reg);
    std::memset(rec, 0xFF, 5);
    ASSERT_EQ(ioctl(kGetAlarm, rec), 0);
    EXPECT_EQ(std::memcmp(rec, c.in, 5), 0);
  }
}

TEST_F(RtcTest, BadRecordsWriteNothing) {
  unsigned char unregistered[5] = {};
  struct Case {
    unsigned char in[5];
  } too_large[] = {{{64, 0, 0, 0, 0}}, {{0, 80, 0, 0, 0}}, {{0, 0, 40, 0, 0}}, {{0, 0, 0, 2, 0}}, {{0, 0, 0, 0, 64}}};
  sim_dcr_log_clear();
  for (auto &c : too_large) {
    std::memcpy(rec, c.in, 5);
    EXPECT_EQ(ioctl(kSetTime, rec), -EINVAL);
    EXPECT_EQ(ioctl(kSetAlarm, rec), -EINVAL);
  }
  // An unregistered buffer fails before any DCR is touched; the empty log below confirms it.
  for (unsigned cmd : {kSetTime, kSetAlarm, kDigits}) EXPECT_EQ(ioctl(cmd, unregistered), -EFAULT);
  EXPECT_TRUE(dcr_log().empty());
  for (unsigned cmd : {kGetTime, kGetAlarm}) EXPECT_EQ(ioctl(cmd, unregistered), -EFAULT);
  // A record that only starts inside the caller's buffer is refused too.
  EXPECT_EQ(ioctl(kGetTime, rec + 1), -EFAULT);
}

TEST_F(RtcTest, Digits) {
  // The last digit, 12, is clamped to 9, so DCR 0x318 gets the same pattern as a 9.
  const unsigned char digits[5] = {1, 2, 3, 4, 12};
  std::memcpy(rec, digits, 5);
  ASSERT_EQ(ioctl(kDigits, rec), 0);
  const uint32_t want[5] = {0x60000000, 0xDA000000, 0xF2000000, 0x66000000, 0xF6000000};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(sim_dcr(0x314 + i), want[i]) << i;
}

TEST_F(RtcTest, EnableBits) {
  struct Case {
    unsigned cmd;
    unsigned dcrn;
    uint32_t value;
  } cases[] = {
      {0x2000F006, 0x310, 0x31000000}, {0x2000F008, 0x310, 0x31000000}, {0x2000F007, 0x310, 0x11000000},
      {0x2000F009, 0x310, 0x01000000}, {0x2000F00A, 0x319, 0x80000000}, {0x2000F00C, 0x319, 0x84000000},
      {0x2000F00B, 0x319, 0x87000000}, {0x2000F00D, 0x319, 0x83000000},
  };
  for (auto &c : cases) {
    ASSERT_EQ(ioctl(c.cmd), 0);
    EXPECT_EQ(sim_dcr(c.dcrn), c.value) << std::hex << c.cmd;
  }
  sim_dcr_log_clear();
  // 0x4005F001 differs from GET_TIME only in its size field; it is still unknown, so it returns 0
  // with no access.
  for (unsigned cmd : {0x2000F000u, 0x2000F00Fu, 0x12345678u, 0x4005F001u}) EXPECT_EQ(ioctl(cmd, rec), 0);
  EXPECT_TRUE(dcr_log().empty());
}

// The alarm enable is cleared by the handler itself, so the alarm fires only once.
TEST_F(RtcTest, AlarmWithNobodyWaitingInterruptsOnce) {
  ASSERT_EQ(ioctl(0x2000F006), 0);
  sim_rtc_alarm();
  EXPECT_EQ(sim_dcr(0x310) & kAlarmBit, 0u);
  EXPECT_EQ(sim_dcr(0x311), 0u);
}

TEST_F(RtcTest, AlarmWakesTheWaiterAndRestoresTheEnable) {
  Caller waiter = wait_alarm();
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  EXPECT_EQ(sim_dcr(0x310) & kAlarmBit, kAlarmBit);
  sim_rtc_alarm();
  EXPECT_EQ(waiter.result(), 0);
  EXPECT_EQ(sim_dcr(0x310), 0x11000000u);
}

// The hook raises the alarm just before the waiter sleeps. The wait condition is checked again
// after that, so the wake-up is not lost.
TEST_F(RtcTest, AlarmJustBeforeTheSleepIsNotLost) {
  sim_before_sleep([](void *) { sim_rtc_alarm(); }, nullptr);
  Caller waiter = wait_alarm();
  EXPECT_EQ(waiter.result(), 0);
}

TEST_F(RtcTest, SignalEndsTheWait) {
  // ALARM_ON here makes the restored control word 0x31000000, not the start value.
  ASSERT_EQ(ioctl(0x2000F006), 0);  // the enable as the caller left it comes back
  Caller waiter = wait_alarm();
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  sim_signal(waiter.task());
  EXPECT_EQ(waiter.result(), -EINTR);
  EXPECT_EQ(sim_dcr(0x310), 0x31000000u);
}

// The second waiter sets the flag again after the first has armed it. The single alarm still ends
// both waits, and the last one out clears the enable.
TEST_F(RtcTest, OneAlarmWakesTwoWaiters) {
  Caller first = wait_alarm();
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  Caller second = wait_alarm();
  ASSERT_TRUE(sim_wait_sleepers(2, 5000));
  sim_rtc_alarm();
  EXPECT_EQ(first.result(), 0);
  EXPECT_EQ(second.result(), 0);
  EXPECT_EQ(sim_dcr(0x310) & kAlarmBit, 0u);
}

// Compares the sorted .modinfo tags of the module linked into this test binary.
TEST(RtcModInfo, Tags) {
  auto tags = boxsim::modinfo();
  std::sort(tags.begin(), tags.end());
  std::vector<std::string> want = {
      "kernel_version=2.4.31-v1.1-zelqbx",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tags, want);
}

}  // namespace
