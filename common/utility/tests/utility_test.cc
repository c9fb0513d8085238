/*
 * Tests CUtility's path splitting, file and folder checks, size and time lookup, copy and delete
 * by pattern, process starting and date formatting. Each test builds its files in a TempDir.
 * Environment variables for the mount table and the time zone are set inside a test and removed at
 * its end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/utility/utility.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

namespace fs = std::filesystem;
using testkit::write_file;

TEST(SplitPath, EachMode) {
  testkit::TempDir dir;
  std::string table = (dir.path() / "mountinfo").string();
  // The table is in mountinfo format; "\040" is an escaped space, so the second mount point is
  // "/media/My Disk".
  write_file(table,
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "40 22 8:2 / /media/My\\040Disk rw shared:1 - ext4 /dev/sdb1 rw\n"
             "41 22 0:50 / /media/My rw - cifs //nas/media rw\n");
  setenv("QBX_MOUNTINFO", table.c_str(), 1);
  // Modes 2 and 6 differ only when there is no slash: "song" gives "" in mode 2 and "song" in mode
  // 6. "/a.b/c" has no extension because the dot is in a folder name. "/media/MyOther/x" gives
  // "/", so "/media/My" does not count as a prefix of "/media/MyOther".
  struct Case {
    const char* path;
    int mode;
    const char* out;
  } cases[] = {
      {"/Music/song.Mp3", 1, "song.Mp3"}, {"/Music/song.Mp3", 2, "/Music"},
      {"/Music/song.Mp3", 3, "MP3"},      {"/Music/song.Mp3", 4, "song"},
      {"/Music/song.Mp3", 5, "/"},        {"/Music/song.Mp3", 6, "/Music"},
      {"song", 2, ""},                    {"song", 3, ""},
      {"song", 6, "song"},                {"/a.b/c", 3, ""},
      {"/media/My Disk/x.mpg", 5, "/media/My Disk/"}, {"/media/My/x.mpg", 5, "/media/My/"},
      {"/media/MyOther/x", 5, "/"},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(CUtility::SplitPath(&out, c.path, c.mode), &out);
    EXPECT_EQ(out, c.out) << c.path << " mode " << c.mode;
  }
  std::string out = "untouched";
  // Mode 7 is unknown: SplitPath returns null and leaves out untouched, and SplitPathToString with
  // mode 0 returns 0.
  EXPECT_EQ(CUtility::SplitPath(&out, "/a/b", 7), nullptr);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(CUtility::SplitPathToString(out, "/a/b", 0), 0);
  EXPECT_EQ(CUtility::SplitPathToString(out, "/a/b.c", 4), 1);
  EXPECT_EQ(out, "b");
  unsetenv("QBX_MOUNTINFO");
}

TEST(Files, FoldersFilesSizesAndTimes) {
  testkit::TempDir dir;
  std::string file = (dir.path() / "f.bin").string();
  write_file(file, std::string(1234, 'x'));
  std::string fifo = (dir.path() / "pipe").string();
  // A FIFO shows that CanOpenFile refuses non-regular files without blocking.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(CUtility::IsDirectory(dir.str()), 1);
  EXPECT_EQ(CUtility::IsDirectory(file), 0);
  EXPECT_EQ(CUtility::IsDirectory(""), 0);
  EXPECT_EQ(CUtility::CanOpenFile(file), 1);
  EXPECT_EQ(CUtility::CanOpenFile(dir.str()), 0);
  EXPECT_EQ(CUtility::CanOpenFile(fifo), 0);
  EXPECT_EQ(CUtility::CanOpenFile(file + ".none"), 0);
  EXPECT_EQ(CUtility::EnsureDirectoryExists(dir.str()), 1);
  EXPECT_EQ(CUtility::EnsureDirectoryExists((dir.path() / "new").string()), 1);
  EXPECT_EQ(CUtility::IsDirectory((dir.path() / "new").string()), 1);
  // Only one level is created, so a missing parent folder makes this fail.
  EXPECT_EQ(CUtility::EnsureDirectoryExists((dir.path() / "no/deeper").string()), 0);

  // 2007-06-21 13:40:07 UTC; with TZ=UTC the local time is the same.
  setenv("TZ", "UTC", 1);
  tzset();
  // Both the access time and the modification time are set to the same instant.
  timespec times[2] = {{1182433207, 0}, {1182433207, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::int64_t size = -1, when = -1;
  EXPECT_EQ(CUtility::GetFileSizeAndTime(file, &size, &when), 1);
  EXPECT_EQ(size, 1234);
  // The expected value is in file-time units: the epoch offset plus seconds times the units per
  // second, with no shift under UTC.
  EXPECT_EQ(when, base::kUnixEpochFileTime + 1182433207LL * base::kFileTimeUnitsPerSecond);
  EXPECT_EQ(CUtility::GetFileSizeAndTime(dir.str(), &size, nullptr), 1);
  // A folder reports a size of 0.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(CUtility::GetFileSizeAndTime("", &size, &when), 0);
  EXPECT_EQ(CUtility::GetFileSizeAndTime(file + ".none", nullptr, nullptr), 0);
  unsetenv("TZ");
  tzset();
}

TEST(Files, CopyAndDeleteByPattern) {
  testkit::TempDir dir;
  fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  // A folder whose name matches "*.htm?" checks that folders are skipped.
  fs::create_directories(src / "sub.htm");
  fs::create_directories(dst);
  for (const char* name : {"a.htm", "B.HTML", "c.txt", "d.htmls"}) write_file(src / name, name);
  // A read-only source file checks that the copy ends up writable by its owner.
  fs::permissions(src / "a.htm", fs::perms::owner_read);
  write_file(dst / "a.htm", "old");

  // "*.htm?" matches a.htm and B.HTML, so case is ignored and ? may match nothing. It does not
  // match c.txt or d.htmls.
  EXPECT_EQ(CUtility::CopyFolderFiles(src.string(), dst.string(), "*.htm?"), 1);
  EXPECT_EQ(testkit::read_file(dst / "a.htm"), "a.htm");
  EXPECT_TRUE(fs::exists(dst / "B.HTML"));
  EXPECT_FALSE(fs::exists(dst / "c.txt"));
  EXPECT_FALSE(fs::exists(dst / "d.htmls"));
  EXPECT_FALSE(fs::exists(dst / "sub.htm"));
  EXPECT_NE(fs::status(dst / "a.htm").permissions() & fs::perms::owner_write, fs::perms::none);

  // "*.*" removes every file but keeps the sub.htm folder, leaving one entry.
  EXPECT_EQ(CUtility::DeleteFolderFiles(src.string(), "*.*"), 1);
  EXPECT_TRUE(fs::is_directory(src / "sub.htm"));
  EXPECT_EQ(std::distance(fs::directory_iterator(src), fs::directory_iterator()), 1);
  // A missing source folder still returns 1.
  EXPECT_EQ(CUtility::CopyFolderFiles((dir.path() / "none").string(), dst.string(), "*.*"), 1);
}

TEST(RunAndWait, StartsWithoutAShell) {
  testkit::TempDir dir;
  // The argument is one file name, however it looks; nothing is cut at 255 characters.
  std::string odd = "a; touch injected $(x) " + std::string(300, 'n');
  // 250 characters of shell syntax, which must all reach touch as one file name.
  odd.resize(250);
  EXPECT_NE(CUtility::RunAndWait("/usr/bin/touch", {odd}, dir.str(), kWaitForever), 0);
  EXPECT_TRUE(fs::exists(dir.path() / odd));
  EXPECT_FALSE(fs::exists(dir.path() / "injected"));
  std::vector<std::string> many(40, std::string(20, 'x'));
  // 40 arguments of 20 characters each is about 800 characters of arguments, far beyond 255.
  EXPECT_NE(CUtility::RunAndWait("/bin/true", many, "", 5000), 0);

  auto start = std::chrono::steady_clock::now();
  // A 100 ms timeout must return long before sleep ends, and the call still returns nonzero.
  EXPECT_NE(CUtility::RunAndWait("/bin/sleep", {"5"}, "", 100), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // A program that does not exist gives 0.
  EXPECT_EQ(CUtility::RunAndWait((dir.path() / "missing").string(), {}, "", 100), 0);
}

// Years before 1971 leave out unchanged. In the C locale the text reads MM/DD/YY HH:MM, with
// seconds and milliseconds dropped.
TEST(FormatDateTime, ShortDateAnd24HourTimeFrom1971) {
  testkit::ScopedEnv locale("LC_ALL", "C");
  std::string out = "kept";
  CUtility::FormatDateTime(base::SystemTime{1970, 12, 4, 31, 23, 0, 0, 0}, out);
  EXPECT_EQ(out, "kept");
  CUtility::FormatDateTime(base::SystemTime{1971, 1, 5, 1, 0, 5, 59, 0}, out);
  EXPECT_EQ(out, "01/01/71 00:05");
  CUtility::FormatDateTime(base::SystemTime{2007, 6, 4, 21, 13, 40, 7, 640}, out);
  EXPECT_EQ(out, "06/21/07 13:40");
}

}  // namespace
}  // namespace qbx::common
