/*
 * Tests the log from end to end: how format_log_line stamps and cuts a line, where
 * program_log_path points, the three outputs of LogMessage, rotation into the backup without
 * following links, whole lines under threads writing at once, and failures that leave logging off.
 * Every fixture test gets its own temporary folder. TMPDIR points there for the named mutex, and
 * QBX_DEBUG_LOG names the file that collects the debugger output.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "startsvc/core/log.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::startsvc {
namespace {

using testkit::ScopedEnv;
using testkit::read_file;
using testkit::write_file;

// Matches any stamp, because LogMessage stamps the real time.
const std::string kStamp = R"(\d\d:\d\d:\d\d:\d\d:\d\d:\d\d )";

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (temp_.path() / "prog").string();
    std::filesystem::create_directories(folder_);
  }
  // Closing after each test lets the next dbglog_init start with no file and no mutex held.
  void TearDown() override { dbglog_close(); }

  std::string log_path() const { return log_path_in(folder_); }
  std::string backup_path() const { return folder_ + "/QbxStart.bak"; }

  testkit::TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.str()};
  ScopedEnv debug_{"QBX_DEBUG_LOG", (temp_.path() / "debug.log").string()};
  std::string folder_;
};

TEST(LogLine, StampIsUtcYearMonthDayTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0: the stamp prints year + 1900 - 2000 and month + 1,
  // so 107 and 5 come out as 07 and 06.
  t.tm_year = 2007 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 21;
  t.tm_hour = 13;
  t.tm_min = 40;
  t.tm_sec = 5;
  // The message keeps its own line feed: LF CR LF.
  EXPECT_EQ(format_log_line(t, "ServiceMain==> Start\n"), "07:06:21:13:40:05 ServiceMain==> Start\n\r\n");
  EXPECT_EQ(format_log_line(t, "DOC path=/x"), "07:06:21:13:40:05 DOC path=/x\r\n");
  EXPECT_EQ(format_log_line(t, "\n"), "07:06:21:13:40:05 \n\r\n");
}

// A message too long for the line is cut so that stamp, message and CR LF fill at most
// 4096 bytes, never inside a UTF-8 sequence.
TEST(LogLine, LongMessagesAreCutToTheLineLimit) {
  std::tm t{};
  // tm_year 126 prints as 26 and tm_mon 0 as 01, and the zeroed day and time print as 00, which
  // gives the stamp expected below.
  t.tm_year = 126;
  // 4096 less the 18-byte stamp and the 2-byte CR LF leaves 4076 bytes for the message.
  const std::size_t room = kMaxLogLine - 18 - 2;
  const std::string a(room, 'a');
  struct Case {
    const char* what;
    std::string message;
    std::string kept;
  } cases[] = {
      {"plain text", std::string(5000, 'a'), a},
      {"fits exactly with its line feed", a.substr(1) + "\n", a.substr(1) + "\n"},
      {"one byte too long: the line feed goes", a + "\n", a},
      {"two-byte sequence across the cut", a.substr(1) + "\xC3\xA9tail", a.substr(1)},
      {"three-byte sequence across the cut", a.substr(2) + "\xE2\x82\xAC\n", a.substr(2)},
      {"four-byte sequence across the cut", a.substr(3) + "\xF0\x9F\x98\x80", a.substr(3)},
      {"sequence starting right after the cut", a + "\xC3\xA9", a},
      {"sequence ending right at the cut", a.substr(2) + "\xC3\xA9" + "b", a.substr(2) + "\xC3\xA9"},
      // Not UTF-8: at most three bytes give way, not the whole message.
      {"a run of stray continuation bytes", "a" + std::string(5000, '\x80'), "a" + std::string(room - 4, '\x80')},
  };
  // For the stray bytes, message[4076] is a continuation byte, so room backs up three times to
  // 4073 and stops there: "a" plus 4072 bytes of 0x80, which is room - 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = format_log_line(t, c.message);
    // Each case checks the bound on the whole line as well as the exact text that was kept.
    EXPECT_LE(line.size(), kMaxLogLine);
    EXPECT_EQ(line, "26:01:00:00:00:00 " + c.kept + "\r\n");
  }
}

TEST(LogPath, InTheStateFolderElseBesideTheProgram) {
  // An empty STATE_DIRECTORY counts as no state folder, so the path falls back to the running
  // program's folder.
  ScopedEnv no_state("STATE_DIRECTORY", "");
  auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(program_log_path(), (program.parent_path() / "QbxStart.log").string());
  EXPECT_EQ(log_path_in("/opt/qbx"), "/opt/qbx/QbxStart.log");
  // Only the first entry of a colon-separated list is used.
  ScopedEnv state("STATE_DIRECTORY", "/var/lib/QbxStart:/var/lib/quorvale");
  EXPECT_EQ(program_log_path(), "/var/lib/QbxStart/QbxStart.log");
}

TEST_F(Log, WritesStampedLinesToFileStandardErrorAndDebugger) {
  ASSERT_EQ(dbglog_init(log_path(), Disposition::CreateAlways), 0);
  ::testing::internal::CaptureStderr();
  LogMessage("ServiceMain==> Start\n");
  LogMessage("CQbxStart::ThreadServer==> Listening at Port %d\n", 5906);
  LogMessage("DOC path=%s", "/srv/data");
  LogMessage("\n");
  // The message's own CR LF plus the one that is added gives CR LF CR LF in the file, while the
  // console strips both and adds a single LF.
  LogMessage("ends twice\r\n");
  // vsnprintf stops at 4095 bytes and format_log_line then cuts to 4076, so the line feed is lost
  // and the line is x{4076} with one CR LF.
  LogMessage("%s\n", std::string(5000, 'x').c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  dbglog_close();
  // After close there is no file, so this message has to reach no output, which the debug file
  // check below confirms.
  LogMessage("after close\n");

  // The file holds each message as written, then CR LF.
  const std::string file = read_file(log_path());
  EXPECT_TRUE(std::regex_match(file, std::regex(kStamp + "ServiceMain==> Start\n\r\n" + kStamp +
                                                "CQbxStart::ThreadServer==> Listening at Port 5906\n\r\n" + kStamp +
                                                "DOC path=/srv/data\r\n" + kStamp + "\n\r\n" + kStamp +
                                                "ends twice\r\n\r\n" + kStamp + "x{4076}\r\n")))
      << file;
  // The console gets exactly one line end per line.
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + "ServiceMain==> Start\n" + kStamp +
                                               "CQbxStart::ThreadServer==> Listening at Port 5906\n" + kStamp +
                                               "DOC path=/srv/data\n" + kStamp + "\n" + kStamp + "ends twice\n" +
                                               kStamp + "x{4076}\n")))
      << err;
  // The debugger output gets the full file line, LF CR LF included.
  std::string debug = read_file(temp_.path() / "debug.log");
  EXPECT_NE(debug.find("ServiceMain==> Start\n\r\n"), std::string::npos);
  EXPECT_EQ(debug.find("after close"), std::string::npos);
}

TEST_F(Log, KeepsThePreviousRunEvenOverAReadOnlyBackup) {
  write_file(log_path(), "last run\r\n");
  write_file(backup_path(), "run before\r\n");
  ASSERT_EQ(::chmod(backup_path().c_str(), 0444), 0);
  // The backup is read-only, but unlinking it asks only for rights on the folder, so the last run
  // still moves there and the new log starts empty.
  ASSERT_EQ(dbglog_init(log_path(), Disposition::CreateAlways), 0);
  EXPECT_EQ(read_file(backup_path()), "last run\r\n");
  EXPECT_EQ(read_file(log_path()), "");
}

// Links planted at the log's names lend nothing to their targets: not their mode, not
// their content.
TEST_F(Log, RotationFollowsNoLink) {
  const std::string victim = (temp_.path() / "victim").string();
  const std::string other = (temp_.path() / "other").string();
  struct Case {
    const char* what;
    bool link_backup;
    bool link_log;
    Disposition disposition;
  };
  // Each case plants links at the backup's name, the log's name or both, then checks that both
  // targets keep mode 0600 and their content, and that the log becomes a file of its own.
  const Case cases[] = {
      {"a link at the backup's name", true, false, Disposition::CreateAlways},
      {"links at both names", true, true, Disposition::CreateAlways},
      {"a link at the log's name, appending", false, true, Disposition::OpenAlways},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a closed log with neither name present.
    dbglog_close();
    std::filesystem::remove(log_path());
    std::filesystem::remove(backup_path());
    write_file(victim, "secret\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    write_file(other, "other\n");
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    if (c.link_backup) std::filesystem::create_symlink(victim, backup_path());
    if (c.link_log) std::filesystem::create_symlink(other, log_path());
    else write_file(log_path(), "last run\r\n");

    ::testing::internal::CaptureStderr();
    int opened = dbglog_init(log_path(), c.disposition);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only an opened log gets the line; a failed init shows in opened below, together with the
    // stderr it printed.
    if (opened == 0) LogMessage("new run\n");
    dbglog_close();

    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(victim), "secret\n");
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(other), "other\n");
    // A log file of our own, and the last run kept.
    EXPECT_EQ(opened, 0) << err;
    // lstat, not stat, so a link still at the log's name would fail the S_ISREG check.
    ASSERT_EQ(::lstat(log_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(read_file(log_path()).find("new run"), std::string::npos);
    // A link at the log's name is what the rename moved into the backup's place, so only the plain
    // case has "last run" to check there.
    if (!c.link_log) {
      EXPECT_EQ(read_file(backup_path()), "last run\r\n");
    }
  }
}

TEST_F(Log, LinesOfManyThreadsStayWhole) {
  ASSERT_EQ(dbglog_init(log_path(), Disposition::CreateAlways), 0);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  // Four threads each write 200 lines, which is 800 lines that contend for both the local lock and
  // the named mutex.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogMessage("thread %d line %03d of a message\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStderr();
  std::string text = read_file(log_path());
  std::regex line(kStamp + "thread \\d line \\d\\d\\d of a message\n\r\n");
  int lines = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++lines;
  EXPECT_EQ(lines, 800);
  // Each line is 18 stamp bytes, 31 message bytes with the LF, and 2 bytes of CR LF, so 51 × 800 =
  // 40800; a torn or interleaved line would change the match count or the size.
  EXPECT_EQ(text.size(), 800u * (18 + 31 + 2));
}

TEST_F(Log, FailuresLeaveLoggingOff) {
  ::testing::internal::CaptureStderr();
  // The missing folder makes open fail with ENOENT, printed as err[2]; logging stays off, so the
  // next message reaches neither stderr nor any file.
  EXPECT_EQ(dbglog_init(folder_ + "/missing/QbxStart.log", Disposition::CreateAlways), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dbglog_init:CreateFile::err[2]\n");
  ::testing::internal::CaptureStderr();
  LogMessage("nobody reads this\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // No room for the named mutex: the runtime folder cannot be made below a plain file.
  write_file(temp_.path() / "plain", "");
  ScopedEnv no_room("TMPDIR", (temp_.path() / "plain").string());
  ::testing::internal::CaptureStderr();
  // The mutex is opened before either name is touched, so this failure leaves the log and its
  // backup as they were.
  EXPECT_EQ(dbglog_init(log_path(), Disposition::CreateAlways), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dbglog_init:initmutex failed\n");
}

}  // namespace
}  // namespace qbx::startsvc
