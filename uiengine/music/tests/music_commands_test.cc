/*
 * Tests MusicCommands, the colon-separated text commands that edit the music library folder, and
 * the engine's sorting and playlist playback, each against a fresh temporary tree. The first
 * fixture builds a library folder under the shared user folder and a per-user work folder, and
 * points QBX_ROOT and TMPDIR into the temporary directory. Its helpers write and read lists
 * through CXML so each test can check the files a command leaves behind. The second fixture copies
 * the stock ConfigurationSet.xml into the work folder and hands fake host window and view objects
 * to CQuorvaleDLLMain::Initialize. A subclass of the engine records the state commands it would
 * send instead of sending them.
 */
#include "uiengine/music/music_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>

#include "common/musiclib/tests/song_fixture.h"
#include "common/musiclib/xml_map.h"
#include "common/xml/xml.h"
#include "testkit/fake_browser.h"
#include "testkit/scoped_env.h"
#include "uiengine/settings/configuration_set.h"
#include "uiengine/quorvale_dll_main.h"
#include "testkit/temp_dir.h"

namespace qbx::uiengine {
namespace {

namespace fs = std::filesystem;
using common::CXML;

// Each test gets its own temporary tree, so no list survives from one test to the next.
class MusicCommandsTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so m_ and work_ already hold their paths here,
  // but commands_ has already been built before these folders exist.
  MusicCommandsTest() {
    fs::create_directories(m_);
    fs::create_directories(work_ + "/Temp");
  }

  // Turns a bare list name into its path in the library folder.
  std::string M(const std::string& name) const { return m_ + "/" + name; }
  // A list holding these items (kind:path), saved into the library folder.
  void MakeList(const std::string& name, const std::vector<std::pair<int, std::string>>& items = {}) {
    // A failed ASSERT inside this void helper returns only from the helper, not from the calling
    // test.
    CXML list;
    std::int64_t zero = 0;
    // Every item gets the title "t" and zero for both size and time.
    for (const auto& [kind, path] : items) list.AddFile(kind, path, 0, "t", &zero, &zero);
    ASSERT_EQ(list.Save(M(name)), 1);
  }
  CXML Load(const std::string& name) const {
    CXML list;
    // EXPECT rather than ASSERT: a list that fails to load gives an empty CXML and the test goes
    // on, with the name shown in the failure.
    EXPECT_EQ(list.Load(M(name)), 1) << name;
    return list;
  }
  // Writes a tagged song under songs/ in the temporary tree, with the file name as its title tag,
  // and returns its full path.
  std::string Song(const std::string& name) {
    std::string path = (dir_.path() / "songs" / name).string();
    fs::create_directories(dir_.path() / "songs");
    common::test::Tags tags{name, "Artist", "Album", "Rock"};
    common::test::make_song(path, &tags);
    return path;
  }

  // Declared first because every later member derives its path from it.
  testkit::TempDir dir_;
  // QBX_ROOT points into the temporary tree for as long as the fixture lives.
  testkit::ScopedEnv root_{"QBX_ROOT", (dir_.path() / "root").string()};
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};  // the favourites' lock
  std::string shared_ = (dir_.path() / "Users/Default").string();
  // The library folder that every list name in these tests is resolved against.
  std::string m_ = shared_ + "/Temp/MusiDB";
  std::string work_ = (dir_.path() / "Users/00-0A-0B-FF-10-01").string();
  // Declared last so that all three folder strings are already set when it is constructed.
  MusicCommands commands_{MusicFolders{m_, shared_, work_}};
};

