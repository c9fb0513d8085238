/*
 * Starts the zelsms program in a fresh program folder and checks its start-up from outside. It
 * checks the first log line, the "@ZEL_SMS@" atom set while running and gone after exit, and the
 * log going to the folder STATE_DIRECTORY names. It checks exit code 255 when start-up fails, and
 * what happens in network namespaces without addresses or without adapters. The namespace tests
 * are skipped unless run as root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/sys/atoms.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;
using qbx::testkit::ProgramFolder;
using qbx::testkit::RunningProgram;

// Waits until the log holds its whole first line (it ends with the zero byte).
std::string wait_for_log(const std::filesystem::path& path) {
  // Polls for up to 5 s. It returns the empty string when no whole line appeared, so callers only
  // test for emptiness.
  std::string log;
  const bool whole = qbx::testkit::wait_until(
      [&] {
        log = qbx::testkit::read_file(path);
        return !log.empty() && log.back() == '\0';
      },
      5s);
  return whole ? log : std::string();
}

TEST(ZelsmsStartup, WritesTheFirstLogLineSetsTheMarkerAndRemovesItWhenStopped) {
  ProgramFolder folder;
  folder.apply_to_this_process();
  RunningProgram zelsms(folder, "zelsms");
  std::string log = wait_for_log(folder.path("zelsmslog"));
  // Matches a time stamp such as "Mon Jan  1 09:30:00 2024", then "::0::", the first line and a
  // newline. The trailing zero byte is cut off before matching.
  static const std::regex kLine(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}::0::Tarn Quorvale Streaming Media Server Started\n");
  ASSERT_FALSE(log.empty()) << "no log line; stderr: " << zelsms.err();
  EXPECT_TRUE(std::regex_match(log.substr(0, log.size() - 1), kLine)) << log;
  EXPECT_NE(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
  EXPECT_TRUE(zelsms.running());

  // SIGTERM must end the process within 10 s, and the marker atom must be gone afterwards.
  zelsms.kill(SIGTERM);
  ASSERT_TRUE(zelsms.wait_exit(10s).has_value());
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
}

// As a service, zelsms writes nothing beside itself: its program folder is writable by
// no service.
TEST(ZelsmsStartup, LogsIntoTheStateFolderSystemdGives) {
  ProgramFolder folder;
  folder.apply_to_this_process();
  const auto state = folder.work() / "state";
  std::filesystem::create_directories(state);
  qbx::testkit::StartOptions o;
  // STATE_DIRECTORY lists two folders separated by ':'. The log is expected in the first one and
  // not in the program folder.
  o.env = {{"STATE_DIRECTORY", state.string() + ":" + (folder.work() / "other").string()}};
  RunningProgram zelsms(folder, "zelsms", o);
  ASSERT_FALSE(wait_for_log(state / "zelsmslog").empty()) << zelsms.err();
  EXPECT_FALSE(std::filesystem::exists(folder.path("zelsmslog")));
  EXPECT_TRUE(zelsms.running());
}

TEST(ZelsmsStartup, LogThatCannotBeCreatedEndsWithMinusOneAndLeavesNoMarker) {
  ProgramFolder folder;
  folder.apply_to_this_process();
  // A directory in the log's place makes creating the log fail with errno 21 (EISDIR on Linux).
  // The -1 passed to sms_terminate shows up as exit status 255.
  std::filesystem::create_directory(folder.path("zelsmslog"));
  RunningProgram zelsms(folder, "zelsms");
  auto code = zelsms.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 255);
  EXPECT_EQ(zelsms.err(), "dbglog_init:CreateFile::err[21]\n");
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
}

TEST(ZelsmsStartup, SettingsAreReadFromTheProgramFolder) {
  // A settings file with every kind of line must not stop start-up.
  ProgramFolder folder;
  // Lines end in CR LF. There is a comment line, a value that is not a number, an unknown key, a
  // line of spaces and a hexadecimal port.
  qbx::testkit::write_file(folder.path("settings.dat"),
                           "# settings\r\nDC_IP=dhcp\r\nBOGUS=1\r\n  \r\nSSRV_PORT=0x18C1\r\n");
  RunningProgram zelsms(folder, "zelsms");
  EXPECT_FALSE(wait_for_log(folder.path("zelsmslog")).empty());
  EXPECT_TRUE(zelsms.running());
}

class ZelsmsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qbx::testkit::is_root()) GTEST_SKIP() << "needs root to build network namespaces";
  }
};

TEST_F(ZelsmsNetns, StaysUpWithoutSocketsWhenNoAdapterHasAnAddress) {
  qbx::testkit::NetNs pc("noaddr");
  qbx::testkit::NetNs other("noaddr-peer");
  pc.loopback_up();
  std::string tag = std::to_string(::getpid() % 100000);
  // Both ends of the veth pair get no address, so the PC has an Ethernet adapter but no IPv4
  // address. The pid tag keeps interface names apart between runs at the same time.
  qbx::testkit::veth_pair(&pc, "qna" + tag + "a", "", &other, "qna" + tag + "b", "");
  ProgramFolder folder;
  qbx::testkit::StartOptions o;
  o.netns = pc.name();
  RunningProgram zelsms(folder, "zelsms", o);
  ASSERT_FALSE(wait_for_log(folder.path("zelsmslog")).empty()) << zelsms.err();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(zelsms.running());
  EXPECT_EQ(qbx::testkit::socket_count(zelsms.pid()), 0);
}

TEST_F(ZelsmsNetns, EndsWithMinusOneWithoutAnyAdapter) {
  // Only the loopback exists here, which the test expects to end start-up with 255.
  qbx::testkit::NetNs pc("noadapter");
  pc.loopback_up();
  ProgramFolder folder;
  folder.apply_to_this_process();
  qbx::testkit::StartOptions o;
  o.netns = pc.name();
  RunningProgram zelsms(folder, "zelsms", o);
  auto code = zelsms.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 255);
  EXPECT_EQ(qbx::sys::global_find_atom("@ZEL_SMS@"), 0);
}

}  // namespace
