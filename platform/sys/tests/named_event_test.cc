/*
 * Tests the named event's behaviour: an auto-reset event lets one wait through per set, a
 * manual-reset event stays signalled until reset, and handles to the same name share one event.
 * Sharing is checked across threads, and across forked children via testing::fork_child and
 * wait_child. Some of those children are killed with SIGKILL while holding the event or while
 * waiting on it. Event and mutex files live in runtime_folder(), which the last test finds as the
 * first entry of the test's dir(). That test also checks that names cannot escape that folder and
 * that empty or overlong names fail.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/sys/folders.h"
#include "platform/sys/named_event.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

using NamedEventTest = testing::SysTest;

TEST_F(NamedEventTest, AutoResetIsConsumedByOneWait) {
  // The arguments ask for an auto-reset event created signalled, so the first zero-timeout wait
  // consumes the initial state and the second times out.
  auto e = NamedEvent::create("ZEL_MUTEX_CONFIGRECEIVED_0000abcd", false, true);
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_FALSE(e->existed());
  EXPECT_EQ(e->wait(0), WaitResult::Signaled);
  EXPECT_EQ(e->wait(0), WaitResult::Timeout);
  EXPECT_TRUE(e->set());
  EXPECT_TRUE(e->set());  // a second set does not count twice
  EXPECT_EQ(e->wait(kInfinite), WaitResult::Signaled);
  // A bounded wait with nothing pending returns Timeout after about 20 ms rather than blocking.
  EXPECT_EQ(e->wait(20), WaitResult::Timeout);
  e->set();
  // reset clears a pending set before any waiter takes it.
  e->reset();
  EXPECT_EQ(e->wait(0), WaitResult::Timeout);
}

TEST_F(NamedEventTest, ManualResetStaysSignalledUntilReset) {
  auto e = NamedEvent::create("manual", true, false);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->wait(10), WaitResult::Timeout);
  e->set();
  EXPECT_EQ(e->wait(0), WaitResult::Signaled);
  // Waits on a manual-reset event do not consume the signal, so even an infinite wait returns at
  // once.
  EXPECT_EQ(e->wait(kInfinite), WaitResult::Signaled);
  e->reset();
  EXPECT_EQ(e->wait(10), WaitResult::Timeout);
}

// Child body: creates E, signals it, then dies without running destructors, leaving state behind
// for the parent to check that a later create does not inherit it.
bool set_and_die(void*) {
  auto e = NamedEvent::create("E", false, false);
  if (!e.ok() || !e->set()) return false;
  ::kill(::getpid(), SIGKILL);  // no clean close: the file stays behind
  return false;
}

TEST_F(NamedEventTest, SecondCreateOpensTheSameEventUntilTheLastHandleGoes) {
  {
    auto a = NamedEvent::create("E", false, false);
    ASSERT_TRUE(a.ok());
    // The second create's kind and state are ignored: it opens the first one.
    auto b = NamedEvent::create("E", true, true);
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(b->existed());
    EXPECT_EQ(b->wait(0), WaitResult::Timeout);
    a->set();
    EXPECT_EQ(b->wait(0), WaitResult::Signaled);
    EXPECT_EQ(a->wait(0), WaitResult::Timeout);  // auto-reset, consumed through b
    a->set();                                    // left signalled as the handles go
  }
  // A name reused later (a process id, say) gets a fresh event, not the old state.
  auto c = NamedEvent::create("E", false, false);
  ASSERT_TRUE(c.ok());
  // existed() is false, so releasing the last handle removed the event and the signal left by a is
  // gone.
  EXPECT_FALSE(c->existed());
  EXPECT_EQ(c->wait(0), WaitResult::Timeout);
  // Reassigning c drops its handle on E, so the child below is the only holder of that name.
  c = NamedEvent::create("other", false, false).value();

  // The same after the last holder was killed.
  pid_t child = testing::fork_child(set_and_die, nullptr);
  ASSERT_GT(child, 0);
  // 128 + SIGKILL confirms the child died from the signal rather than returning from set_and_die.
  ASSERT_EQ(testing::wait_child(child, 10000), 128 + SIGKILL);
  auto d = NamedEvent::create("E", false, false);
  ASSERT_TRUE(d.ok());
  // Even with the killed holder's file left behind, the next create starts a fresh, unsignalled
  // event.
  EXPECT_FALSE(d->existed());
  EXPECT_EQ(d->wait(0), WaitResult::Timeout);
}

TEST_F(NamedEventTest, SetWakesAWaiterInAnotherThread) {
  auto e = NamedEvent::create("wake", false, false);
  ASSERT_TRUE(e.ok());
  // The waiter thread blocks on the same handle, and the 50 ms sleep gives it time to enter wait
  // before set. Signaled is expected either way, since an auto-reset signal persists until
  // consumed.
  auto waiter = std::async(std::launch::async, [&] { return e->wait(10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e->set();
  EXPECT_EQ(waiter.get(), WaitResult::Signaled);
  // The waiter consumed the one set, so nothing is left for this wait.
  EXPECT_EQ(e->wait(0), WaitResult::Timeout);
}

// Child body: after 100 ms, so the parent is likely already waiting, it opens cross, must find it
// existing, and sets it; the parent expects exit code 0.
bool open_and_set(void*) {
  ::usleep(100 * 1000);
  auto e = NamedEvent::create("cross", false, false);
  return e.ok() && e->existed() && e->set();
}

TEST_F(NamedEventTest, SetFromAnotherProcessWakesAWaiter) {
  auto e = NamedEvent::create("cross", false, false);
  ASSERT_TRUE(e.ok());
  pid_t child = testing::fork_child(open_and_set, nullptr);
  ASSERT_GT(child, 0);
  // The parent blocks for up to 10 seconds until the child's set arrives.
  EXPECT_EQ(e->wait(10000), WaitResult::Signaled);
  EXPECT_EQ(testing::wait_child(child, 10000), 0);
}

// Child body that blocks on waiters until it is killed; it never returns normally.
bool wait_for_ever(void*) {
  auto e = NamedEvent::create("waiters", false, false);
  if (!e.ok()) return false;
  e->wait(kInfinite);
  return false;
}

// Child body that succeeds only if a set reaches it within 10 seconds.
bool wait_bounded(void*) {
  auto e = NamedEvent::create("waiters", false, false);
  return e.ok() && e->wait(10000) == WaitResult::Signaled;
}

TEST_F(NamedEventTest, WaitersKilledWhileWaitingLeaveTheEventUsable) {
  auto e = NamedEvent::create("waiters", false, false);
  ASSERT_TRUE(e.ok());
  // Three rounds: a child is killed while blocked in wait, then the parent's own set and wait must
  // still work, so a dead waiter neither swallows a set nor leaves the event stuck.
  for (int i = 0; i < 3; ++i) {
    pid_t dead = testing::fork_child(wait_for_ever, nullptr);
    ASSERT_GT(dead, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(dead, SIGKILL);
    EXPECT_EQ(testing::wait_child(dead, 10000), 128 + SIGKILL);
    e->set();
    EXPECT_EQ(e->wait(1000), WaitResult::Signaled);
  }
  // After the dead waiters, a live child waiting on the event must still be woken by the parent's
  // set.
  pid_t waiter = testing::fork_child(wait_bounded, nullptr);
  ASSERT_GT(waiter, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e->set();
  EXPECT_EQ(testing::wait_child(waiter, 15000), 0);
}

TEST_F(NamedEventTest, AnyNameStaysInsideTheRuntimeFolder) {
  // a/b and a%2Fb must map to different files, as must ../../up for an event and for a mutex; b
  // and c report existed false, so no two names collide.
  auto a = NamedEvent::create("a/b", true, true);
  auto b = NamedEvent::create("a%2Fb", true, false);
  auto c = NamedEvent::create("../../up", true, false);
  auto m = NamedMutex::open("../../up");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && m.ok());
  EXPECT_FALSE(b->existed());
  EXPECT_FALSE(c->existed());
  EXPECT_EQ(b->wait(0), WaitResult::Timeout);
  // Exactly four regular files, one per object above, and no folders: slashes and dots in names
  // never create directories or leave this one.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_folder())) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir())->path(), runtime_folder());

  EXPECT_FALSE(NamedEvent::create("", false, false).ok());
  EXPECT_FALSE(NamedMutex::open("").ok());
  // 250 bytes is over the limit outright, while the 100 slashes below pass as 100 bytes but escape
  // to 300, so the limit is applied after escaping.
  auto too_long = NamedEvent::create(std::string(250, 'n'), false, false);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().code, ENAMETOOLONG);
  EXPECT_FALSE(NamedMutex::open(std::string(100, '/')).ok());  // 300 bytes once escaped
}

}  // namespace
}  // namespace qbx::sys
