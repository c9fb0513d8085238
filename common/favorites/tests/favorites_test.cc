/*
 * Tests CheckXMLFavorites against a throwaway tree: the fixture points QBX_ROOT, QBX_REGISTRY and
 * TMPDIR into a temporary folder, so the special folders, the registry and the shared
 * Users/Default/Temp all live there. Each test runs CheckXMLFavorites for some kinds and reads the
 * result back through Favorite, which also checks the CurrentFolder pair and that exactly one item
 * is listed.
 */
#include "common/favorites/favorites.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/utility/utility.h"
#include "common/xml/xml.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

namespace fs = std::filesystem;

class FavoritesTest : public ::testing::Test {
 protected:
  FavoritesTest() {
    // The work folder's parent is Users, so CheckXMLFavorites writes to Users/Default/Temp, which
    // temp_ names.
    work_ = (dir_.path() / "Users" / "00-0A-0B-FF-10-01").string();
    temp_ = (dir_.path() / "Users" / "Default" / "Temp").string();
  }
  // The one favourite of a kind's file.
  CXMLItem Favorite(int kind) {
    CXML list;
    EXPECT_EQ(list.Load(temp_ + "/" + FavoritesFileName(kind)), 1);
    std::string folder;
    EXPECT_EQ(list.GetPair("CurrentFolder", &folder), 1);
    EXPECT_EQ(folder, "FAVORITES");
    EXPECT_EQ(list.items.size(), 1u);
    return list.items.empty() ? CXMLItem{} : list.items[0];
  }

  testkit::TempDir dir_;
  // Declared after dir_, so dir_'s path exists when root_ is built; the ScopedEnv members below
  // are set in declaration order after these strings.
  std::string root_ = (dir_.path() / "root").string(), work_, temp_;
  testkit::ScopedEnv root_env_{"QBX_ROOT", root_};
  testkit::ScopedEnv registry_{"QBX_REGISTRY", (dir_.path() / "registry").string()};
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};
  testkit::ScopedEnv version_{"QBX_WINDOWS_VERSION", "6"};  // a test may set another
};

TEST_F(FavoritesTest, NewFilesGetTheSharedFoldersOnBothVersions) {
  // Version 5 puts the shared radio folder under Documents and version 6 beside the other public
  // folders; the music, video and picture folders are the same on both.
  for (const char* version : {"6", "5"}) {
    SCOPED_TRACE(version);
    ::setenv("QBX_WINDOWS_VERSION", version, 1);
    // Removing Users makes the second pass create its files anew instead of finding those of the
    // first.
    fs::remove_all(dir_.path() / "Users");
    for (int kind : {3, 2, 1, 4}) ASSERT_EQ(CheckXMLFavorites(kind, work_), 1);
    EXPECT_EQ(Favorite(3).PATH, root_ + "/Users/Public/Music");
    EXPECT_EQ(Favorite(3).TITLE, "Shared Music");
    EXPECT_EQ(Favorite(2).PATH, root_ + "/Users/Public/Videos");
    EXPECT_EQ(Favorite(2).TITLE, "Shared Videos");
    EXPECT_EQ(Favorite(1).PATH, root_ + "/Users/Public/Pictures");
    EXPECT_EQ(Favorite(1).TITLE, "Shared Pictures");
    EXPECT_EQ(Favorite(4).PATH, root_ + (std::string(version) == "6" ? "/Users/Public/Shared Radio"
                                                                       : "/Users/Public/Documents/Shared Radio"));
    EXPECT_EQ(Favorite(4).TITLE, "Shared Radio");
  }
  EXPECT_EQ(CheckXMLFavorites(9, work_), 1) << "a kind with no file";
}

TEST_F(FavoritesTest, TheTvRecorderFolderWhenItExists) {
  const std::string recorder = (dir_.path() / "Recordings").string();
  fs::create_directories(recorder);
  // The throwaway DWORD makes the key exist before RegOpenKeyEx opens it.
  ASSERT_EQ(CUtility::SetRegistryDword(HKEY_LOCAL_MACHINE, kTvRecorderKey, "unused", 0), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTvRecorderKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The stored value ends in '/', while the listed PATH is expected without it.
  const std::string value = recorder + "/";
  // size + 1 stores the terminating NUL with the string.
  ASSERT_EQ(RegSetValueEx(key, kTvRecorderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(CheckXMLFavorites(2, work_), 1);
  EXPECT_EQ(Favorite(2).PATH, recorder);
  EXPECT_EQ(Favorite(2).TITLE, "Marlox Videos");

  // A recorder folder that is gone gives the shared videos.
  fs::remove_all(recorder);
  // An existing file is never replaced, so it is removed to let the fallback be written.
  fs::remove(temp_ + "/vide_favs.xml");
  ASSERT_EQ(CheckXMLFavorites(2, work_), 1);
  EXPECT_EQ(Favorite(2).TITLE, "Shared Videos");
}

TEST_F(FavoritesTest, WithoutPublicFoldersTheSystemRootIsListed) {
  // A file where the public users folder should be: no shared folder can be made.
  fs::create_directories(root_);
  // A plain file named Users blocks the public folders, so each kind falls back first to documents
  // and then to "/".
  testkit::write_file(fs::path(root_) / "Users", "");
  ASSERT_EQ(CheckXMLFavorites(4, work_), 1);
  EXPECT_EQ(Favorite(4).PATH, "/");
  EXPECT_EQ(Favorite(4).TITLE, "Shared Documents");
  ASSERT_EQ(CheckXMLFavorites(3, work_), 1);
  EXPECT_EQ(Favorite(3).PATH, "/");
}

TEST_F(FavoritesTest, OlderFilesAreUpgradedOnceAndCurrentOnesLeftByteForByte) {
  fs::create_directories(temp_);
  const std::string music = temp_ + "/musi_favs.xml";
  // The declaration lacks "standalone", which marks the older form.
  testkit::write_file(music, "<?xml version=\"1.0\"?>\n<FAVORITES><FOLDER><PATH>/srv/music</PATH>"
                             "<TITLE>Old Music</TITLE></FOLDER></FAVORITES>");
  ASSERT_EQ(CheckXMLFavorites(3, work_), 1);
  const std::string upgraded = testkit::read_file(music);
  EXPECT_NE(upgraded.find("standalone"), std::string::npos);
  EXPECT_EQ(Favorite(3).PATH, "/srv/music");
  EXPECT_EQ(Favorite(3).TITLE, "Old Music");
  // The upgraded file has "standalone" in its first line, so a second run leaves it alone.
  ASSERT_EQ(CheckXMLFavorites(3, work_), 1);
  EXPECT_EQ(testkit::read_file(music), upgraded) << "second start";

  // A file the older reader cannot read is kept as it is.
  const std::string broken = "not a document at all";
  // No "standalone" and no loadable document either, so nothing is written.
  testkit::write_file(temp_ + "/pict_favs.xml", broken);
  ASSERT_EQ(CheckXMLFavorites(1, work_), 1);
  EXPECT_EQ(testkit::read_file(temp_ + "/pict_favs.xml"), broken);
}

TEST_F(FavoritesTest, AFolderThatCannotBeMadeGivesZero) {
  fs::create_directories(dir_.path() / "Users");
  // A file named Default stands where the shared folder must be made, so making the folders fails.
  testkit::write_file(dir_.path() / "Users" / "Default", "");
  EXPECT_EQ(CheckXMLFavorites(3, work_), 0);
}

}  // namespace
}  // namespace qbx::common
