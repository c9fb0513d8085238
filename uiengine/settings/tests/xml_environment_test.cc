/*
 * Exercises the settings files, the work folder set-up, the folder and library listings and the
 * language images against a temporary tree. Each test gets an install folder and a box work folder
 * beneath it. The fixture's environment variables point the root, the registry and the temporary
 * directory into the same temporary directory, so nothing outside it is read or written. Most
 * tests call a preparing function and then read back the list document it leaves in the work
 * folder's Temp, comparing its pairs and item titles.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/utility/utility.h"
#include "common/xml/xml.h"
#include "testkit/fifo.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "uiengine/music/directory_info.h"
#include "uiengine/settings/configuration_set.h"
#include "uiengine/settings/xml_environment.h"

namespace qbx::uiengine {
namespace {

namespace bc = box_config;
namespace fs = std::filesystem;
using common::CUtility;
using common::CXML;
using Names = std::vector<std::string>;

// The installed template.
const char kTemplateFile[] = QBX_SOURCE_DIR "/uiengine/Users/Default/Temp/ConfigurationSet.xml";

class WorkFolderTest : public ::testing::Test {
 protected:
  // The work folder's Temp is made in advance; tests that need a settings file write it themselves
  // with File.
  WorkFolderTest() {
    install_ = (dir_.path() / "install").string();
    work_ = install_ + "/Users/00-0A-0B-FF-10-01";
    settings_ = work_ + "/Temp/ConfigurationSet.xml";
    fs::create_directories(work_ + "/Temp");  // as the engine's start leaves it
  }

  // Creates the parent folders first. The default content is one byte, so the file is not empty.
  std::string File(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    testkit::write_file(path, bytes);
    return path.string();
  }
  // Reads the listing that the last preparing call wrote. A failed load fails the test but still
  // returns the list object.
  CXML List() {
    CXML list;
    EXPECT_EQ(list.Load(work_ + "/Temp/tmpitem_list.xml"), 1);
    return list;
  }
  // Formats each item as kind, colon, title, for example "2:song", so one comparison checks order,
  // kinds and titles.
  static Names Titles(const CXML& list) {
    Names out;
    for (const auto& item : list.items) out.push_back(std::to_string(item.Kind) + ":" + item.TITLE);
    return out;
  }
  static Names Pairs(const CXML& list) {
    Names out;
    for (const auto& pair : list.pairs) out.push_back(pair.name + "=" + pair.value);
    return out;
  }
  // 0xFFFF is preset so that a value the registry does not hold reads back as 0xFFFF, which the
  // subtitle test uses to mean "not written".
  DWORD Registry(const char* name) {
    DWORD value = 0xFFFF;
    CUtility::GetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, name, &value);
    return value;
  }

  // dir_ is declared before root_ and the ScopedEnv members, and members are built in declaration
  // order, so its path exists when they are initialised.
  testkit::TempDir dir_;
  std::string root_ = (dir_.path() / "root").string(), install_, work_, settings_;
  testkit::ScopedEnv root_env_{"QBX_ROOT", root_};
  testkit::ScopedEnv registry_{"QBX_REGISTRY", (dir_.path() / "registry").string()};
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};
};

TEST_F(WorkFolderTest, FirstAndSecondStart) {
  // notes.txt stands for a file that must not be copied.
  for (const char* page : {"menu.htm", "list.HTML", "qbx.css", "OSDGraphicPositions.xml", "qbx.js", "notes.txt"}) {
    File(fs::path(install_) / page, page);
  }
  fs::create_directories(fs::path(install_) / "Users/Default/Temp");
  fs::copy_file(kTemplateFile, install_ + "/Users/Default/Temp/ConfigurationSet.xml");
  File(work_ + "/Temp/tmpitem_list.xml");
  File(work_ + "/Temp/Thumbs.xml");
  ::chmod(install_.c_str(), 0755);

  // Before its first copy, a box starts from the template's settings, not from none.
  EXPECT_EQ(ConfigurationSetToLoad(work_, install_), install_ + "/Users/Default/Temp/ConfigurationSet.xml");
  // The first start copies the pages, removes the old item list but keeps Thumbs.xml, copies the
  // template as the box's settings, and creates the four favourites files in the default Temp.
  ASSERT_EQ(CheckXMLEnvironment(work_, install_), 1);
  EXPECT_EQ(ConfigurationSetToLoad(work_, install_), settings_);
  for (const char* page : {"menu.htm", "list.HTML", "qbx.css", "OSDGraphicPositions.xml", "qbx.js"}) {
    EXPECT_TRUE(fs::exists(fs::path(work_) / page)) << page;
  }
  EXPECT_FALSE(fs::exists(work_ + "/notes.txt"));
  EXPECT_FALSE(fs::exists(work_ + "/Temp/tmpitem_list.xml"));
  EXPECT_TRUE(fs::exists(work_ + "/Temp/Thumbs.xml"));
  EXPECT_EQ(testkit::read_file(settings_), testkit::read_file(kTemplateFile));
  for (const char* favs : {"musi_favs.xml", "vide_favs.xml", "pict_favs.xml", "radi_favs.xml"}) {
    EXPECT_TRUE(fs::exists(install_ + "/Users/Default/Temp/" + favs)) << favs;
  }

  // The box's own settings survive the next start; pages are copied again.
  File(settings_, "<ConfigurationSet/>");
  // Changing the settings and a page between starts tells what is kept apart from what is copied
  // again.
  File(fs::path(install_) / "menu.htm", "new");
  ASSERT_EQ(CheckXMLEnvironment(work_, install_), 1);
  EXPECT_EQ(testkit::read_file(settings_), "<ConfigurationSet/>");
  EXPECT_EQ(testkit::read_file(work_ + "/menu.htm"), "new");

  // A work folder where a file stands cannot be made.
  File(install_ + "/Users/blocked");
  EXPECT_EQ(CheckXMLEnvironment(install_ + "/Users/blocked/box", install_), 0);
}

// The template's values override the block's, so the preset OSD timer of 77 becomes 5.
TEST_F(WorkFolderTest, SettingsLoadAndSaveInBothModes) {
  File(settings_, testkit::read_file(kTemplateFile));
  SettingsBlock block;
  block.box.set_int32(bc::kOsdTimer, 77);
  LoadConfigurationSet(settings_, block);
  EXPECT_EQ(block.box.byte(bc::kVideoFormat), 1);
  EXPECT_EQ(block.Language, -1);
  EXPECT_EQ(block.SortCode, 15);
  EXPECT_EQ(block.box.int32(bc::kOsdTimer), 5);
  EXPECT_EQ(block.box.int32(bc::kSubtitleMode), 1) << "absent: 1";
  EXPECT_EQ(Registry(kSubtitleModeValue), 1u);

  // Byte settings keep their low byte.
  File(settings_, "<?xml version=\"1.0\"?>\n<c><set id=\"VIDEOOUTPUT\" selected=\"258\"/>"
                  "<set id=\"SKIPINTERVAL\" selected=\" -12x\"/><set id=\"SORTORDER\"/></c>\n");
  // The blank before -12 is skipped and the trailing x ends the number. The SORTORDER element
  // without selected and the missing OSDTIMER element leave the earlier values.
  LoadConfigurationSet(settings_, block);
  EXPECT_EQ(block.box.byte(bc::kVideoOutput), 2);
  EXPECT_EQ(block.SkipInterval, -12);
  EXPECT_EQ(block.SortCode, 15) << "no selected attribute";
  EXPECT_EQ(block.box.int32(bc::kOsdTimer), 5) << "no OSDTIMER element";

  // Mode 0 writes the box values only; nothing is added for a missing element.
  block.box.set_byte(bc::kVideoOutput, 1);
  block.SkipInterval = 45;
  // With mode 0, SKIPINTERVAL is not written, so its attribute keeps the text " -12x" while
  // VIDEOOUTPUT takes the block's 1.
  ASSERT_EQ(SaveConfigurationSet(settings_, block, 0), 1);
  std::string text = testkit::read_file(settings_);
  EXPECT_NE(text.find("id=\"VIDEOOUTPUT\" selected=\"1\""), std::string::npos) << text;
  EXPECT_NE(text.find("selected=\" -12x\""), std::string::npos) << text;
  EXPECT_EQ(text.find("OSDTIMER"), std::string::npos);
  // Mode 1 also writes SKIPINTERVAL as 45, and the declaration parsed from the file comes back
  // once, at its start.
  ASSERT_EQ(SaveConfigurationSet(settings_, block, 1), 1);
  text = testkit::read_file(settings_);
  EXPECT_NE(text.find("id=\"SKIPINTERVAL\" selected=\"45\""), std::string::npos) << text;
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << "the document's own declaration, once";

  // An unreadable document: nothing written, the block unchanged on load.
  const SettingsBlock before = block;
  File(settings_, "<broken");
  // The file stays exactly as it was.
  EXPECT_EQ(SaveConfigurationSet(settings_, block, 1), 0);
  EXPECT_EQ(testkit::read_file(settings_), "<broken");
  LoadConfigurationSet(settings_, block);
  EXPECT_EQ(block, before);
  // A save to a missing file creates nothing.
  EXPECT_EQ(SaveConfigurationSet(work_ + "/Temp/missing.xml", block, 1), 0);
  EXPECT_FALSE(fs::exists(work_ + "/Temp/missing.xml"));
}

// For each mode, the size value is deleted first, so 0xFFFF afterwards means the save did not
// write it.
TEST_F(WorkFolderTest, SubtitleSizeFollowsTheMode) {
  File(settings_, testkit::read_file(kTemplateFile));
  struct Case {
    DWORD mode;
    DWORD size;  // 0xFFFF: not written
  } cases[] = {{0, 0}, {1, 20}, {2, 26}, {3, 34}, {4, 30}, {7, 0xFFFF}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSubtitleKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegDeleteValue(key, kSubtitleSizeValue);
    RegCloseKey(key);
    // The save copies this registry mode into the block before deriving the size; in mode 4, the
    // custom size 15 gives 30.
    CUtility::SetRegistryDword(HKEY_LOCAL_MACHINE, kSubtitleKey, kSubtitleModeValue, k.mode);
    SettingsBlock block;
    block.box.set_int32(bc::kUserCustomSubtitleSize, 15);
    ASSERT_EQ(SaveConfigurationSet(settings_, block, 0), 1);
    EXPECT_EQ(block.box.int32(bc::kSubtitleMode), static_cast<std::int32_t>(k.mode));
    EXPECT_EQ(Registry(kSubtitleSizeValue), k.size);
  }
}

// The folder mixes entries expected in the listings with ones that are not expected: an empty
// file, a hidden file, a text file, a video file and a FIFO named like a song.
TEST_F(WorkFolderTest, FolderListingsByKind) {
  const fs::path music = dir_.path() / "music";
  File(music / "song.mp3", std::string(512, 'a'));
  File(music / "mix.m3u", "song.mp3\n");
  File(music / "empty.mp3", "");
  File(music / ".hidden.mp3", "abc");
  File(music / "notes.txt", "abc");
  File(music / "film.mpg", "abc");
  File(music / "station.qbx", "http://radio.invalid/");
  const std::u16string channel = u"\uFEFFChannel \u00C9ins";
  // The channel file is UTF-16 with a byte order mark, written as the raw bytes of the u16string;
  // its listed title comes from this content.
  File(music / "one.chn", std::string(reinterpret_cast<const char*>(channel.data()), channel.size() * 2));
  fs::create_directories(music / "Album.2007");
  ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0600), 0);
  SettingsBlock block;
  block.VideoThumbnail = 1;
  block.box.set_byte(bc::kAspectRatio, 2);

  // With the first argument 3, the list holds the folder, the playlist without its extension and
  // the song, and the pairs end with Thumbnails=On from the block's VideoThumbnail.
  ASSERT_EQ(PrepareDirectoryInfo(3, work_, music.string(), block, block.box, 1, 1), 1);
  CXML list = List();
  EXPECT_EQ(Pairs(list), (Names{"CurrentFolder=" + music.string(), "WorkFolder=" + work_, "Thumbnails=On"}));
  EXPECT_EQ(Titles(list), (Names{"1:Album.2007", "5:mix", "2:song"}));

  // With 4, the list holds the folder, the channel, and the .qbx station titled after its file
  // name.
  ASSERT_EQ(PrepareDirectoryInfo(4, work_, music.string(), SettingsBlock{}, block.box, 1, 1), 1);
  EXPECT_EQ(Titles(List()), (Names{"1:Album.2007", "6:Channel \u00C9ins", "6:Internet Radio: station"}));

  // With 1, the box's aspect ratio is the third pair, and an empty SettingsBlock gives
  // Thumbnails=Off.
  ASSERT_EQ(PrepareDirectoryInfo(1, work_, music.string(), SettingsBlock{}, block.box, 1, 1), 1);
  EXPECT_EQ(Pairs(List())[2], "AspectRatio=2");
  EXPECT_EQ(Pairs(List())[3], "Thumbnails=Off");

  // A playlist lists its entries in order, unsorted; a missing folder lists nothing.
  File(music / "order.m3u", "song.mp3\nmix.m3u\nfilm.mpg\n");  // any readable file is an entry
  ASSERT_EQ(PrepareDirectoryInfo(3, work_, (music / "order.m3u").string(), block, block.box, 1, 1), 1);
  EXPECT_EQ(Titles(List()), (Names{"2:song", "2:mix", "2:film"}));
  // A path that does not exist still returns 1, with an empty item list.
  ASSERT_EQ(PrepareDirectoryInfo(3, work_, (music / "gone").string(), block, block.box, 1, 1), 1);
  EXPECT_TRUE(List().items.empty());
}

TEST_F(WorkFolderTest, StartViews) {
  // With 2 and an empty path, the list is headed by "System Folders" and holds the user's folders
  // and the drives.
  ASSERT_EQ(PrepareDirectoryInfo(2, work_, "", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
  CXML list = List();
  EXPECT_EQ(Pairs(list)[0], "CurrentFolder=System Folders");
  auto has = [](const Names& titles, Names want) {
    for (const auto& w : want) {
      if (std::find(titles.begin(), titles.end(), w) == titles.end()) return false;
    }
    return true;
  };
  Names titles = Titles(list);
  EXPECT_TRUE(has(titles, {"1:Desktop", "1:My Videos", "1:Shared Documents", "1:/"}));
  EXPECT_FALSE(has(titles, {"1:My Documents"}));

  // The drives come from the mount table: real file systems only, never a pseudo one
  // nor a folder bound again inside its own drive (as "ip netns" binds /run/netns).
  const std::string disk = dir_.path().string() + "/disk", netns = dir_.path().string() + "/netns";
  fs::create_directories(disk);
  fs::create_directories(netns);
  const std::string mounts = dir_.path().string() + "/mountinfo";
  // The entries follow the /proc/self/mountinfo layout: id, parent, device, root within the file
  // system, mount point, options, then after the dash the file system type and source. The proc
  // and nsfs entries are pseudo file systems, and the fourth entry binds a folder of /dev/sda1
  // (root field not "/") again, so only "/" and disk count as drives.
  File(mounts, "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "2 1 0:3 / /proc rw - proc proc rw\n"
               "3 1 8:17 / " + disk + " rw - ext4 /dev/sdb1 rw\n"
               "4 1 8:1 " + netns + " " + netns + " rw - ext4 /dev/sda1 rw\n"
               "5 4 0:4 net:[4026532401] " + netns + "/box rw - nsfs nsfs rw\n");
  {
    // The mount table comes from QBX_MOUNTINFO only for this one call.
    testkit::ScopedEnv mount_table("QBX_MOUNTINFO", mounts);
    ASSERT_EQ(PrepareDirectoryInfo(2, work_, "", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
  }
  Names drives;
  // Drives are the items whose path and title are the same.
  for (const auto& item : List().items)
    if (!item.PATH.empty() && item.PATH == item.TITLE) drives.push_back(item.PATH);
  EXPECT_EQ(drives, (Names{"/", disk}));

  // A user's video folder that cannot be made: the documents instead.
  fs::remove_all(root_ + "/home/Videos");
  // A file where the Videos folder should be stops it from being made, and My Documents is listed
  // instead.
  File(root_ + "/home/Videos");
  ASSERT_EQ(PrepareDirectoryInfo(2, work_, "", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
  titles = Titles(List());
  EXPECT_TRUE(has(titles, {"1:Desktop", "1:My Documents", "1:Shared Documents", "1:/"}));
  EXPECT_FALSE(has(titles, {"1:My Videos"}));

  // Radio: the shared radio folder that holds the default stations.
  {
    // With this version value set, the shared radio folder is expected under the fake root's
    // Users/Public.
    testkit::ScopedEnv version("QBX_WINDOWS_VERSION", "6");
    ASSERT_EQ(PrepareDirectoryInfo(4, work_, "", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
    list = List();
  }
  bool found = false;
  for (const auto& item : list.items) found |= item.TITLE == "Shared Radio" && item.PATH == root_ + "/Users/Public/Shared Radio";
  EXPECT_TRUE(found);
}

TEST_F(WorkFolderTest, MusicLibraryListsFollowTheNavigationPath) {
  // A small music database of list documents in the default Temp/MusiDB, listed through a
  // navigation path.
  const std::string db = install_ + "/Users/Default/Temp/MusiDB";
  fs::create_directories(db);
  auto song = [](const char* path, const char* artist) {
    common::CXMLItem item;
    item.Kind = common::kKindMusic;
    item.PATH = path;
    item.TITLE = path;
    item.ARTIST = artist;
    return item;
  };
  auto folder = [](const char* path) {
    common::CXMLItem item;
    item.Kind = common::kKindFolder;
    item.PATH = path;
    item.TITLE = path;
    return item;
  };
  CXML artist;
  artist.AddPair("ItemName", "Abba");
  // The artist document names Abba and holds two songs, one by another artist, and two album
  // folders.
  artist.items = {song("/m/a.mp3", "Abba"), song("/m/q.mp3", "Queen"), folder("ALBUM_1.xml"), folder("ALBUM_2.xml")};
  ASSERT_EQ(artist.Save(db + "/ARTIST_1.xml"), 1);
  CXML album1, album2;
  // ALBUM_1 has a pair naming the artist document and ALBUM_2 has none, so only ALBUM_1 belongs on
  // this artist's path.
  album1.AddPair("ARTIST_1.xml", "1");
  ASSERT_EQ(album1.Save(db + "/ALBUM_1.xml"), 1);
  ASSERT_EQ(album2.Save(db + "/ALBUM_2.xml"), 1);

  ASSERT_EQ(PrepareDirectoryInfo(3, work_, "ARTISTS.xml/ARTIST_1.xml", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
  CXML list = List();
  std::string current;
  list.GetPair("CurrentFolder", &current);
  EXPECT_EQ(current, "ARTISTS.xml/ARTIST_1.xml");
  // Two items remain: ALBUM_1, its path prefixed with the navigation path, and then the Abba song.
  // The Queen song and ALBUM_2 are dropped.
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].PATH, "ARTISTS.xml/ARTIST_1.xml/ALBUM_1.xml");
  EXPECT_EQ(list.items[1].PATH, "/m/a.mp3");

  // MatchAll keeps every folder and song; other kinds go.
  artist.AddPair("MatchAll", "yes");
  artist.items.push_back(song("/m/v.mpg", "Abba"));
  artist.items.back().Kind = common::kKindVideo;
  ASSERT_EQ(artist.Save(db + "/ARTIST_1.xml"), 1);
  ASSERT_EQ(PrepareDirectoryInfo(3, work_, "ARTISTS.xml/ARTIST_1.xml", SettingsBlock{}, BoxConfig{}, 1, 1), 1);
  // Both songs and both folders remain, and the added video item goes.
  EXPECT_EQ(List().items.size(), 4u);

  // Components naming no field are not compared.
  EXPECT_EQ(MatchesNavigationPath(song("/m/q.mp3", "Queen"), "TOP.xml/DECADE_1.xml", db), 1);
  // A missing document has no navigation pairs.
  EXPECT_EQ(HasNavigationPairs(db + "/missing.xml", "TOP.xml"), 0);
}

TEST_F(WorkFolderTest, LanguageImages) {
  File(install_ + "/Image/English/a.png", "en-a");
  File(install_ + "/Image/English/b.png", "en-b");
  File(install_ + "/Image/GERMAN/a.png", "de-a");
  // Temp/Image is filled from Image/English and then from the language's own folder, whose files
  // win. FRENCH has no folder, so the English images are used and the list still names FRENCH.
  ASSERT_EQ(PrepareLanguageInfo(work_, "FRENCH"), 1);
  EXPECT_EQ(testkit::read_file(work_ + "/Temp/Image/a.png"), "en-a");
  CXML list;
  ASSERT_EQ(list.Load(work_ + "/Temp/tmplanguage.xml"), 1);
  EXPECT_EQ(Pairs(list), Names{"CurrentFolder=FRENCH"});

  ASSERT_EQ(PrepareLanguageInfo(work_, "GERMAN"), 1);
  // GERMAN replaces a.png only; b.png stays the English one.
  EXPECT_EQ(testkit::read_file(work_ + "/Temp/Image/a.png"), "de-a");
  EXPECT_EQ(testkit::read_file(work_ + "/Temp/Image/b.png"), "en-b");

  fs::remove(work_ + "/Temp/tmplanguage.xml");
  // The lower-case "english" gives the English images but writes no tmplanguage.xml.
  ASSERT_EQ(PrepareLanguageInfo(work_, "english"), 1);
  EXPECT_EQ(testkit::read_file(work_ + "/Temp/Image/a.png"), "en-a");
  EXPECT_FALSE(fs::exists(work_ + "/Temp/tmplanguage.xml"));

  File(work_ + "/Temp/Image.blocked");
  // A file standing where the work folder should be makes the call return 0.
  EXPECT_EQ(PrepareLanguageInfo(work_ + "/Temp/Image.blocked", "GERMAN"), 0);
}

// A FIFO in place of the settings document is neither waited on nor written through.
TEST_F(WorkFolderTest, ConfigurationSetFifoIsNotRead) {
  SettingsBlock block, missing;
  // Loading from a missing path gives the reference block, which still takes the registry's
  // subtitle mode.
  LoadConfigurationSet(work_ + "/Temp/missing.xml", missing);
  int saved = -1;
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(settings_, [&] {
    LoadConfigurationSet(settings_, block);
    saved = SaveConfigurationSet(settings_, block, 1);
  }));
  // The save returns 0, as it does for an unreadable document.
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(block == missing);  // as when there is no file
}

}  // namespace
}  // namespace qbx::uiengine