// Handle returns the callback's result only for a well-formed PLAYLIST_XMLFILE; every other text
// gives 0 and the callback is not run.
TEST_F(MusicCommandsTest, DispatcherMatchesExactNamesBeforeTheFirstColon) {
  std::vector<std::pair<std::string, std::string>> played;
  auto play = [&](const std::string& folder, const std::string& file) {
    played.emplace_back(folder, file);
    // 7 differs from both 0 and 1, so a match proves the callback's return value is passed
    // straight through.
    return 7;
  };
  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"newcustomplaylist_music:", 0},   // case matters
      {"NEWCUSTOMPLAYLIST_MUSIC", 0},    // no colon
      {"NO_SUCH_COMMAND:x", 0},
      {"", 0},
      {"PLAYLIST_XMLFILE:..", 0},
      {"PLAYLIST_XMLFILE:", 0},
      {"PLAYLIST_XMLFILE:../../etc/ALBUM_S00001.XML", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(commands_.Handle(c.text, play), c.result) << c.text;
  // The lower-case command must not have created a playlist.
  EXPECT_FALSE(fs::exists(M("PLAYLIST_CUS001.XML")));
  // The name never leaves the library folder.
  ASSERT_EQ(played.size(), 1u);
  // The callback receives the library folder and the plain file name with the "../../etc/" part
  // removed.
  EXPECT_EQ(played[0], std::make_pair(m_, std::string("ALBUM_S00001.XML")));
}

// CUS001 and CUS003 exist, so the first free number is 2.
TEST_F(MusicCommandsTest, NewPlaylistTakesTheFirstFreeNumberAndIsListed) {
  MakeList("PLAYLIST_CUS001.XML");
  MakeList("PLAYLIST_CUS003.XML");
  // No play callback is needed for commands that do not play anything.
  ASSERT_EQ(commands_.Handle("NEWCUSTOMPLAYLIST_MUSIC:", {}), 1);
  ASSERT_TRUE(fs::exists(M("PLAYLIST_CUS002.XML")));
  CXML index = Load("PLAYLIST.XML");
  ASSERT_EQ(index.items.size(), 1u);
  EXPECT_EQ(index.items[0].Kind, common::kKindFolder);
  EXPECT_EQ(index.items[0].PATH, "PLAYLIST_CUS002.XML");
  EXPECT_EQ(index.items[0].TITLE, "My PlayList 2");
  // The map file pairs the list's name without its extension with the same title that appears in
  // the index.
  common::CXMLMap map;
  ASSERT_EQ(map.Load(M("map_map.xml")), 1);
  std::string title;
  EXPECT_EQ(map.Lookup("PLAYLIST_CUS002", title), 1);
  EXPECT_EQ(title, "My PlayList 2");

  // A name that is taken by anything, even a dangling link, is not written through.
  fs::create_symlink(dir_.path() / "nowhere", M("PLAYLIST_CUS004.XML"));
  ASSERT_EQ(commands_.NewCustomPlaylist(), 1);
  // 001 to 003 are now files and 004 is the link, so the next list is 005.
  EXPECT_TRUE(fs::exists(M("PLAYLIST_CUS005.XML")));
  // Nothing was created at the link's target.
  EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
  EXPECT_EQ(Load("PLAYLIST.XML").items.size(), 2u);
}

// Each refused delete still returns 1, but it must leave its file in place and the index byte for
// byte unchanged.
TEST_F(MusicCommandsTest, OnlyTheUsersOwnPlaylistsCanBeDeleted) {
  for (const char* name : {"PLAYLIST_RECENT.XML", "SONG.XML", "map_map.xml", "PLAYLIST_CUS001.XML", "ARTIST_S00001.XML"}) {
    MakeList(name);
  }
  // The index lists one user playlist and one system list.
  MakeList("PLAYLIST.XML", {{common::kKindFolder, "PLAYLIST_CUS001.XML"}, {common::kKindFolder, "PLAYLIST_RECENT.XML"}});
  std::string before = testkit::read_file(M("PLAYLIST.XML"));
  for (const char* item : {"PLAYLIST_RECENT.XML", "/x/SONG.XML", "map_map.xml", "ARTIST_S00001.XML", "..", "PLAYLIST_CUSx.XML"}) {
    EXPECT_EQ(commands_.Handle(std::string("DELCUSTOMPLAYLIST_MUSIC:PLAYLIST.XML:") + item, {}), 1);
    // Items whose plain name is empty, such as "..", and the CUSx name, which was never made, have
    // no file to check.
    std::string name = PlainFileName(item);
    if (!name.empty() && name != "PLAYLIST_CUSx.XML") {
      EXPECT_TRUE(fs::exists(M(name))) << item;
    }
  }
  EXPECT_EQ(testkit::read_file(M("PLAYLIST.XML")), before);

  // The index name and the item are both cut to plain names, so this deletes CUS001 from the
  // library folder and drops it from the index, leaving only RECENT.
  ASSERT_EQ(commands_.Handle("DELCUSTOMPLAYLIST_MUSIC:../PLAYLIST.XML:/any/where/PLAYLIST_CUS001.XML", {}), 1);
  EXPECT_FALSE(fs::exists(M("PLAYLIST_CUS001.XML")));
  CXML index = Load("PLAYLIST.XML");
  ASSERT_EQ(index.items.size(), 1u);
  EXPECT_EQ(index.items[0].PATH, "PLAYLIST_RECENT.XML");
}

