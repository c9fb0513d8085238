/*
 * Exercises the XRAM character driver on the simulated box. The fixture loads the module and opens
 * minor 0, and the tests check the start log, the rule of one opener at a time, and seeking,
 * reading and writing over the 4096-byte mapped window. They also check the ioctls that move words
 * between two banks of DCRs and a user word. Failed starts are checked after a fresh sim_reset,
 * both for the log lines they print and for leaving nothing held.
 */
#include <algorithm>
#include "linux/errno.h"
#include "linux/fs.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "testing.h"

namespace {

using boxsim::BoxTest;
using boxsim::kcall;

// Major number the driver registers; sim_chrdev finds its file operations by it.
constexpr unsigned kMajor = 63;

class XramTest : public BoxTest {
 protected:
  void SetUp() override {
    BoxTest::SetUp();
    ASSERT_EQ(sim_insmod(), 0);
    fops = sim_chrdev(kMajor);
    ASSERT_NE(fops, nullptr);
    ASSERT_EQ(kcall([&] { return fops->open(&node, &file); }), 0);
  }
  void TearDown() override {
    if (sim_use_count()) {
      EXPECT_EQ(kcall([&] { return fops->release(&node, &file); }), 0);
    }
    BoxTest::TearDown();
  }
  long long seek(long long offset, int whence) {
    return kcall([&] { return fops->llseek(&file, offset, whence); });
  }
  long read(void *buf, size_t n) { return kcall([&] { return fops->read(&file, static_cast<char *>(buf), n, &file.f_pos); }); }
  long write(const void *buf, size_t n) {
    return kcall([&] { return fops->write(&file, static_cast<const char *>(buf), n, &file.f_pos); });
  }
  int ioctl(unsigned cmd, unsigned long arg) { return kcall([&] { return fops->ioctl(&node, &file, cmd, arg); }); }

  file_operations *fops = nullptr;
  struct inode node{MKDEV(kMajor, 0)};
  struct file file {};
};

// Loading prints exactly one line naming the window's mapping; the open stores a private pointer
// in the file and raises the use count to 1.
TEST_F(XramTest, StartMapsTheWindowAndLogsIt) {
  ASSERT_NE(sim_xram(), nullptr);
  auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("<xram>: XRAM(A0FFF000) mapped to ", 0), 0u) << lines[0];
  EXPECT_EQ(file.private_data != nullptr, true);
  EXPECT_EQ(sim_use_count(), 1);
}

