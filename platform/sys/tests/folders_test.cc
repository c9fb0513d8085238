#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/sys/folders.h"
#include "platform/sys/os_version.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

using FoldersTest = testing::SysTest;
namespace fs = std::filesystem;

TEST_F(FoldersTest, RootComesFromTheSettingsInOrder) {
  ::setenv("QBX_ROOT", "/srv/qbx//", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(root_folder(), "/srv/qbx");
  ::unsetenv("QBX_ROOT");
  EXPECT_EQ(root_folder(), "/data/quorvale");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // XDG ignores relative paths
  EXPECT_EQ(root_folder(), "/home/u/.local/share/quorvale");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(root_folder(), "/home/u/.local/share/quorvale");
}

TEST_F(FoldersTest, SpecialFoldersSitBelowTheRoot) {
  const std::string root = dir() + "/root";
  const std::vector<std::pair<SpecialFolder, std::string>> table = {
      {SpecialFolder::CommonAppData, "ProgramData"},
      {SpecialFolder::CommonDocuments, "Users/Public/Documents"},
      {SpecialFolder::UsersPublic, "Users/Public"},
      {SpecialFolder::CommonMusic, "Users/Public/Music"},
      {SpecialFolder::CommonVideo, "Users/Public/Videos"},
      {SpecialFolder::CommonPictures, "Users/Public/Pictures"},
      {SpecialFolder::Personal, "home/Documents"},
      {SpecialFolder::MyMusic, "home/Music"},
      {SpecialFolder::MyVideos, "home/Videos"},
      {SpecialFolder::MyPictures, "home/Pictures"},
      {SpecialFolder::AppData, "home/AppData/Roaming"},
      {SpecialFolder::LocalAppData, "home/AppData/Local"},
      {SpecialFolder::Desktop, "home/Desktop"},
      {SpecialFolder::ProgramFiles, "Program Files"},
  };
  for (const auto& [folder, sub] : table) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(special_folder(folder), root + "/" + sub);
  }
  EXPECT_FALSE(fs::exists(root));
  for (const auto& [folder, sub] : table) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(special_folder(folder, true), root + "/" + sub);
    EXPECT_TRUE(fs::is_directory(root + "/" + sub));
  }
  // A folder that cannot be made is no folder at all.
  std::ofstream(dir() + "/file") << "x";
  ::setenv("QBX_ROOT", (dir() + "/file").c_str(), 1);
  EXPECT_EQ(special_folder(SpecialFolder::MyMusic, true), "");
}

TEST_F(FoldersTest, SharedRadioFolderByVersion) {
  const std::string root = dir() + "/root";
  ::setenv("QBX_WINDOWS_VERSION", "6", 1);
  EXPECT_EQ(shared_radio_folder(), root + "/Users/Public/Shared Radio");
  ::setenv("QBX_WINDOWS_VERSION", "5", 1);
  EXPECT_EQ(shared_radio_folder(), root + "/Users/Public/Documents/Shared Radio");
  ::unsetenv("QBX_WINDOWS_VERSION");
}

TEST_F(FoldersTest, TempAndRuntimeFolders) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  ::setenv("TMPDIR", (dir() + "/").c_str(), 1);
  EXPECT_EQ(temp_folder(), dir());
  EXPECT_EQ(runtime_folder(), runtime);
  struct stat st {};
  ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(runtime.c_str(), 0755);  // ours but open to others: closed again
  EXPECT_EQ(runtime_folder(), runtime);
  ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_folder(), "/tmp");
}

TEST_F(FoldersTest, RuntimeFolderThatIsNotOursIsRefused) {
  const std::string runtime = dir() + "/qbx-" + std::to_string(::geteuid());
  fs::create_directory(dir() + "/elsewhere");
  fs::create_directory_symlink(dir() + "/elsewhere", runtime);
  EXPECT_EQ(runtime_folder(), "");
  fs::remove(runtime);
  std::ofstream(runtime) << "x";
  EXPECT_EQ(runtime_folder(), "");
  fs::remove(runtime);
  if (::geteuid() == 0) {
    fs::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    EXPECT_EQ(runtime_folder(), "");
  }
}

TEST(OsVersion, SettingOrSix) {
  const char* saved = ::getenv("QBX_WINDOWS_VERSION");
  std::string keep = saved ? saved : "";
  ::unsetenv("QBX_WINDOWS_VERSION");
  EXPECT_EQ(windows_major_version(), 6);
  const std::vector<std::pair<const char*, int>> cases = {
      {"5", 5}, {"6", 6}, {"10", 10}, {"", 6}, {"abc", 6}, {"5x", 6}, {"-1", 6}, {"99999999999", 6}};
  for (const auto& [value, want] : cases) {
    ::setenv("QBX_WINDOWS_VERSION", value, 1);
    EXPECT_EQ(windows_major_version(), want) << value;
  }
  if (saved) ::setenv("QBX_WINDOWS_VERSION", keep.c_str(), 1);
  else ::unsetenv("QBX_WINDOWS_VERSION");
}

}  // namespace
}  // namespace qbx::sys