// After ACTIVE_PLAYLIST, the name PLAYLIST_ACTIVE.XML in song commands means the chosen list;
// after ClearActivePlaylist it means nothing.
TEST_F(MusicCommandsTest, ActivePlaylistStandsInForItsNameUntilCleared) {
  MakeList("PLAYLIST_CUS002.XML");
  // The real PLAYLIST_ACTIVE.XML lets the test prove that the file of that name is never written.
  MakeList("PLAYLIST_ACTIVE.XML");  // a real file of that name is never the target
  std::string song = Song("a.mp3");
  // The middle field is ignored, and only the plain name of the last field becomes the active
  // list.
  ASSERT_EQ(commands_.Handle("ACTIVE_PLAYLIST:ignored:/some/where/PLAYLIST_CUS002.XML", {}), 1);
  EXPECT_EQ(commands_.ActivePlaylist(), "PLAYLIST_CUS002.XML");
  ASSERT_EQ(commands_.Handle("ADDLIST_SONG:PLAYLIST_ACTIVE.XML:" + song, {}), 1);
  ASSERT_EQ(commands_.Handle("ADDLIST_SONG:PLAYLIST_ACTIVE.XML:" + song, {}), 1);
  CXML list = Load("PLAYLIST_CUS002.XML");
  // Adding the same song twice keeps both copies.
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].Kind, common::kKindMusic);
  EXPECT_EQ(list.items[0].PATH, song);
  EXPECT_TRUE(Load("PLAYLIST_ACTIVE.XML").items.empty());

  ASSERT_EQ(commands_.Handle("DELLIST_SONG:PLAYLIST_ACTIVE.XML:" + song, {}), 1);
  // DELLIST_SONG removes only one of the two copies.
  EXPECT_EQ(Load("PLAYLIST_CUS002.XML").items.size(), 1u);

  commands_.ClearActivePlaylist();
  std::string before = testkit::read_file(M("PLAYLIST_CUS002.XML"));
  // With no active list set, the add still reports 1 but changes nothing.
  EXPECT_EQ(commands_.Handle("ADDLIST_SONG:PLAYLIST_ACTIVE.XML:" + song, {}), 1);
  // A list that is not there is not made.
  EXPECT_EQ(commands_.Handle("ADDLIST_SONG:PLAYLIST_CUS009.XML:" + song, {}), 1);
  EXPECT_EQ(testkit::read_file(M("PLAYLIST_CUS002.XML")), before);
  EXPECT_TRUE(Load("PLAYLIST_ACTIVE.XML").items.empty());
  EXPECT_FALSE(fs::exists(M("PLAYLIST_CUS009.XML")));
}

