// SetThreadExecutionState against a logind of the test's own on a private bus, and with
// no logind at all.
#include "platform/sys/power_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include "testkit/fake_logind.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qbx::testkit::FakeLogind;

// Fixture that starts a FakeLogind in a temporary folder and points DBUS_SYSTEM_BUS_ADDRESS at it,
// so SetThreadExecutionState talks to that fake rather than the system bus.
class PowerRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, where dbus-daemon is missing.
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
    logind_ = std::make_unique<FakeLogind>(dir_.path());
    ASSERT_TRUE(logind_->ready()) << logind_->address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind_->address().c_str(), 1);
  }
  void TearDown() override {
    // Clears any request a test left, so its inhibitor is released before the fake logind is
    // destroyed.
    SetThreadExecutionState(ES_CONTINUOUS);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  qbx::testkit::TempDir dir_;
  std::unique_ptr<FakeLogind> logind_;
};

TEST_F(PowerRequest, ContinuousRequestHoldsOneBlockingInhibitorUntilCleared) {
  // The call returns the state before it, which for a thread with no request reads as
  // ES_CONTINUOUS alone.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  ASSERT_EQ(logind_->calls(), 1u);
  const std::string call = logind_->call_text(0);
  // The call text is fields joined by '|': what is inhibited first, then the caller name, with the
  // mode last.
  EXPECT_EQ(call.rfind("sleep:idle|power_request_tests|", 0), 0u) << call;
  EXPECT_EQ(call.substr(call.rfind('|')), "|block") << call;
  // Asked again while held (every read asks): still the one inhibitor.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  // A call without ES_CONTINUOUS leaves the held request as it is and takes no second inhibitor.
  EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(logind_->calls(), 1u);
  // released(index, limit) waits up to the limit, so false after 200 ms means the first inhibitor
  // is still held.
  EXPECT_FALSE(logind_->released(0, 200ms));

  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  EXPECT_TRUE(logind_->released(0));
  // A new request takes a new inhibitor.
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  ASSERT_EQ(logind_->calls(), 2u);
  EXPECT_FALSE(logind_->released(1, 200ms));
}

TEST_F(PowerRequest, ThreadsHoldTheirOwnAndAThreadThatEndsReleasesIts) {
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  // Each thread gets its own inhibitor, and a thread that ends with a request held has it released
  // while the main thread's stays.
  std::thread([] { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }).join();
  ASSERT_EQ(logind_->calls(), 2u);
  EXPECT_TRUE(logind_->released(1));
  EXPECT_FALSE(logind_->released(0, 200ms));
}

// With the bus address pointing at a path where no bus listens, calls still return the tracked
// states, and the missing logind is logged once across all calls and threads.
TEST(PowerRequestWithoutLogind, IsKeptAndTracedOnce) {
  qbx::testkit::TempDir dir;
  const std::string log = (dir.path() / "debug.log").string();
  ::setenv("QBX_DEBUG_LOG", log.c_str(), 1);
  ::setenv("QBX_TRACE", "1", 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  std::thread([] { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }).join();
  std::string text = qbx::testkit::read_file(log);
  std::size_t first = text.find("no logind inhibitor");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("no logind inhibitor", first + 1), std::string::npos) << text;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ::unsetenv("QBX_TRACE");
  ::unsetenv("QBX_DEBUG_LOG");
}

}  // namespace