// An empty expected line matches any text, since the content of that log line is not checked.
TEST_F(BoxTest, XramStartFailuresLeaveNothing) {
  struct Case {
    sim_fault fault;
    unsigned long arg;
    std::vector<std::string> lines;
  } cases[] = {
      {SIM_FAULT_IOREMAP, SIM_XRAM_PHYS,
       {"<xram>: XRAM device map failed", "<xram>: XRAM Module Init Failed: Wrong Dev"}},
      {SIM_FAULT_REGISTER_CHRDEV, kMajor, {"", "<xram>: register_chrdev failed"}},
  };
  for (auto &c : cases) {
    sim_reset();
    sim_inject(c.fault, c.arg);
    EXPECT_EQ(sim_insmod(), -1);
    EXPECT_FALSE(sim_loaded());
    EXPECT_STREQ(sim_leftovers(), "");
    auto lines = log();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
      if (!c.lines[i].empty()) {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    EXPECT_EQ(sim_failure(), nullptr);
  }
}

// A second open is refused while the first holds the device, and so is unloading. A second release
// gives -EIO and logs that nothing was open, after which a new open succeeds.
TEST_F(XramTest, OneOpenerAtATime) {
  struct file second{};
  EXPECT_EQ(kcall([&] { return fops->open(&node, &second); }), -EBUSY);
  EXPECT_EQ(sim_rmmod(), -EBUSY);
  EXPECT_EQ(kcall([&] { return fops->release(&node, &file); }), 0);
  EXPECT_EQ(kcall([&] { return fops->release(&node, &file); }), -EIO);
  EXPECT_EQ(log().back(), "<xram>: FLIO release: nothing to close");
  EXPECT_EQ(kcall([&] { return fops->open(&node, &second); }), 0);
  EXPECT_EQ(kcall([&] { return fops->release(&node, &second); }), 0);
}

// Whence 0, 1 and 2 count from the start, the position and the end (4096, so -10 gives 4086). A
// result above 4095 becomes 4095, while a negative one or whence 3 gives -EINVAL and keeps the
// position. 0x100000005 lands at 5, so only the offset's low 32 bits count.
TEST_F(XramTest, Seek) {
  struct Case {
    long long start, offset;
    int whence;
    long long result, pos;
  } cases[] = {
      {0, 0, 2, 4095, 4095},          {7, -1, 0, -EINVAL, 7},       {0, 5000, 0, 4095, 4095},
      {7, 0, 3, -EINVAL, 7},          {100, 10, 1, 110, 110},       {100, -200, 1, -EINVAL, 100},
      {0, -10, 2, 4086, 4086},        {0, 0x100000005ll, 0, 5, 5},  {0, 4096, 0, 4095, 4095},
  };
  for (auto &c : cases) {
    file.f_pos = c.start;
    EXPECT_EQ(seek(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    EXPECT_EQ(file.f_pos, c.pos);
  }
}

// Transfers stop at the window's end: from 4090 a request of 100 moves 6 bytes, and from 100 a
// near-maximal count moves 3996. Positions at or past 4096, including 0x100000000 and -1, move
// nothing.
TEST_F(XramTest, ReadAndWriteStopAtTheEnd) {
  unsigned char *window = sim_xram();
  for (size_t i = 0; i < SIM_XRAM_SIZE; ++i) window[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> buf(SIM_XRAM_SIZE);
  sim_user_buffer(buf.data(), buf.size());
  struct Case {
    long long pos;
    size_t count;
    long result;
  } cases[] = {
      {4090, 100, 6}, {4096, 1, 0}, {100, SIZE_MAX - 15, 3996}, {0x100000000ll, 1, 0}, {-1, 1, 0}, {0, 4096, 4096},
  };
  for (auto &c : cases) {
    file.f_pos = c.pos;
    EXPECT_EQ(read(buf.data(), c.count), c.result) << c.pos;
    // The position advances by exactly the bytes moved.
    EXPECT_EQ(file.f_pos, c.pos + c.result);
    if (c.result > 0) {
      EXPECT_EQ(std::memcmp(buf.data(), window + c.pos, c.result), 0);
    }
  }
  // The same cases are written from a buffer of 0xA5 bytes, and the window must then hold those
  // bytes over the moved range.
  for (auto &c : cases) {
    std::memset(buf.data(), 0xA5, buf.size());
    file.f_pos = c.pos;
    EXPECT_EQ(write(buf.data(), c.count), c.result) << c.pos;
    EXPECT_EQ(file.f_pos, c.pos + c.result);
    if (c.result > 0) {
      EXPECT_EQ(std::memcmp(buf.data(), window + c.pos, c.result), 0);
    }
  }
}

// A buffer that is unregistered, or registered but shorter than the 16 bytes asked, faults both
// ways and the position stays at 10.
TEST_F(XramTest, BadUserBufferFaultsAndKeepsThePosition) {
  unsigned char unregistered[16] = {};
  unsigned char small[4] = {};
  sim_user_buffer(small, sizeof small);
  for (unsigned char *buf : {unregistered, small}) {
    file.f_pos = 10;
    EXPECT_EQ(read(buf, 16), -EFAULT);
    EXPECT_EQ(write(buf, 16), -EFAULT);
    EXPECT_EQ(file.f_pos, 10);
  }
}

// Command (0x0200 + bank) << 16 | i writes the argument to DCR base + i, and (0x0100 + bank) << 16
// | i reads it into the user word. The base is 0x131 for bank 0 and 0x2E1 for bank 1, so bank 1
// index 3 writes 0x1003 to DCR 0x2E4. Each call touches only that one DCR.
TEST_F(XramTest, DcrBanks) {
  uint32_t word = 0xDEADBEEF;
  sim_user_buffer(&word, sizeof word);
  // Every index of both banks reaches its own register, both ways.
  for (unsigned bank = 0; bank < 2; ++bank)
    for (unsigned i = 0; i < 15; ++i) {
      unsigned dcrn = (bank ? 0x2E1 : 0x131) + i;
      sim_dcr_log_clear();
      ASSERT_EQ(ioctl((0x0200 + bank) << 16 | i, 0x1000 * bank + i), 0);
      ASSERT_EQ(ioctl((0x0100 + bank) << 16 | i, reinterpret_cast<unsigned long>(&word)), 0);
      EXPECT_EQ(word, 0x1000 * bank + i);
      auto dcrs = dcr_log();
      ASSERT_EQ(dcrs.size(), 2u);
      EXPECT_EQ(dcrs[0].op, 'w');
      EXPECT_EQ(dcrs[0].dcrn, dcrn);
      EXPECT_EQ(dcrs[1].op, 'r');
      EXPECT_EQ(dcrs[1].dcrn, dcrn);
    }
  // Reading bank 1 index 0 returns what was set in DCR 0x2E1.
  sim_dcr_set(0x2E1, 0x12345678);
  EXPECT_EQ(ioctl(0x01010000, reinterpret_cast<unsigned long>(&word)), 0);
  EXPECT_EQ(word, 0x12345678u);
  // The caller sees the word in the processor's own order.
  unsigned char bytes[4];
  std::memcpy(bytes, &word, 4);
  EXPECT_EQ(bytes[0], std::endian::native == std::endian::big ? 0x12 : 0x78);
}

TEST_F(XramTest, DcrEdgeCases) {
  uint32_t word = 0xDEADBEEF;
  sim_user_buffer(&word, sizeof word);
  sim_dcr_log_clear();
  // Indexes 15 and 0xFFFF are past a bank's 15 registers: these commands return 0 without touching
  // any DCR or the user word.
  for (unsigned cmd : {0x0100000Fu, 0x0101FFFFu, 0x0200000Fu, 0x0201FFFFu})
    EXPECT_EQ(ioctl(cmd, reinterpret_cast<unsigned long>(&word)), 0) << std::hex << cmd;
  EXPECT_TRUE(dcr_log().empty());
  EXPECT_EQ(word, 0xDEADBEEFu);

  // A command outside the two groups returns -1 and logs NOT SUPPORT.
  EXPECT_EQ(ioctl(0x03000000, 0), -1);
  EXPECT_EQ(log().back(), "<xram>: NOT SUPPORT");

  // Reading into an unregistered word faults.
  uint32_t unregistered;
  EXPECT_EQ(ioctl(0x01000000, reinterpret_cast<unsigned long>(&unregistered)), -EFAULT);
}

// The module declares no tag besides the kernel version.
TEST(XramModInfo, Tags) {
  auto tags = boxsim::modinfo();
  std::sort(tags.begin(), tags.end());
  std::vector<std::string> want = {
      "kernel_version=2.4.31-v1.1-zelqbx",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tags, want);
}

}  // namespace