// FileAdd and FileRemove take "list:song" without a command word, and list names are reduced to
// plain names inside the library folder.
TEST_F(MusicCommandsTest, FileAddAndRemoveKeepToTheLibraryFolder) {
  MakeList("PLAYLIST_CUS001.XML");
  std::string song = Song("a.mp3");
  // 300 characters plus the leading slash make a path longer than the commands accept.
  std::string too_long(300, 'x');
  struct Case {
    bool add;
    std::string text;
    int result;
    std::size_t items_after;
  } cases[] = {
      {true, "PLAYLIST_CUS001.XML:" + song, 1, 1},
      {true, "../../PLAYLIST_CUS001.XML:" + song, 1, 2},  // the plain name is used
      {true, "PLAYLIST_CUS001.XML" + song, 0, 2},         // no colon
      {true, "..:" + song, 0, 2},
      {true, "PLAYLIST_CUS007.XML:" + song, 0, 2},        // no such list
      {true, "PLAYLIST_CUS001.XML:/" + too_long, 0, 2},
      {false, "PLAYLIST_CUS001.XML:/not/there.mp3", 0, 2},
      {false, "PLAYLIST_CUS001.XML:" + song, 1, 1},
  };
  for (const Case& c : cases) {
    // The cases run in order on one list, so each item count builds on the case before it.
    EXPECT_EQ(c.add ? commands_.FileAdd(c.text) : commands_.FileRemove(c.text), c.result) << c.text;
    EXPECT_EQ(Load("PLAYLIST_CUS001.XML").items.size(), c.items_after) << c.text;
  }
  // No list was written higher up the Users folder by following the "../../" prefix.
  EXPECT_FALSE(fs::exists(dir_.path() / "Users/PLAYLIST_CUS001.XML"));
}

// What one command sequence leaves in SONG.XML and the three system lists.
struct StatsCase {
  // Also used as the SCOPED_TRACE label.
  const char* name;
  bool favorites_list;  // PLAYLIST_FAVORITES.XML exists at the start
  bool song_listed;     // the song is in SONG.XML at the start
  std::vector<std::string> commands;  // "%s" is the song
  std::string counts, rating;          // in SONG.XML; "-" when SONG.XML is left as it was
  int in_most25, in_recent, in_favorites;  // the song's items; -1: the file is missing
};

// Rating asks for a favourites list. "add.xml" and "ADD.XML" both count as ADD, so two adds give
// rating 2. DEL brings the rating down to 0 and takes the song off the list, and MID changes
// nothing.
TEST_F(MusicCommandsTest, PlayAndRateUpdateTheSongAndTheSystemLists) {
  const StatsCase cases[] = {
      {"play twice", false, true, {"PLAY_SONG:x:%s", "PLAY_SONG:x:%s"}, "2", "", 1, 1, -1},
      {"play an unknown song", false, false, {"PLAY_SONG:x:%s"}, "1", "", 1, 1, -1},
      {"rate without a favourites list", false, true, {"RATE_SONG:ADD.XML:%s"}, "-", "", -1, -1, -1},
      {"rate up", true, true, {"RATE_SONG:add.xml:%s", "RATE_SONG:ADD.XML:%s"}, "", "2", -1, -1, 1},
      {"rate down to nothing", true, true, {"RATE_SONG:ADD.XML:%s", "RATE_SONG:DEL.XML:%s"}, "", "0", -1, -1, 0},
      {"rate with an unknown list", true, true, {"RATE_SONG:MID.XML:%s"}, "-", "", -1, -1, 0},
      {"play then rate", true, true, {"PLAY_SONG:x:%s", "RATE_SONG:ADD.XML:%s"}, "1", "1", 1, 1, 1},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty library folder; the songs live outside it and are simply
    // rewritten.
    fs::remove_all(m_);
    fs::create_directories(m_);
    std::string song = Song("a.mp3");
    std::string other = Song("b.mp3");
    if (c.song_listed) {
      MakeList("SONG.XML", {{common::kKindMusic, other}});
      CXML songs = Load("SONG.XML");
      // The song is appended as a bare entry, with no title, size or time, after the other song.
      songs.AddFile(common::kKindMusic, song, 0, nullptr, nullptr, nullptr);
      ASSERT_EQ(songs.Save(M("SONG.XML")), 1);
    }
    if (c.favorites_list) MakeList("PLAYLIST_FAVORITES.XML", {{common::kKindMusic, other}});
    // Kept so that cases marked "-" can check SONG.XML is byte for byte as it was.
    std::string song_bytes = c.song_listed ? testkit::read_file(M("SONG.XML")) : "";
    for (const std::string& command : c.commands) {
      // Works because "%s" ends every command: "PLAY_SONG:x:%s" becomes "PLAY_SONG:x:" followed by
      // the song's path.
      std::string text = command.substr(0, command.find("%s")) + song;
      EXPECT_EQ(commands_.Handle(text, {}), 1);
    }
    if (std::string(c.counts) == "-") {
      if (c.song_listed) {
        EXPECT_EQ(testkit::read_file(M("SONG.XML")), song_bytes);
      }
    } else {
      CXML songs = Load("SONG.XML");
      int found = 0;
      for (const auto& item : songs.items) {
        if (item.PATH != song) continue;
        ++found;
        EXPECT_EQ(item.PLAYCOUNTS, c.counts);
        EXPECT_EQ(item.FAVORITES, c.rating);
      }
      // The song must have exactly one entry, so playing or rating never adds a second.
      EXPECT_EQ(found, 1);
    }
    auto count = [&](const char* name) {
      // -1 tells a list that was never made apart from one made without the song.
      if (!fs::exists(M(name))) return -1;
      int n = 0;
      for (const auto& item : Load(name).items) n += item.PATH == song;
      return n;
    };
    EXPECT_EQ(count("PLAYLIST_MOST25.XML"), c.in_most25);
    EXPECT_EQ(count("PLAYLIST_RECENT.XML"), c.in_recent);
    EXPECT_EQ(count("PLAYLIST_FAVORITES.XML"), c.in_favorites);
    if (c.favorites_list) {
      // The entry that was already in the favourites list stays first.
      EXPECT_EQ(Load("PLAYLIST_FAVORITES.XML").items.front().PATH, other);
    }
  }
}

