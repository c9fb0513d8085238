/*
 * Exercises the smart-card driver on the simulated box through its file operations, checking chip
 * registers, the bytes the simulated card received and the driver's result codes. Two tests use
 * the bare BoxTest to check module start and failed starts. The others use SciTest, which loads
 * the module with a card already in unit 0, opens minor 0 and registers the user buffers the
 * driver may copy through. Card replies are queued with sim_sci_answer for the next reset or
 * write, or pushed later with sim_sci_send. Reads and writes run on tasks of their own, so a test
 * can wait for them to sleep and then end the sleep by card data, a signal, jiffies or an ioctl.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "linux/errno.h"
#include "linux/fs.h"
#include "testing.h"

// The module's VCC and detect polarity parameters; tests set them before sim_insmod and put them
// back to 0 so later loads start from the default.
extern "C" int vcc_p, detect_p;

namespace {

using boxsim::BoxTest;
using boxsim::Caller;
using boxsim::kcall;
using Bytes = std::vector<unsigned char>;

// Major number the driver registers; sim_chrdev finds its file operations by it.
constexpr unsigned kMajor = 169;
// Command words as user space passes them; the tests hand them unchanged to fops->ioctl.
constexpr unsigned kReset = 0x80047301, kSetModes = 0x80107302, kGetModes = 0x80107303,
                   kSetPara = 0x80247304, kGetPara = 0x80247305, kClockStart = 0x80047306,
                   kClockStop = 0x80047307, kPresent = 0x80047308, kActivated = 0x80047309,
                   kDeactivate = 0x8004730A, kSetEvent = 0x8004730B, kGetEvent = 0x8004730C,
                   kDump = 0x80047314;
// Byte offsets in a unit's window, the same values as SCI_SCCTL0 and the others in sci_prv.h, for
// sim_sci_reg.
enum : unsigned { kCtl0 = 0x04, kCtl1 = 0x05, kIntEn = 0x06, kBmr = 0x0B, kClk = 0x0C, kCtl3 = 0x0D,
                  kRxLen = 0x10, kTxLen = 0x12, kBwt = 0x18 };

// The records as user space lays them out (the box's byte order is the native one).
struct Modes {
  uint32_t emv2000, reserved, activation, rw_mode;
};
// Must match the driver's parameter record byte for byte, since the ioctls copy it whole: T is
// padded to four bytes so the seven words are aligned, and the four byte fields end it at 36
// bytes.
struct Para {
  uint8_t T, pad[3];
  uint32_t f, ETU, WWT, CWT, BWT, EGT, clock_stop;
  uint8_t check, P, I, class_;
};
static_assert(sizeof(Modes) == 16 && sizeof(Para) == 36);

// Answer to reset that reset_with_atr queues and expects to read back whole.
const Bytes kAtr = {0x3B, 0x02, 0x14, 0x50};

class SciTest : public BoxTest {
 protected:
  // The card goes in before the module loads, so unit 0 holds one when minor 0 is opened. Every
  // buffer the driver copies to or from must be registered with sim_user_buffer, or the copy fails
  // with -EFAULT, as BadUserBuffersFault shows.
  void SetUp() override {
    BoxTest::SetUp();
    vcc_p = detect_p = 0;
    sim_sci_insert(0);
    ASSERT_EQ(sim_insmod(), 0);
    fops = sim_chrdev(kMajor);
    ASSERT_NE(fops, nullptr);
    ASSERT_EQ(open(file, 0), 0);
    sim_user_buffer(user.data(), user.size());
    sim_user_buffer(&word, sizeof word);
    sim_user_buffer(&modes, sizeof modes);
    sim_user_buffer(&para, sizeof para);
  }
  // Tests that already released the device leave the use count at zero, and a second release would
  // return an error.
  void TearDown() override {
    if (sim_use_count()) {
      EXPECT_EQ(kcall([&] { return fops->release(&node, &file); }), 0);
    }
    BoxTest::TearDown();
  }
  int open(struct file &f, unsigned minor) {
    struct inode n{MKDEV(kMajor, minor)};
    return kcall([&] { return fops->open(&n, &f); });
  }
  long ioctl(unsigned cmd, const void *arg = nullptr) {
    return kcall([&] { return fops->ioctl(&node, &file, cmd, reinterpret_cast<unsigned long>(arg)); });
  }
  // Reads and writes run on a task of their own, so one that sleeps by mistake fails in
  // bounded time.
  long read(size_t n) { return read_async(n).result(); }
  // result() waits for the task; a test that expects a sleep starts the call, waits with
  // sim_wait_sleepers, then ends the sleep.
  Caller read_async(size_t n) {
    return Caller([this, n] { return fops->read(&file, reinterpret_cast<char *>(user.data()), n, &file.f_pos); });
  }
  long write(const Bytes &b) { return write_async(b).result(); }
  // The bytes go into the registered user buffer first, so the driver copies from the same address
  // that reads use.
  Caller write_async(const Bytes &b) {
    std::copy(b.begin(), b.end(), user.begin());
    size_t n = b.size();
    return Caller([this, n] { return fops->write(&file, reinterpret_cast<const char *>(user.data()), n, &file.f_pos); });
  }
  // A negative result (an error code) yields an empty vector.
  Bytes got(long n) const { return Bytes(user.begin(), user.begin() + std::max(n, 0L)); }
  // Queues the answer, resets unit 0 and reads the answer back; the unit then counts as activated.
  void reset_with_atr() {
    sim_sci_answer(0, kAtr.data(), kAtr.size(), 0);
    ASSERT_EQ(ioctl(kReset), 0);
    ASSERT_EQ(read(kAtr.size()), static_cast<long>(kAtr.size()));
    ASSERT_EQ(got(kAtr.size()), kAtr);
  }
  Para get_para() {
    EXPECT_EQ(ioctl(kGetPara, &para), 0);
    return para;
  }
  long set_para(const Para &p) {
    para = p;
    return ioctl(kSetPara, &para);
  }
  // The first call, with no buffer, only gives the count of bytes the card received; the second
  // copies them.
  static Bytes received() {
    Bytes out(sim_sci_received(0, nullptr, 0));
    sim_sci_received(0, out.data(), out.size());
    return out;
  }

  file_operations *fops = nullptr;
  struct inode node{MKDEV(kMajor, 0)};
  struct file file {};
  Bytes user = Bytes(1024);
  int32_t word = 0;
  Modes modes{};
  Para para{};
};

// Each case reloads the module with other polarities and checks both units' start registers. Only
// SCCTL3 and SCCTL0 depend on them: VCC 1 adds 0x10 to SCCTL3 and clears 0x40 in SCCTL0 (0x04 to
// 0x14, 0x48 to 0x08), and detect 1 adds 0x20 more (0x34).
TEST_F(BoxTest, SciStartSetsUpBothUnits) {
  struct Case {
    int vcc, detect;
    uint32_t ctl3, ctl0;
  } cases[] = {{0, 0, 0x04, 0x48}, {1, 1, 0x34, 0x08}, {1, 0, 0x14, 0x08}};
  for (auto &c : cases) {
    sim_reset();
    vcc_p = c.vcc;
    detect_p = c.detect;
    ASSERT_EQ(sim_insmod(), 0);
    for (int unit = 0; unit < 2; ++unit) {
      EXPECT_EQ(sim_sci_reg(unit, kCtl3), c.ctl3);
      EXPECT_EQ(sim_sci_reg(unit, kCtl0), c.ctl0);
      EXPECT_EQ(sim_sci_reg(unit, kCtl1), 0u);
      EXPECT_EQ(sim_sci_reg(unit, kIntEn), 0x0100u);
      EXPECT_EQ(sim_sci_reg(unit, kBmr), 0x04u);
      EXPECT_EQ(sim_sci_reg(unit, kRxLen), 0x01FFu);
      EXPECT_EQ(sim_sci_reg(unit, kTxLen), 0u);
    }
    // A card comes and goes on each unit: the handlers take it.
    sim_sci_insert(1);
    sim_sci_remove(1);
    ASSERT_EQ(sim_rmmod(), 0);
    EXPECT_STREQ(sim_leftovers(), "");
    EXPECT_EQ(sim_failure(), nullptr) << sim_failure();
  }
  // The bare BoxTest tests share the polarity parameters with later tests, so the defaults are
  // restored.
  vcc_p = detect_p = 0;
}

// Each case makes one step of the start fail, by a polarity out of range (2) or an injected fault
// on a window mapping, an interrupt or the chrdev registration. The load must fail, leave nothing
// held and let the next start succeed; a refused registration gives -EBUSY, the others -1.
TEST_F(BoxTest, SciFailedStartLeavesNothing) {
  struct Case {
    int vcc, detect;
    sim_fault fault;
    unsigned long arg;
    int result;
  } cases[] = {
      {2, 0, SIM_FAULT_IOREMAP, 0, -1},
      {0, 2, SIM_FAULT_IOREMAP, 0, -1},
      {0, 0, SIM_FAULT_IOREMAP, 0x40020000, -1},
      {0, 0, SIM_FAULT_IOREMAP, 0x40070000, -1},
      {0, 0, SIM_FAULT_OS_INSTALL_IRQ, 8, -1},
      {0, 0, SIM_FAULT_OS_INSTALL_IRQ, 16, -1},
      {0, 0, SIM_FAULT_REGISTER_CHRDEV, kMajor, -EBUSY},
  };
  for (auto &c : cases) {
    sim_reset();
    vcc_p = c.vcc;
    detect_p = c.detect;
    // An arg of 0 means no injected fault, so only the bad polarity fails the start.
    if (c.arg) sim_inject(c.fault, c.arg);
    EXPECT_EQ(sim_insmod(), c.result) << c.fault << " " << c.arg;
    EXPECT_FALSE(sim_loaded());
    EXPECT_STREQ(sim_leftovers(), "") << c.fault << " " << c.arg;
    EXPECT_EQ(sim_failure(), nullptr) << sim_failure();
  }
  vcc_p = detect_p = 0;
  // The next start finds everything free.
  sim_reset();
  EXPECT_EQ(sim_insmod(), 0);
}

// Minor 2 is past the units, minor 0 is already held by the fixture, and unit 1 has no card until
// one is inserted. Releasing unit 1 a second time gives -EINVAL.
TEST_F(SciTest, Open) {
  struct file other {};
  EXPECT_EQ(open(other, 2), -ENODEV);
  EXPECT_EQ(open(other, 0), -EBUSY);
  EXPECT_EQ(open(other, 1), -EINVAL);  // no card in unit 1
  sim_sci_insert(1);
  EXPECT_EQ(open(other, 1), 0);
  EXPECT_EQ(sim_use_count(), 2);
  struct inode n1{MKDEV(kMajor, 1)};
  EXPECT_EQ(kcall([&] { return fops->release(&n1, &other); }), 0);
  EXPECT_EQ(kcall([&] { return fops->release(&n1, &other); }), -EINVAL);
}

// 513 is one above the 512 bytes that reads reach in CardSendingMoreThanTheBuffer; these sizes are
// refused before the activation is checked, which gives -1678.
TEST_F(SciTest, TransfersAboveTheBufferAreRefused) {
  EXPECT_EQ(read(513), -EINVAL);
  EXPECT_EQ(write(Bytes(513)), -EINVAL);
  // Nothing is activated yet.
  EXPECT_EQ(read(1), -1678);
  EXPECT_EQ(write(Bytes(1)), -1678);
}

TEST_F(SciTest, AnswerToResetThenT1Exchange) {
  reset_with_atr();
  EXPECT_EQ(ioctl(kActivated, &word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(sim_sci_reg(0, kBwt), 9600u);  // WWT in T=0

  Para p = get_para();
  p.T = 1;
  ASSERT_EQ(set_para(p), 0);
  EXPECT_EQ(sim_sci_reg(0, kBwt), 15371u);  // BWT in T=1
  EXPECT_EQ(sim_sci_reg(0, kCtl1) & 0x41, 0x41u);

  // Writes fail with -1688 until kSetEvent has set the card event.
  EXPECT_EQ(write(Bytes{0x00, 0x00, 0x01, 0xAA, 0xAB}), -1688);  // the card event is not set
  ASSERT_EQ(ioctl(kSetEvent), 0);
  const Bytes block = {0x00, 0x40, 0x02, 0x90, 0x00, 0xD2};
  // The reply is queued before the write, so it arrives once the five bytes have gone out, and the
  // read below finds it buffered.
  sim_sci_answer(0, block.data(), block.size(), 1);
  EXPECT_EQ(write(Bytes{0x00, 0x00, 0x01, 0xAA, 0xAB}), 5);
  EXPECT_EQ(received(), (Bytes{0x00, 0x00, 0x01, 0xAA, 0xAB}));
  long n = read(64);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(got(n), block);

  // An answer that comes with a gap: the reader sleeps until the block's end.
  const Bytes head = {0x00, 0x00, 0x04}, tail = {0x01, 0x02, 0x90, 0x00, 0x97};
  // Only the block's three header bytes come after the write; their length byte (4) makes the
  // block 3 + 4 + 1 check byte = 8 bytes, so the reader must sleep until the tail arrives.
  sim_sci_answer(0, head.data(), head.size(), 0);
  EXPECT_EQ(write(Bytes{0x00, 0x00, 0x00, 0x00}), 4);
  Caller reader = read_async(64);
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  sim_sci_send(0, tail.data(), tail.size(), 1);
  n = reader.result();
  EXPECT_EQ(n, 8);
  Bytes whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  EXPECT_EQ(got(n), whole);

  // Back in T=0, the BWT register again holds the WWT value 9600.
  p.T = 0;
  ASSERT_EQ(set_para(p), 0);
  EXPECT_EQ(sim_sci_reg(0, kBwt), 9600u);
}

// With activation mode 1 the driver runs the reset itself. Without EMV2000 the gap is 2 x 7 x 400
// = 5600 ticks, and EMV2000 also changes the SCCTL3 bits and the default CWT.
TEST_F(SciTest, ColdResetRunByTheDriver) {
  // Power and clock on, then the reset line after 2 x divider (7) x 400 ticks, or 40,000
  // under EMV2000.
  struct Case {
    uint32_t emv;
    uint32_t wait, cwt;
  } cases[] = {{0, 2 * 7 * 400, 8203}, {1, 40000, 20160}};
  for (auto &c : cases) {
    modes = {c.emv, 0, 1, 1};
    ASSERT_EQ(ioctl(kSetModes, &modes), 0);
    ASSERT_EQ(ioctl(kSetEvent), 0);  // so the deactivation powers the card down
    ASSERT_EQ(ioctl(kDeactivate), 0);
    sim_sci_log_clear();
    reset_with_atr();
    std::vector<sim_sci_access> log(sim_sci_log(nullptr, 0));
    sim_sci_log(log.data(), log.size());
    // The first SCCTL0 write with both 0x30 bits marks power and clock on, the first with 0x02 the
    // reset line, each by its time-base stamp.
    uint32_t on = 0, release = 0;
    for (auto &a : log) {
      if (a.op != 'w' || a.offset != kCtl0) continue;
      if ((a.value & 0x30) == 0x30 && !on) on = a.tb;
      if ((a.value & 0x02) && !release) release = a.tb;
    }
    ASSERT_NE(on, 0u);
    ASSERT_NE(release, 0u);
    EXPECT_GE(release - on, c.wait);
    // The gap must reach the wait and may pass it by at most four simulated time-base steps.
    EXPECT_LT(release - on, c.wait + 4 * SIM_TB_STEP);
    EXPECT_EQ(sim_sci_reg(0, kClk), 7u);
    EXPECT_EQ(sim_sci_reg(0, kCtl3) & 0x06, c.emv ? 0x06u : 0x04u);
    EXPECT_EQ(get_para().CWT, c.cwt);
  }
}

// SCCTL3's reset bit never clears, so the reset gives up and returns -1. The kPresent calls that
// follow then show that card detection still works afterwards.
TEST_F(SciTest, StuckResetFailsAndLeavesInterruptsOn) {
  sim_sci_delay(0, SIM_SCCTL3_RESET, SIM_NEVER);
  sim_sci_answer(0, kAtr.data(), kAtr.size(), 0);
  EXPECT_EQ(ioctl(kReset), -1);
  // sim_leave fails the test when module code returns with interrupts off.
  EXPECT_EQ(ioctl(kPresent, &word), 0);
  EXPECT_EQ(word, 1);
  sim_sci_remove(0);
  EXPECT_EQ(ioctl(kPresent, &word), 0);
  EXPECT_EQ(word, 0);
}

// A reset of an already activated card must be warm: the log has to show a write of SCCTL0 with
// bit 0x80 set.
TEST_F(SciTest, WarmReset) {
  reset_with_atr();
  const Bytes atr2 = {0x3B, 0x00};
  sim_sci_answer(0, atr2.data(), atr2.size(), 0);
  sim_sci_log_clear();
  ASSERT_EQ(ioctl(kReset), 0);
  std::vector<sim_sci_access> log(sim_sci_log(nullptr, 0));
  sim_sci_log(log.data(), log.size());
  bool warm = false;
  for (auto &a : log) warm = warm || (a.op == 'w' && a.offset == kCtl0 && (a.value & 0x80));
  EXPECT_TRUE(warm);
  EXPECT_EQ(read(2), 2);
  EXPECT_EQ(got(2), atr2);
}

// Removing the card wakes the sleeping read, which returns zero or an error, and the unit no
// longer counts as activated.
TEST_F(SciTest, CardRemovalWakesAWaitingRead) {
  reset_with_atr();
  Caller reader = read_async(10);
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  sim_sci_remove(0);
  EXPECT_LE(reader.result(), 0);
  EXPECT_EQ(ioctl(kActivated, &word), 0);
  EXPECT_EQ(word, 0);
}

TEST_F(SciTest, BytesArrivingJustBeforeTheSleepComplete) {
  reset_with_atr();
  static const Bytes answer = {1, 2, 3};
  // The hook runs just before the reader would sleep and delivers all three bytes, so the read
  // must notice them and return 3 instead of sleeping until the timeout.
  sim_before_sleep([](void *) { sim_sci_send(0, answer.data(), answer.size(), 0); }, nullptr);
  Caller reader = read_async(3);
  EXPECT_EQ(reader.result(), 3);
  EXPECT_EQ(got(3), answer);
}

TEST_F(SciTest, WaitsEnd) {
  reset_with_atr();
  {
    Caller reader = read_async(4);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    sim_signal(reader.task());
    EXPECT_EQ(reader.result(), -EINTR);
  }
  {
    Caller reader = read_async(4);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    // The read sleeps at most SCI_WAIT_JIFFIES (15000): at 14999 it still waits, and one more
    // jiffy ends it with -1672.
    sim_advance_jiffies(14999);
    EXPECT_FALSE(reader.done(50));
    sim_advance_jiffies(1);
    EXPECT_EQ(reader.result(), -1672);
  }
  {
    // Bit 1 of the read/write mode: the first byte ends the wait.
    modes = {0, 0, 0, 3};
    // rw_mode 3 sets bit 1 as well as bit 0.
    ASSERT_EQ(ioctl(kSetModes, &modes), 0);
    Caller reader = read_async(4);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    const Bytes one = {0x42};
    sim_sci_send(0, one.data(), one.size(), 0);
    EXPECT_EQ(reader.result(), 1);
  }
  {
    // A warm reset ends the read (which may take the new answer).
    Caller reader = read_async(4);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    sim_sci_answer(0, kAtr.data(), 2, 0);
    ASSERT_EQ(ioctl(kReset), 0);
    EXPECT_GE(reader.result(), 0);
  }
  {
    Caller reader = read_async(4);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    // A deactivation also wakes a sleeping read, with the same code as a timeout.
    ASSERT_EQ(ioctl(kDeactivate), 0);
    EXPECT_EQ(reader.result(), -1672);
  }
}

// The card sends 600 bytes after reset into a 512-byte buffer: the read gets the first 512, and
// the overflow code is given to the next read.
TEST_F(SciTest, CardSendingMoreThanTheBuffer) {
  Bytes answer(600);
  std::iota(answer.begin(), answer.end(), 0);
  sim_sci_answer(0, answer.data(), answer.size(), 0);
  ASSERT_EQ(ioctl(kReset), 0);
  EXPECT_EQ(read(512), 512);
  EXPECT_EQ(got(512), Bytes(answer.begin(), answer.begin() + 512));
  EXPECT_EQ(read(1), -1677);  // kept from the read that returned bytes
}

// Each 300-byte write, far more than the 32-byte FIFO, must reach the card whole in both rw_modes,
// put the length in SCTXLEN and leave the receive interrupt set (SCI_INTEN_RX) enabled.
TEST_F(SciTest, LongWriteGoesOutInChunks) {
  reset_with_atr();
  ASSERT_EQ(ioctl(kSetEvent), 0);
  for (unsigned mode : {1u, 0u}) {
    modes = {0, 0, 0, mode};
    ASSERT_EQ(ioctl(kSetModes, &modes), 0);
    Bytes out(300);
    // Starting the sequence at the mode value makes the two payloads differ.
    std::iota(out.begin(), out.end(), static_cast<unsigned char>(mode));
    Bytes before = received();
    EXPECT_EQ(write(out), 300);
    Bytes all = received();
    EXPECT_EQ(Bytes(all.begin() + before.size(), all.end()), out);
    EXPECT_EQ(sim_sci_reg(0, kTxLen), 300u);
    EXPECT_EQ(sim_sci_reg(0, kIntEn), 0xCD94u);  // back to receiving
  }
}

TEST_F(SciTest, WriterGetsItsOwnResult) {
  reset_with_atr();
  ASSERT_EQ(ioctl(kSetEvent), 0);
  Bytes out(100);
  std::iota(out.begin(), out.end(), 1);
  // Holding unit 0 keeps the transmission from ending, so the writer sleeps. Status bit 0x8000
  // raised meanwhile ends the write with -1681; the same bit gives -1682 to a read in
  // ReceiveErrors.
  sim_sci_hold(0, 1);
  {
    Caller writer = write_async(out);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    sim_sci_raise(0, 0x8000);
    EXPECT_EQ(writer.result(), -1681);
  }
  EXPECT_EQ(sim_sci_reg(0, kIntEn), 0xCD94u);  // receiving again
  sim_sci_hold(0, 0);
  sim_sci_hold(0, 1);
  {
    Caller writer = write_async(out);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    // A held write times out after the same 15000 jiffies as a read, with -1672; the deactivation
    // and new reset then start afresh.
    sim_advance_jiffies(15000);
    EXPECT_EQ(writer.result(), -1672);
    ASSERT_EQ(ioctl(kDeactivate), 0);
  }
  reset_with_atr();
  ASSERT_EQ(ioctl(kSetEvent), 0);
  {
    Bytes before = received();
    Caller writer = write_async(out);
    ASSERT_TRUE(sim_wait_sleepers(1, 5000));
    EXPECT_EQ(write(Bytes{1}), -1670);  // one transmission at a time
    sim_sci_hold(0, 0);
    EXPECT_EQ(writer.result(), 100);
    Bytes all = received();
    EXPECT_EQ(Bytes(all.begin() + before.size(), all.end()), out);
  }
}

// Both copies use memory not registered as a user buffer: the read faults although three bytes are
// waiting, and the write sends nothing.
TEST_F(SciTest, BadUserBuffersFault) {
  reset_with_atr();
  ASSERT_EQ(ioctl(kSetEvent), 0);
  unsigned char unregistered[8] = {};
  const Bytes answer = {7, 8, 9};
  sim_sci_send(0, answer.data(), answer.size(), 0);
  EXPECT_EQ(kcall([&] { return fops->read(&file, reinterpret_cast<char *>(unregistered), 3, &file.f_pos); }), -EFAULT);
  size_t sent = received().size();
  EXPECT_EQ(kcall([&] { return fops->write(&file, reinterpret_cast<const char *>(unregistered), 8, &file.f_pos); }),
            -EFAULT);
  EXPECT_EQ(received().size(), sent);  // nothing went out
}

// With rw_mode 0 each raised status bit is reported once by the next read with its own code and
// then cleared, so the read after it returns 0. 0x4000 with the parity bit 0x0200 gives the same
// code as 0x4000 alone.
TEST_F(SciTest, ReceiveErrors) {
  reset_with_atr();
  modes = {0, 0, 0, 0};  // reads return at once
  ASSERT_EQ(ioctl(kSetModes, &modes), 0);
  struct Case {
    uint16_t bits;
    int code;
  } cases[] = {{0x0800, -1687}, {0x0400, -1677}, {0x8000, -1682}, {0x0010, -1683}, {0x4000, -1676},
               {0x4000 | 0x0200, -1676}};
  for (auto &c : cases) {
    sim_sci_raise(0, c.bits);
    EXPECT_EQ(read(4), c.code) << std::hex << c.bits;
    EXPECT_EQ(read(4), 0) << "reported once";
  }
}

TEST_F(SciTest, Parameters) {
  reset_with_atr();
  Para p = get_para();
  EXPECT_EQ(p.f, 4500000u);
  EXPECT_EQ(p.ETU, 372u);
  EXPECT_EQ(p.CWT, 8203u);
  EXPECT_EQ(p.P, 5);
  EXPECT_EQ(p.I, 50);
  p.f = 4000000;
  ASSERT_EQ(set_para(p), 0);
  // Both clocks are 31,500,000 over the SCCLK_CNT0 value: 4,500,000 x 7 at the start, and asking
  // for 4,000,000 gives divider 8, so 31,500,000 / 8 = 3,937,500.
  EXPECT_EQ(get_para().f, 3937500u);
  EXPECT_EQ(sim_sci_reg(0, kClk), 8u);

  Para good = get_para();
  auto bad = [&](auto change) {
    Para q = good;
    change(q);
    return q;
  };
  // Each entry puts one field of a valid set outside its accepted range; the ioctl returns -1 and
  // the stored parameters stay as they were.
  Para refused[] = {
      bad([](Para &q) { q.T = 2; }),          bad([](Para &q) { q.f = 999999; }),
      bad([](Para &q) { q.f = 31500001; }),   bad([](Para &q) { q.ETU = 7; }),
      bad([](Para &q) { q.ETU = 4096; }),     bad([](Para &q) { q.WWT = 11; }),
      bad([](Para &q) { q.CWT = 65536; }),    bad([](Para &q) { q.BWT = 970; }),
      bad([](Para &q) { q.EGT = 256; }),      bad([](Para &q) { q.clock_stop = 2; }),
      bad([](Para &q) { q.check = 3; }),      bad([](Para &q) { q.class_ = 2; }),
  };
  for (auto &q : refused) {
    EXPECT_EQ(set_para(q), -1);
    Para now = get_para();
    EXPECT_EQ(std::memcmp(&now, &good, sizeof now), 0);
  }
  // The record would start 8 bytes before the end of the registered buffer, so copying all 36
  // bytes runs past it and faults.
  EXPECT_EQ(ioctl(kSetPara, user.data() + user.size() - 8), -EFAULT);
}

TEST_F(SciTest, Modes) {
  modes = {1, 0, 0, 1};
  EXPECT_EQ(ioctl(kSetModes, &modes), 0);
  modes = {0, 1, 1, 3};
  // This set is refused because of reserved = 1, yet the read-back shows emv2000, activation and
  // rw_mode as it gave them, with reserved still 0.
  EXPECT_EQ(ioctl(kSetModes, &modes), -1);
  modes = {};
  ASSERT_EQ(ioctl(kGetModes, &modes), 0);
  EXPECT_EQ(modes.emv2000, 0u);
  EXPECT_EQ(modes.reserved, 0u);
  EXPECT_EQ(modes.activation, 1u);
  EXPECT_EQ(modes.rw_mode, 3u);
  Modes unregistered{};
  EXPECT_EQ(ioctl(kSetModes, &unregistered), -EFAULT);
  EXPECT_EQ(ioctl(kGetModes, &unregistered), -EFAULT);
}

// Stopping the clock clears SCCTL0 bit 0x20 once clock_stop is 1, and starting it sets the bit
// again.
TEST_F(SciTest, ClockAndFlags) {
  reset_with_atr();
  EXPECT_EQ(ioctl(kClockStop), -1);  // clock-stop level 0
  Para p = get_para();
  p.clock_stop = 1;
  ASSERT_EQ(set_para(p), 0);
  EXPECT_EQ(ioctl(kClockStop), 0);
  EXPECT_EQ(sim_sci_reg(0, kCtl0) & 0x20, 0u);
  EXPECT_EQ(ioctl(kClockStart), 0);
  EXPECT_EQ(sim_sci_reg(0, kCtl0) & 0x20, 0x20u);

  EXPECT_EQ(ioctl(kGetEvent, &word), 0);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(ioctl(kSetEvent), 0);
  EXPECT_EQ(ioctl(kGetEvent, &word), 0);
  EXPECT_EQ(word, 1);
  int32_t unregistered = 0;
  EXPECT_EQ(ioctl(kGetEvent, &unregistered), -EFAULT);
  EXPECT_EQ(ioctl(kPresent, &unregistered), -EFAULT);
  // An unknown command returns -1.
  EXPECT_EQ(ioctl(0x80047399), -1);

  // The dump prints 14 log lines, the first starting with SCCTL0.
  size_t before = sim_log_lines();
  EXPECT_EQ(ioctl(kDump), 0);
  EXPECT_EQ(sim_log_lines() - before, 14u);
  EXPECT_EQ(std::string(sim_log_line(before)).rfind("SCCTL0", 0), 0u);

  // With the card event set, a deactivation powers the card down through the chip.
  EXPECT_EQ(ioctl(kDeactivate), 0);
  EXPECT_EQ(sim_sci_reg(0, kCtl3) & 0x40, 0u);
  EXPECT_EQ(sim_sci_reg(0, kCtl0) & 0x10, 0u);
  EXPECT_EQ(ioctl(kActivated, &word), 0);
  EXPECT_EQ(word, 0);
}

// Both lists are sorted, so the tags must match as a set, not in order.
TEST(SciModInfo, Tags) {
  auto tags = boxsim::modinfo();
  std::sort(tags.begin(), tags.end());
  std::vector<std::string> want = {
      "kernel_version=2.4.31-v1.1-zelqbx",
      "description=Driver for Smart Card Interface of IBM Redwood5",
      "parm_vcc_p=i",
      "parm_desc_vcc_p=Select the VCC polarity of smart card: 0 - ACTIVE_LOW, 1 - ACTIVE_HIGH",
      "parm_detect_p=i",
      "parm_desc_detect_p=Select the detect polarity of smart card: 0 - ACTIVE_LOW, 1 - ACTIVE_HIGH",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tags, want);
}

}  // namespace
