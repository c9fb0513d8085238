/*
 * Tests Event in its manual-reset and auto-reset kinds, and the pollable kind, whose descriptor
 * polls readable exactly while the event is set.
 */
#include "platform/sys/event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace qbx::sys {
namespace {

// True when poll reports fd readable within timeout_ms; 0 checks at once and -1 waits without end.
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST(Event, ManualStaysSetUntilResetAutoIsTakenByOneWait) {
  Event manual(Event::kManualReset);
  Event automatic(Event::kAutoReset);
  for (Event* e : {&manual, &automatic}) {
    // For both kinds, two Sets make Wait(0) succeed; the checks after the loop tell the kinds
    // apart.
    EXPECT_FALSE(e->IsSet());
    EXPECT_FALSE(e->Wait(0));
    e->Set();
    e->Set();
    EXPECT_TRUE(e->Wait(0));
  }
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
  EXPECT_FALSE(automatic.IsSet()) << "two sets make one signal, taken by the first wait";
  EXPECT_FALSE(automatic.Wait(1));
  // An event not made by pollable has no descriptor and gives -1.
  EXPECT_EQ(manual.fd(), -1);
}

TEST(Event, SetFromAnotherThreadEndsAnEndlessWait) {
  for (auto kind : {Event::kManualReset, Event::kAutoReset}) {
    Event e(kind);
    std::thread setter([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(-1));
    setter.join();
  }
}

TEST(Event, PollableDescriptorIsReadableWhileSet) {
  auto made = Event::pollable();
  ASSERT_TRUE(made.ok());
  // pollable can fail, so its result is checked before the event is moved out.
  Event e = std::move(made).value();
  ASSERT_GE(e.fd(), 0);
  EXPECT_FALSE(readable(e.fd(), 0));
  e.Set();
  e.Set();
  EXPECT_TRUE(readable(e.fd(), 0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(readable(e.fd(), 0)) << "a wait leaves a manual-reset event set";
  e.Reset();
  EXPECT_FALSE(readable(e.fd(), 0)) << "one reset clears however many sets";
  e.Reset();
  EXPECT_FALSE(e.IsSet());

  std::thread setter([&] { e.Set(); });
  // Blocks until the other thread's Set makes the descriptor readable.
  EXPECT_TRUE(readable(e.fd(), -1));
  setter.join();
}

}  // namespace
}  // namespace qbx::sys