// An unreadable SONG.XML stops the whole play: the file is left alone and neither system list is
// made, though the command still returns 1.
TEST_F(MusicCommandsTest, BrokenListsAreLeftAsTheyAre) {
  std::string song = Song("a.mp3");
  testkit::write_file(M("SONG.XML"), "<Root><MUSIC>");
  ASSERT_EQ(commands_.Handle("PLAY_SONG:x:" + song, {}), 1);
  EXPECT_EQ(testkit::read_file(M("SONG.XML")), "<Root><MUSIC>");
  EXPECT_FALSE(fs::exists(M("PLAYLIST_MOST25.XML")));
  EXPECT_FALSE(fs::exists(M("PLAYLIST_RECENT.XML")));

  // A system list that does not load is not replaced; the others go on.
  fs::remove(M("SONG.XML"));
  testkit::write_file(M("PLAYLIST_RECENT.XML"), "not a list");
  ASSERT_EQ(commands_.Handle("PLAY_SONG:x:" + song, {}), 1);
  EXPECT_EQ(testkit::read_file(M("PLAYLIST_RECENT.XML")), "not a list");
  // With SONG.XML gone, the most-played list is still made with the one song.
  EXPECT_EQ(Load("PLAYLIST_MOST25.XML").items.size(), 1u);
}

TEST_F(MusicCommandsTest, MostPlayedKeepsTheFirst25) {
  std::string song = Song("a.mp3");
  CXML most;
  // The play counts run upwards from 2 to 26, so the highest count starts at the back of the list.
  for (int i = 0; i < 25; ++i) {
    common::CXMLItem item;
    item.Kind = common::kKindMusic;
    item.PATH = "/old/" + std::to_string(i) + ".mp3";
    item.SONG = "s";
    item.PLAYCOUNTS = std::to_string(i + 2);
    most.items.push_back(item);
  }
  ASSERT_EQ(most.Save(M("PLAYLIST_MOST25.XML")), 1);
  ASSERT_EQ(commands_.Handle("PLAY_SONG:x:" + song, {}), 1);
  CXML after = Load("PLAYLIST_MOST25.XML");
  ASSERT_EQ(after.items.size(), 25u);
  // The list is re-sorted with the highest count first, so "26" moves from the back to the front.
  EXPECT_EQ(after.items.front().PLAYCOUNTS, "26");
  for (const auto& item : after.items) EXPECT_NE(item.PATH, song);  // played once: the least
}

