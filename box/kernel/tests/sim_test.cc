// The simulator's own checks: the faults it must catch for the module tests to mean much.
#include <cstring>
#include <string>

#include "asm/io.h"
#include "asm/uaccess.h"
#include "linux/sched.h"
#include "os/os-interrupt.h"
#include "testing.h"

// The loader calls these; this program carries no module.
extern "C" int init_module(void) { return 0; }
// SimTest resets the box after each test as well as before, so a fault provoked on purpose never
// reaches the next test; unlike BoxTest it does not fail on a recorded fault, since most of these
// tests expect one.
extern "C" void cleanup_module(void) {}

namespace {

using boxsim::kcall;

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_reset(); }
  void TearDown() override { sim_reset(); }
  static std::string failure() { return sim_failure() ? sim_failure() : ""; }
};

// Points at a 16-bit register at offset bytes into a mapped window; the simulator checks the
// access width against the register, so 16-bit registers need this type.
volatile unsigned short *reg16(void *base, unsigned offset) {
  return reinterpret_cast<volatile unsigned short *>(static_cast<unsigned char *>(base) + offset);
}

// Only the chip's own windows map: an unknown address gives NULL, and so does the XRAM address
// with twice its size. sim_xram shows the mapping only until iounmap.
TEST_F(SimTest, WindowsExistOnlyAtTheChipsAddresses) {
  kcall([] {
    EXPECT_EQ(ioremap(0x40030000, 4096), nullptr);
    EXPECT_EQ(ioremap(SIM_XRAM_PHYS, 8192), nullptr);
    void *w = ioremap(SIM_XRAM_PHYS, SIM_XRAM_SIZE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sim_xram(), w);
    iounmap(w);
  });
  EXPECT_EQ(sim_xram(), nullptr);
  EXPECT_EQ(failure(), "");
}

// The barrier comes after the second write, so the two writes to offset 0x06 have none between
// them.
TEST_F(SimTest, RegisterAccessWithoutBarrierIsAFault) {
  kcall([] {
    void *w = ioremap(0x40020000, 4096);
    out_be16(reg16(w, 0x06), 0);
    out_be16(reg16(w, 0x06), 0);
    iobarrier_rw();
    iounmap(w);
  });
  EXPECT_NE(failure().find("barrier"), std::string::npos) << failure();
}

// Offset 0x06 takes 16-bit accesses; an 8-bit write there is reported as a width fault.
TEST_F(SimTest, WrongWidthIsAFault) {
  kcall([] {
    void *w = ioremap(0x40020000, 4096);
    out_8(static_cast<unsigned char *>(w) + 0x06, 0);
    iobarrier_rw();
    iounmap(w);
  });
  EXPECT_NE(failure().find("width"), std::string::npos) << failure();
}

// The handlers below are captureless lambdas, so they can pass as plain function pointers; they
// reach test state only through these globals.
void *g_window;
int g_calls;

// Writing 0x0100 at offset 0x06 enables the insertion interrupt, and this handler never clears the
// latched bit. The line stays raised, so the box calls the handler again and again (over 100
// times) and then records a storm.
TEST_F(SimTest, AnInterruptNobodyQuietsIsAStorm) {
  g_calls = 0;
  kcall([] {
    g_window = ioremap(0x40020000, 4096);
    out_be16(reg16(g_window, 0x06), 0x0100);
    iobarrier_rw();
    EXPECT_EQ(os_install_irq(8, 5, [](unsigned, void *) { ++g_calls; }, nullptr), 0);
  });
  sim_sci_insert(0);
  EXPECT_NE(failure().find("storm"), std::string::npos) << failure();
  EXPECT_GT(g_calls, 100);
}

// Uninstalling takes the handler away but leaves the unit's enable set, so the insertion raises an
// interrupt that no handler takes.
TEST_F(SimTest, AnInterruptWithoutHandlerIsAFault) {
  kcall([] {
    g_window = ioremap(0x40020000, 4096);
    EXPECT_EQ(os_install_irq(8, 5, [](unsigned, void *) {}, nullptr), 0);
    EXPECT_EQ(os_uninstall_irq(8), 0);  // the line is still on
    out_be16(reg16(g_window, 0x06), 0x0100);
    iobarrier_rw();
  });
  sim_sci_insert(0);
  EXPECT_NE(failure().find("unhandled"), std::string::npos) << failure();
}

// The insertion arrives while interrupts are off, so the handler waits until
// os_leave_critical_section and then runs exactly once. Writing 0x0100 back at offset 0x08 clears
// the latched bit and keeps it from firing again.
TEST_F(SimTest, PendingInterruptsArriveWhenEnabledAgain) {
  g_calls = 0;
  kcall([] {
    g_window = ioremap(0x40020000, 4096);
    EXPECT_EQ(os_install_irq(8, 5, [](unsigned, void *) {
      ++g_calls;
      out_be16(reg16(g_window, 0x08), 0x0100);  // acknowledged
      iobarrier_rw();
    }, nullptr), 0);
    out_be16(reg16(g_window, 0x06), 0x0100);
    iobarrier_rw();
    unsigned long flags = os_enter_critical_section();
    sim_sci_insert(0);
    EXPECT_EQ(g_calls, 0);
    os_leave_critical_section(flags);
    EXPECT_EQ(g_calls, 1);
    os_disable_irq(8);
    os_uninstall_irq(8);
    iounmap(g_window);
  });
  EXPECT_EQ(failure(), "");
}

// The copies return the count of bytes not copied. From user + 4, 4 of the 8 bytes lie inside the
// 8-byte buffer and the other 4 come back zeroed. Copying to kernel, which is not registered,
// fails on its 1 byte.
TEST_F(SimTest, UserCopiesStayInsideRegisteredBuffers) {
  char user[8] = "abcdefg";
  char kernel[16];
  sim_user_buffer(user, sizeof user);
  kcall([&] {
    EXPECT_EQ(copy_from_user(kernel, user, 8), 0u);
    EXPECT_EQ(copy_from_user(kernel, user + 4, 8), 4u);  // a short buffer: the rest zeroed
    EXPECT_EQ(std::string(kernel, 8), std::string("efg\0\0\0\0\0", 8));
    EXPECT_EQ(copy_to_user(kernel, user, 1), 1u);
    return 0;
  });
  EXPECT_EQ(failure(), "");
}

// The call leaves module code still inside a critical section, and the box records that.
TEST_F(SimTest, ReturningWithInterruptsOffIsAFault) {
  kcall([] { os_enter_critical_section(); });
  EXPECT_NE(failure().find("interrupts off"), std::string::npos) << failure();
}

// Jiffies move only when the test moves them. 40 of the 100 ticks leave the sleeper waiting; the
// other 60 end the time-out, and schedule_timeout returns 0, the ticks it had left.
TEST_F(SimTest, TimedSleepEndsWithVirtualJiffies) {
  boxsim::Caller sleeper([] {
    __set_current_state(TASK_INTERRUPTIBLE);
    return schedule_timeout(100);
  });
  ASSERT_TRUE(sim_wait_sleepers(1, 5000));
  sim_advance_jiffies(40);
  EXPECT_FALSE(sleeper.done(20));
  sim_advance_jiffies(60);
  EXPECT_EQ(sleeper.result(), 0);
}

}  // namespace
