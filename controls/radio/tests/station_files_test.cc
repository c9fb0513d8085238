/*
 * Tests for the radio station file helpers. The first tests cover the pure helpers: title
 * cleaning, taking a name from a link, and INI parsing. The SharedFolder fixture makes a fresh
 * temporary folder for each test and deletes it afterwards. The filesystem tests use that folder
 * to check listing, recursive counting and writing of station files, including paths that try to
 * leave the folder, symlink loops, replacing existing files and length limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "controls/radio/ini_file.h"
#include "controls/radio/station_files.h"

namespace {

namespace fs = std::filesystem;

// Each pair is input and expected output. Text from a line break onward is dropped, so "\nJazz"
// cleans to "". Characters between '<' and '>' go, and an unclosed '<' drops the rest of the line.
// Path characters are removed and a dot becomes a space. The lone byte 0xE9 comes out as its
// two-byte UTF-8 form.
TEST(CleanTitle, DropsTagsAndForbiddenCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Rock <b>FM</b>: 24/7", "Rock FM 247"},
      {"\nJazz", ""},
      {"Line one\rline two", "Line one"},
      {"a\"*/:?\\|b", "ab"},
      {"Radio.One", "Radio One"},
      {"open <tag never ends", "open "},
      {"Caf\xe9", "Caf\xc3\xa9"},  // ISO-8859-1 read as such
      {"Jazz/Club", "JazzClub"},
  };
  // Streaming c.in into the failed expectation names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(radio::clean_title(c.in), c.out) << c.in;
}

TEST(NameFromLink, TextBetweenLastSeparatorAndLastDot) {
  EXPECT_EQ(radio::name_from_link("http://host/lists/jazz.pls"), "jazz");
  EXPECT_EQ(radio::name_from_link("c:\\lists\\rock.m3u"), "rock");
  // The only dot here lies before the last '/', so no stem can be cut out and the whole link comes
  // back unchanged.
  EXPECT_EQ(radio::name_from_link("http://host.example/stream"), "http://host.example/stream");
}