// Two forked processes, each with its own MusicCommands, play the same song 40 times; the shared
// lock under TMPDIR must keep all 80 plays.
TEST_F(MusicCommandsTest, TwoProcessesPlayingLoseNoCount) {
  std::string song = Song("a.mp3");
  constexpr int kPlays = 40;
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    // Checked in the parent; a failed fork returns -1.
    ASSERT_GE(child, 0);
    if (child == 0) {
      MusicCommands own{MusicFolders{m_, shared_, work_}};
      // _exit then ends the child at once, so it neither forks again in this loop nor runs the
      // fixture's destructors and the rest of the test run.
      for (int i = 0; i < kPlays; ++i) own.PlaySong("x:" + song);
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Each child must have exited normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CXML songs = Load("SONG.XML");
  ASSERT_EQ(songs.items.size(), 1u);
  // Both SONG.XML and the top of the most-played list must show 2 * 40 = 80.
  EXPECT_EQ(songs.items[0].PLAYCOUNTS, std::to_string(2 * kPlays));
  EXPECT_EQ(Load("PLAYLIST_MOST25.XML").items.at(0).PLAYCOUNTS, std::to_string(2 * kPlays));
}

// Adding a folder favourite scans it, including subfolders, into album lists; removing the
// favourite deletes them.
TEST_F(MusicCommandsTest, MusicFavouriteFillsAndEmptiesTheLibrary) {
  fs::path folder = dir_.path() / "music";
  fs::create_directories(folder / "disc");
  for (const char* name : {"one.mp3", "disc/two.mp3"}) {
    common::test::Tags tags{name, "Band", "First Album", "Jazz"};
    common::test::make_song((folder / name).string(), &tags);
  }
  fs::create_directories(shared_ + "/Temp");
  CXML favorites;
  // An empty favourites file in the shared folder's Temp, which "../musi_favs.xml" reaches from
  // the library folder.
  ASSERT_EQ(favorites.Save(shared_ + "/Temp/musi_favs.xml"), 1);
  // The add must create the library folder itself.
  fs::remove_all(m_);  // made by the command

  // Text from the "?" onwards is dropped from the stored path.
  ASSERT_EQ(commands_.FavoritesAdd(3, folder.string() + "?ignored"), 1);
  EXPECT_EQ(Load("../musi_favs.xml").items.at(0).PATH, folder.string());
  std::vector<std::string> albums;
  for (const auto& entry : fs::directory_iterator(m_)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("ALBUM_", 0) == 0) albums.push_back(name);
  }
  ASSERT_EQ(albums.size(), 1u);
  // Both songs share one album tag, so one ALBUM_ list holds the top-level song and the song in
  // the subfolder.
  EXPECT_EQ(Load(albums[0]).items.size(), 2u);

  // Removal needs the exact stored path; a trailing slash does not match.
  EXPECT_EQ(commands_.FavoritesRemove(3, folder.string() + "/"), 0);  // not the listed path
  ASSERT_EQ(commands_.FavoritesRemove(3, folder.string()), 1);
  EXPECT_TRUE(Load("../musi_favs.xml").items.empty());
  EXPECT_FALSE(fs::exists(M(albums[0])));
  // Kind 9 is refused, as is a path that is too long.
  EXPECT_EQ(commands_.FavoritesAdd(9, folder.string()), 0);
  EXPECT_EQ(commands_.FavoritesAdd(1, "/" + std::string(300, 'x')), 0);
}

// SaveStateInfo writes tmpstateinfo.xml in the work folder's Temp, with no items and the folder as
// the CurrentFolder pair.
TEST_F(MusicCommandsTest, StateInfoHoldsTheFolder) {
  ASSERT_EQ(commands_.SaveStateInfo("/media/music"), 1);
  CXML state;
  ASSERT_EQ(state.Load(work_ + "/Temp/tmpstateinfo.xml"), 1);
  EXPECT_TRUE(state.items.empty());
  std::string folder;
  ASSERT_EQ(state.GetPair("CurrentFolder", &folder), 1);
  EXPECT_EQ(folder, "/media/music");
}

