/*
 * Tests the named mutex: it is recursive for its owning thread, across every handle of the same
 * name in that thread, while other threads time out and cannot unlock it. Contention is checked
 * between threads with on_other_thread and NamedMutexLock. It is also checked between processes,
 * using a forked holder that is killed by SIGKILL and whose death must release the lock. Each
 * level taken needs its own unlock.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/sys/named_mutex.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

using NamedMutexTest = testing::SysTest;

// Runs f on a thread of its own and returns its result (bounded by the calls inside f).
template <class F>
auto on_other_thread(F f) {
  // std::launch::async forces a new thread, so f's calls come from a thread that does not own the
  // mutex.
  return std::async(std::launch::async, f).get();
}

TEST_F(NamedMutexTest, OwnerRecursesAndOtherThreadsWait) {
  auto m = NamedMutex::open("QBX_MUTEX_FAVORITES");
  ASSERT_TRUE(m.ok()) << m.error().message;
  ASSERT_EQ(m->lock(0), WaitResult::Signaled);
  ASSERT_EQ(m->lock(kInfinite), WaitResult::Signaled);  // recursive for the owner

  auto other = [&] { return m->lock(0); };
  EXPECT_EQ(on_other_thread(other), WaitResult::Timeout);
  EXPECT_EQ(on_other_thread([&] { return m->lock(30); }), WaitResult::Timeout);
  EXPECT_FALSE(on_other_thread([&] { return m->unlock(); }));  // not the owner

  EXPECT_TRUE(m->unlock());
  EXPECT_EQ(on_other_thread(other), WaitResult::Timeout);  // one level still held
  EXPECT_TRUE(m->unlock());
  // Both levels are released, so a third unlock has nothing to release and fails.
  EXPECT_FALSE(m->unlock());

  // Another handle of the name, on another thread, now gets it; and a waiter wakes
  // when the holder lets go.
  std::promise<void> locked, release;
  std::thread holder([&] {
    auto h = NamedMutex::open("QBX_MUTEX_FAVORITES");
    // NamedMutexLock takes the lock for its scope with a 2000 ms limit and releases it when the
    // lambda returns, once release is set.
    NamedMutexLock lock(*h, 2000);
    locked.set_value();
    release.get_future().wait_for(std::chrono::seconds(10));
  });
  // Waits until the holder owns the mutex before probing it, so the Timeout below is not a race.
  locked.get_future().wait_for(std::chrono::seconds(10));
  EXPECT_EQ(m->lock(0), WaitResult::Timeout);
  release.set_value();
  // The holder lets go once release is set, so this lock succeeds well within 5 seconds.
  EXPECT_EQ(m->lock(5000), WaitResult::Signaled);
  EXPECT_TRUE(m->unlock());
  holder.join();
}

TEST_F(NamedMutexTest, SecondHandleInTheOwningThreadRecurses) {
  auto a = NamedMutex::open("shared");
  auto b = NamedMutex::open("shared");
  auto c = NamedMutex::open("other");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  ASSERT_EQ(a->lock(0), WaitResult::Signaled);
  EXPECT_EQ(b->lock(0), WaitResult::Signaled);
  EXPECT_EQ(on_other_thread([&] { return c->lock(0); }), WaitResult::Signaled);  // names apart
  EXPECT_TRUE(b->unlock());
  // One level is still held by this thread through a, so another thread still times out on b.
  EXPECT_EQ(on_other_thread([&] { return b->lock(0); }), WaitResult::Timeout);
  EXPECT_TRUE(a->unlock());
  // With both levels gone any thread can take it; the lambda unlocks again so no thread ends
  // holding it.
  EXPECT_EQ(on_other_thread([&] {
              auto r = b->lock(0);
              b->unlock();
              return r;
            }),
            WaitResult::Signaled);
}

// Carries the write end of the pipe the child reports readiness on.
struct HolderArgs {
  int ready_fd;
};

bool hold_until_killed(void* arg) {
  auto* a = static_cast<HolderArgs*>(arg);
  auto m = NamedMutex::open("Held");
  if (!m.ok() || m->lock(0) != WaitResult::Signaled) return false;
  char c = 1;
  // One byte tells the parent the lock is held, so the parent's probes below see a held mutex.
  if (::write(a->ready_fd, &c, 1) != 1) return false;
  ::sleep(30);  // killed long before
  return false;
}

TEST_F(NamedMutexTest, KilledHolderReleasesTheMutex) {
  auto m = NamedMutex::open("Held");
  ASSERT_TRUE(m.ok());
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  HolderArgs args{p[1]};
  pid_t child = testing::fork_child(hold_until_killed, &args);
  ASSERT_GT(child, 0);
  ::close(p[1]);
  bool ready = testing::read_byte(p[0], 10000);
  ::close(p[0]);
  ASSERT_TRUE(ready);
  EXPECT_EQ(m->lock(0), WaitResult::Timeout);
  EXPECT_EQ(m->lock(50), WaitResult::Timeout);
  ::kill(child, SIGKILL);
  EXPECT_EQ(testing::wait_child(child, 10000), 128 + SIGKILL);
  // The killed owner's hold must be dropped, so this lock succeeds within 5 seconds.
  NamedMutexLock lock(*m, 5000);
  EXPECT_TRUE(lock.owns());
}

}  // namespace
}  // namespace qbx::sys