TEST(Ini, NamesIgnoreCaseValuesTrimmedAndBounded) {
  // The text mixes CRLF and LF endings and pads names and values with spaces. File2 sits in
  // [other], so the playlist lookup below must not see it. A second [playlist] section with a
  // 300-character value is appended to check that values are capped at kMaxIniValue.
  const std::string text = "[Playlist]\r\nNumberOfEntries = 2 \r\nfile1=  http://a/1  \n[other]\nFile2=x\n";
  auto ini = radio::IniFile::parse(text + "[playlist]\nTitle2=" + std::string(300, 'a') + "\n");
  EXPECT_EQ(ini.get_int("playlist", "numberofentries"), 2);
  EXPECT_EQ(ini.get("PLAYLIST", "File1"), "http://a/1");
  EXPECT_EQ(ini.get("playlist", "File2"), "");
  EXPECT_EQ(ini.get("playlist", "Title2").size(), radio::kMaxIniValue);
  // The key is set under a different letter case, then the text is re-parsed, so both set() and
  // text() are checked in one round trip.
  ini.set("playlist", "FILE1", "http://b/");
  EXPECT_EQ(radio::IniFile::parse(ini.text()).get("playlist", "file1"), "http://b/");
}

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. If it fails, the
    // ASSERT ends SetUp before root_ is set.
    char tmpl[] = "/tmp/radio-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  // Deletes the whole tree, including any symlinks that a test planted.
  void TearDown() override { fs::remove_all(root_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the file in binary mode, so a test can check that nothing is added after the link,
    // such as a newline.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

// ".hidden" must not show in the listing. A subfolder may be named with a leading backslash. Every
// bad case below either lacks a leading separator or tries to climb out, name "." or end in a
// separator, and each must be refused.
TEST_F(SharedFolder, ListingsStayInsideAndAreSorted) {
  fs::create_directories(root_ + "/b jazz");
  fs::create_directories(root_ + "/A rock");
  fs::create_directories(root_ + "/.hidden");
  std::ofstream(root_ + "/b jazz/two.qbx") << "x";
  std::ofstream(root_ + "/b jazz/One.qbx") << "x";
  std::string folder;
  ASSERT_TRUE(radio::listing_folder(root_, "", &folder));
  EXPECT_EQ(radio::list_folders(folder), (std::vector<std::string>{"A rock", "b jazz"}));
  ASSERT_TRUE(radio::listing_folder(root_, "\\b jazz", &folder));
  EXPECT_EQ(radio::list_files(folder), (std::vector<std::string>{"One.qbx", "two.qbx"}));
  for (const char* bad : {"b jazz", "/..", "/b jazz/../..", "//etc", "/.", "/b jazz/"})
    EXPECT_FALSE(radio::listing_folder(root_, bad, &folder)) << bad;
}

TEST_F(SharedFolder, CountEntersNoFolderTwice) {
  fs::create_directories(root_ + "/a/b");
  std::ofstream(root_ + "/top.qbx") << "x";
  std::ofstream(root_ + "/a/b/deep.qbx") << "x";
  // The symlink points back at root_, so a count that followed it would enter the same folders
  // again. Only top.qbx and deep.qbx exist, so the count must be exactly 2.
  fs::create_directory_symlink(root_, root_ + "/a/loop");
  std::ofstream(root_ + "/.dot/x") << "x";  // no folder: not made
  EXPECT_EQ(radio::count_all_files(root_), 2);
}

// The category "Jazz/Club" is cleaned to the folder name "JazzClub". The ask callback runs only
// when the file already exists, so across three writes it is asked twice. A "no" answer leaves the
// old link in place and returns kCannotWriteFile.
TEST_F(SharedFolder, WritesExactlyTheLinkAndAsksBeforeReplacing) {
  int asked = 0;
  auto no = [&] { ++asked; return false; };
  auto yes = [&] { ++asked; return true; };
  EXPECT_EQ(radio::write_station_file(root_, "Jazz", "Jazz/Club", "http://a/1", no), radio::kOk);
  EXPECT_EQ(read(root_ + "/JazzClub/Jazz.qbx"), "http://a/1");
  EXPECT_EQ(radio::write_station_file(root_, "Jazz", "Jazz/Club", "http://a/2", no), radio::kCannotWriteFile);
  EXPECT_EQ(read(root_ + "/JazzClub/Jazz.qbx"), "http://a/1");
  EXPECT_EQ(radio::write_station_file(root_, "Jazz", "Jazz/Club", "http://a/3", yes), radio::kOk);
  EXPECT_EQ(read(root_ + "/JazzClub/Jazz.qbx"), "http://a/3");
  EXPECT_EQ(asked, 2);
  // A link planted in the station's place is replaced, not followed.
  std::ofstream(root_ + "/target") << "keep";
  fs::create_symlink(root_ + "/target", root_ + "/Planted.qbx");
  EXPECT_EQ(radio::write_station_file(root_, "Planted", "", "http://p/", yes), radio::kOk);
  EXPECT_EQ(read(root_ + "/target"), "keep");
  // "\nx" cleans to an empty title, so it is refused before anything is written.
  EXPECT_EQ(radio::write_station_file(root_, "\nx", "", "http://p/", yes), radio::kInvalidName);
}

TEST_F(SharedFolder, LongNamesAreCutInsideTheNameAtACharacterBoundary) {
  std::string utf8;
  // 200 copies of a two-byte character make a 400-byte name, long enough to force a cut.
  for (int i = 0; i < 200; ++i) utf8 += "\xc3\xa9";
  ASSERT_EQ(radio::write_station_file(root_, utf8, "", "l", nullptr), radio::kOk);
  std::string written;
  for (const auto& e : fs::directory_iterator(root_)) written = e.path().string();
  // Drops ".qbx". The stem measured is the whole path, so kMaxStationStem limits folder plus name.
  const std::string stem = written.substr(0, written.size() - 4);
  EXPECT_LE(stem.size(), radio::kMaxStationStem);
  EXPECT_GE(stem.size(), radio::kMaxStationStem - 1);
  // The name bytes after "root_/" must be even in number, meaning no two-byte character was split.
  // Only one file exists, so the loop above has picked it.
  EXPECT_EQ((stem.size() - root_.size() - 1) % 2, 0u);  // whole characters only
  // This folder path is long enough that the name cannot be cut to fit. The write is refused
  // instead of shortening the folder part.
  const std::string deep = root_ + "/" + std::string(160, 'f');
  ASSERT_TRUE(fs::create_directory(deep));
  EXPECT_EQ(radio::write_station_file(deep, "x", "", "l", nullptr), radio::kCannotCreateFile);
}

}  // namespace