class EngineMusicTest : public ::testing::Test {
 protected:
  // The engine reads its settings from this copy of the stock ConfigurationSet.xml, and StoredCode
  // reads the saved sort code back from it.
  EngineMusicTest() {
    fs::create_directories(work_ + "/Temp");
    fs::copy_file(QBX_SOURCE_DIR "/uiengine/Users/Default/Temp/ConfigurationSet.xml",
                  work_ + "/Temp/ConfigurationSet.xml");
  }
  // The fake window and view are created with new and given back with Release, not delete.
  ~EngineMusicTest() override {
    window_->Release();
    view_->Release();
  }
  // Returns the item titles in list order, followed by the SortType and SortOrder values, so the
  // last two entries are the sort kind and its direction.
  std::vector<std::string> Titles() {
    CXML list;
    EXPECT_EQ(list.Load(work_ + "/Temp/tmpitem_list.xml"), 1);
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.TITLE);
    for (const char* name : {"SortType", "SortOrder"}) {
      std::string value;
      list.GetPair(name, &value);
      out.push_back(value);
    }
    return out;
  }
  // Reads back the SortCode that XMLSort saved in the configuration.
  int StoredCode() {
    SettingsBlock block;
    LoadConfigurationSet(work_ + "/Temp/ConfigurationSet.xml", block);
    return block.SortCode;
  }

  testkit::TempDir dir_;
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_.path() / "atoms").string()};
  testkit::ScopedEnv root_{"QBX_ROOT", (dir_.path() / "root").string()};
  testkit::ScopedEnv registry_{"QBX_REGISTRY", (dir_.path() / "registry").string()};
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};
  std::string work_ = (dir_.path() / "Users/00-0A-0B-FF-10-01").string();
  browser::fake::HostWindow* window_ = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  browser::fake::View* view_ = new browser::fake::View;
};

// The expected codes are ten times the kind plus five when ascending, capped at 30. Kind 1 stores
// 15 ascending and 10 descending, and kind 4 would give 45 or 40 but stores 30.
TEST_F(EngineMusicTest, SortFlipsTheDirectionOfTheSameKindAndStoresTheCappedCode) {
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_, 0), 1);
  // With no tmpitem_list.xml yet, there is nothing to sort.
  EXPECT_EQ(engine.XMLSort(1), 0);  // no item list yet
  CXML list;
  std::int64_t size = 0;
  // Titles b, c and a get the times 3, 1 and 2.
  for (auto [title, time] : {std::pair{"b", 3}, {"c", 1}, {"a", 2}}) {
    std::int64_t file_time = time;
    list.AddFile(common::kKindMusic, std::string("/m/") + title, 0, title, &size, &file_time);
  }
  list.AddPair("SortType", "DATE");
  ASSERT_EQ(list.Save(work_ + "/Temp/tmpitem_list.xml"), 1);

  ASSERT_EQ(engine.XMLSort(2), 1);
  EXPECT_EQ(StoredCode(), 25);
  // Changing to a new kind starts ascending, and sorting again by the same kind flips the
  // direction.
  ASSERT_EQ(engine.XMLSort(1), 1);
  EXPECT_EQ(StoredCode(), 15);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c", "NAME", "ASC"}));
  ASSERT_EQ(engine.XMLSort(1), 1);
  EXPECT_EQ(StoredCode(), 10);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"c", "b", "a", "NAME", "DESC"}));
  ASSERT_EQ(engine.XMLSort(4), 1);
  EXPECT_EQ(StoredCode(), 30);
  EXPECT_EQ(Titles().back(), "ASC");
  ASSERT_EQ(engine.XMLSort(4), 1);
  EXPECT_EQ(StoredCode(), 30);
  // Kind 4 is outside the list's sort keys, so it is shown as "Shuffle" and still flips between
  // ASC and DESC.
  EXPECT_EQ(Titles()[3], "Shuffle");
  EXPECT_EQ(Titles().back(), "DESC");
  engine.Release();
}

// A kind outside the list's keys sorts only folders to the front, is shown as "Shuffle" and
// is stored like any other, capped at 30 (and never overflowing).
TEST_F(EngineMusicTest, SortWithAKindOutsideTheKeysStillSortsAndStoresItsCode) {
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_, 0), 1);
  CXML list;
  std::int64_t size = 0, file_time = 1;
  list.AddFile(common::kKindMusic, "/m/b", 0, "b", &size, &file_time);
  list.AddFile(common::kKindFolder, "/m/z", 0, "z", &size, &file_time);
  list.AddFile(common::kKindMusic, "/m/a", 0, "a", &size, &file_time);
  ASSERT_EQ(list.Save(work_ + "/Temp/tmpitem_list.xml"), 1);
  // No SortType is saved, so kind 2 starts ascending; "b" and "a" tie on time 1.
  ASSERT_EQ(engine.XMLSort(2), 1);  // a known start: date, ascending; "b" and "a" tie

  const struct {
    int kind;
    int code;
    const char* order;
  } steps[] = {
      {0, 5, "ASC"},   {0, 0, "DESC"},  {7, 30, "ASC"}, {7, 30, "DESC"}, {-1, -5, "ASC"}, {-1, -10, "DESC"},
      {INT_MAX, 30, "ASC"}, {INT_MIN, INT_MIN, "ASC"}, {INT_MIN, INT_MIN, "DESC"}, {2, 25, "ASC"},
  };
  std::vector<std::string> before = Titles();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.kind);
    ASSERT_EQ(engine.XMLSort(s.kind), 1);
    // INT_MIN stores INT_MIN in both directions, where ten times the kind would overflow, and
    // INT_MAX is capped at 30 like 7.
    EXPECT_EQ(StoredCode(), s.code);
    const std::vector<std::string> shown = Titles();
    ASSERT_EQ(shown.size(), 5u);
    // The folder "z" comes first whatever the kind.
    EXPECT_EQ(shown[0], "z");
    if (s.kind != 2) {  // only the folder moves
      // For every kind but 2, the two songs keep the order they had after the step before.
      EXPECT_EQ(std::vector(shown.begin() + 1, shown.begin() + 3), std::vector(before.begin() + 1, before.begin() + 3));
    }
    before = shown;
    EXPECT_EQ(shown[3], s.kind == 2 ? "DATE" : "Shuffle");
    EXPECT_EQ(shown[4], s.order);
  }
  engine.Release();
}

// Records what the state machine sends to the box.
class RecordingEngine : public CQuorvaleDLLMain {
 public:
  std::vector<std::string> sent;
  int SendStateCommand(const StateCommand& command) override {
    sent.push_back(command.path);
    return 1;
  }
};

// The album lists a missing song first, so the one command sent must name the first song that
// exists.
TEST_F(EngineMusicTest, PlaylistFileQueuesTheFirstSongThatCanBeOpened) {
  RecordingEngine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_, 0), 1);
  std::string m = (dir_.path() / "Users/Default/Temp/MusiDB").string();
  fs::create_directories(m);
  std::string first = (dir_.path() / "first.mp3").string(), second = (dir_.path() / "second.mp3").string();
  testkit::write_file(first, "x");
  testkit::write_file(second, "x");
  CXML album;
  std::int64_t zero = 0;
  for (const std::string& path : {(dir_.path() / "gone.mp3").string(), first, second}) {
    album.AddFile(common::kKindMusic, path, 0, "t", &zero, &zero);
  }
  ASSERT_EQ(album.Save(m + "/ALBUM_S00001.XML"), 1);

  // A list that is not in the library folder queues nothing and returns 0.
  EXPECT_EQ(engine.XMLHandle("PLAYLIST_XMLFILE:NO_SUCH.XML"), 0);
  // The "../../" prefix is dropped and the album is found in the library folder under the
  // temporary tree.
  ASSERT_EQ(engine.XMLHandle("PLAYLIST_XMLFILE:../../ALBUM_S00001.XML"), 1);
  ASSERT_EQ(engine.sent.size(), 1u);
  EXPECT_EQ(engine.sent[0], first);
  engine.Release();
}

}  // namespace
}  // namespace qbx::uiengine
