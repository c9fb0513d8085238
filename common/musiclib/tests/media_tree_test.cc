/*
 * Tests the music library end to end through temporary folders, comparing the lists and the name
 * map it saves with what the songs' tags and the favourites call for. The cases cover a rebuild
 * from favourite folders, adding songs to a loaded library, the order rules run in, and holding
 * the favourites lock. The two-process cases start this same test program again, running only a
 * disabled child test that reads its job from an environment variable. That child adds songs to a
 * shared library, or keeps saving until it is killed, while the parent checks that every saved
 * file still parses.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/musiclib/media_tree.h"
#include "common/musiclib/tests/song_fixture.h"
#include "common/musiclib/xml_map.h"
#include "common/xml/xml.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

// The child gets a copy of this environment with its job appended.
extern char** environ;

namespace qbx::common {
namespace {

namespace fs = std::filesystem;
using test::make_song;
using test::tagged_mp3;
using test::Tags;
using testkit::read_file;
using testkit::write_file;

// The child is a disabled test that the parent runs by name. Set in it: "<library>|<songs folder>|<mode>".
constexpr const char* kChildEnv = "QBX_MUSICLIB_CHILD";

// Writes a favourites file with one folder item per path and returns its path for Rebuild.
std::string favorites_file(const fs::path& path, const std::vector<std::string>& folders) {
  CXML favorites;
  for (const std::string& f : folders) favorites.AddFile(kKindFolder, f, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(favorites.Save(path.string()), 1);
  return path.string();
}

CXML load(const fs::path& path) {
  CXML list;
  // On failure the test is marked failed and the empty list is returned, so the checks that follow
  // still run.
  EXPECT_EQ(list.Load(path.string()), 1) << path;
  return list;
}

std::vector<std::string> titles(const CXML& list) {
  std::vector<std::string> out;
  for (const CXMLItem& i : list.items) out.push_back(i.TITLE);
  return out;
}

// The saved map, as a fresh reader sees it.
std::map<std::string, std::string, std::less<>> saved_map(const fs::path& lib) {
  CXMLMap map;
  EXPECT_EQ(map.Load((lib / "map_map.xml").string()), 1);
  return map.entries();
}

std::string list_of(const std::map<std::string, std::string, std::less<>>& map, const std::string& prefix,
                    const std::string& value) {
  // With the saved map giving "Abbey Road" the id S12345 and the prefix "ALBUM", this is
  // "ALBUM_S12345.XML". A value with no id gives a name that matches no file, so the load that
  // follows fails and prints which value lacked an id.
  auto it = map.find(value);
  return it == map.end() ? "(no id for " + value + ")" : prefix + "_" + it->second + ".XML";
}

std::vector<fs::path> xml_files(const fs::path& lib) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(lib)) {
    std::string ext = e.path().extension().string();
    // Both letter cases are taken, since the lists are written as .XML and the map and favourites
    // as .xml.
    if (ext == ".XML" || ext == ".xml") out.push_back(e.path());
  }
  return out;
}

class MediaTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library folder sits inside the temporary folder, beside the song folders.
    lib_ = dir_.path() / "MusiDB";
    fs::create_directories(lib_);
  }
  testkit::TempDir dir_;
  // Named locks live under TMPDIR: a private one keeps other test programs that take the
  // favourites lock at the same time out of the lock checks.
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.str()};
  fs::path lib_;
};

TEST_F(MediaTreeTest, RebuildFilesTheFavouriteFolders) {
  fs::path a = dir_.path() / "A", b = dir_.path() / "B", d = a / "D";
  // A holds a tagged song, an untagged one, a hidden one, a pipe named like an MP3, and the
  // subfolder D. D holds a WMA and a link back to A, which would loop a scan that followed it
  // twice.
  fs::create_directories(d);
  fs::create_directories(b);
  const Tags abbey1{"Come Together", "The Beatles", "Abbey Road", "Rock"};
  const Tags abbey2{"Something", "The Beatles", "Abbey Road", "Rock"};
  const Tags zed{"Zed", "Zed Band", "Zed Album", "Ambient"};
  make_song((a / "x.mp3").string(), &abbey1);
  make_song((b / "w.mp3").string(), &abbey2);
  make_song((a / "u.mp3").string(), nullptr);
  make_song((a / ".y.mp3").string(), &zed);
  make_song((d / "z.WMA").string(), &zed);
  ASSERT_EQ(::mkfifo((a / "f.mp3").c_str(), 0600), 0);
  fs::create_directory_symlink(a, d / "back");
  std::string favorites = favorites_file(dir_.path() / "musi_favs.xml", {a.string(), b.string()});

  MediaTree tree;
  ASSERT_EQ(tree.Rebuild(lib_.string(), favorites), 1);
  // After Rebuild has saved, the tree holds no nodes.
  EXPECT_EQ(tree.NodeCount(), 0u);

  // The saved favourites gain the PLAYLIST folder first; each favourite folder is titled by its
  // last name.
  EXPECT_EQ(titles(load(lib_ / "musi_favs.xml")), (std::vector<std::string>{"PLAYLIST", "A", "B"}));
  EXPECT_EQ(titles(load(lib_ / "PLAYLIST.XML")), std::vector<std::string>{"Favorites"});
  EXPECT_TRUE(load(lib_ / "PLAYLIST_FAVORITES.XML").items.empty());

  auto map = saved_map(lib_);
  // Both Beatles songs share one album list, though they lie in different favourite folders.
  CXML album = load(lib_ / list_of(map, "ALBUM", "Abbey Road"));
  ASSERT_EQ(album.items.size(), 2u);
  for (const CXMLItem& i : album.items) EXPECT_EQ(i.Kind, kKindMusic);
  CXML artist = load(lib_ / list_of(map, "ARTIST", "The Beatles"));
  EXPECT_EQ(titles(artist), std::vector<std::string>{"Abbey Road"});
  // An artist item points to its album's list file, not to a song.
  EXPECT_EQ(artist.items[0].PATH, list_of(map, "ALBUM", "Abbey Road"));
  CXML genre = load(lib_ / list_of(map, "GENRE", "Rock"));
  EXPECT_EQ(titles(genre), std::vector<std::string>{"The Beatles"});
  std::string rule;
  // Genre lists are folder mode: their items are artists.
  EXPECT_EQ(genre.GetPair("foldermode", &rule), 1);
  EXPECT_EQ(rule, "yes");

  // The untagged song under the defaults; the WMA under its own tags.
  EXPECT_EQ(titles(load(lib_ / list_of(map, "GENRE", "No Genre"))), std::vector<std::string>{"No Artist"});
  EXPECT_EQ(titles(load(lib_ / list_of(map, "ARTIST", "No Artist"))), std::vector<std::string>{"No Album"});
  CXML untagged = load(lib_ / list_of(map, "ALBUM", "No Album"));
  ASSERT_EQ(untagged.items.size(), 1u);
  EXPECT_EQ(untagged.items[0].PATH, (a / "u.mp3").string());
  CXML zed_album = load(lib_ / list_of(map, "ALBUM", "Zed Album"));
  ASSERT_EQ(zed_album.items.size(), 1u);
  EXPECT_EQ(zed_album.items[0].PATH, (d / "z.WMA").string());

  // Every song path names its album list; no pipe, hidden file or second pass through
  // the link.
  std::set<std::string> songs;
  for (const auto& [key, value] : map) {
    // Song paths are the map keys that begin with the temporary folder.
    if (key.rfind(dir_.str(), 0) == 0) songs.insert(key);
  }
  EXPECT_EQ(songs, (std::set<std::string>{(a / "x.mp3").string(), (b / "w.mp3").string(), (a / "u.mp3").string(),
                                          (d / "z.WMA").string()}));
  // A song's map value is a colon and then the list it was filed into.
  EXPECT_EQ(map.at((a / "x.mp3").string()), ":" + list_of(map, "ALBUM", "Abbey Road"));
  EXPECT_EQ(map.at((d / "z.WMA").string()), ":" + list_of(map, "ALBUM", "Zed Album"));
  for (const auto& [key, value] : map) {
    // The map runs both ways: each short id leads back to the value that owns it.
    if (IsShortId(value)) {
      EXPECT_EQ(map.at(value), key) << key;
    }
  }
  for (const fs::path& f : xml_files(lib_)) {
    if (f.filename() == "map_map.xml" || f.filename() == "musi_favs.xml" || f.filename().string().rfind("PLAYLIST", 0) == 0) {
      continue;
    }
    // Every other list is named by its kind and a short id, never by the tag text itself.
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex("(GENRE|ARTIST|ALBUM)_S[0-9]{5,}\\.XML")))
        << f;
  }

  // A missing favourites file makes Rebuild report 0.
  EXPECT_EQ(MediaTree().Rebuild(lib_.string(), (dir_.path() / "none.xml").string()), 0);
}

TEST_F(MediaTreeTest, AddsToALoadedLibrary) {
  fs::path songs = dir_.path() / "songs";
  fs::create_directories(songs);
  const Tags tags{"Waterloo", "ABBA", "Waterloo", "Pop"};
  make_song((songs / "a.mp3").string(), &tags);
  {
    MediaTree tree;
    // Initialize starts an empty library; a path ending in a slash is added as a folder and joins
    // the favourites under that exact text.
    tree.Initialize(lib_.string());
    tree.AddSong((songs / "a.mp3").string());
    tree.AddSong(songs.string() + "/");
    tree.SaveTree();
  }
  EXPECT_EQ(titles(load(lib_ / "musi_favs.xml")), (std::vector<std::string>{"PLAYLIST", songs.string() + "/"}));
  auto map = saved_map(lib_);
  fs::path genre = lib_ / list_of(map, "GENRE", "Pop");
  std::string genre_bytes = read_file(genre);
  auto genre_time = fs::last_write_time(genre);

  // The same song once more, through a library loaded from its files.
  MediaTree tree;
  // LoadTree stores each list under its index: the root, each group as kind and value, and the
  // favourites list.
  ASSERT_EQ(tree.LoadTree(lib_.string()), 1);
  ASSERT_NE(tree.Node("ROOT"), nullptr);
  ASSERT_NE(tree.Node("ALBUM:Waterloo"), nullptr);
  ASSERT_NE(tree.Node("Favorites"), nullptr);
  EXPECT_EQ(tree.Node("GENRE:Pop")->foldermode, 1);
  tree.AddSong((songs / "a.mp3").string());
  tree.SaveTree();
  // Adding the same song again files it a second time; the album list does not drop duplicates.
  EXPECT_EQ(load(lib_ / list_of(map, "ALBUM", "Waterloo")).items.size(), 2u);
  // The genre list still names its artist once.
  EXPECT_EQ(titles(load(genre)), std::vector<std::string>{"ABBA"});

  // A library untouched by a command keeps its rule lists' bytes; the folder lists are
  // written again, under their own names.
  genre_bytes = read_file(genre);
  genre_time = fs::last_write_time(genre);
  // The pause lets a rewrite show a later modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto favs_time = fs::last_write_time(lib_ / "musi_favs.xml");
  MediaTree idle;
  idle.LoadTree(lib_.string());
  idle.SaveTree();
  // A rule list that no song touched keeps its bytes and its time.
  EXPECT_EQ(read_file(genre), genre_bytes);
  EXPECT_EQ(fs::last_write_time(genre), genre_time);
  // The favourites list is always rewritten, and under its lower-case name, with no upper-case
  // copy beside it.
  EXPECT_NE(fs::last_write_time(lib_ / "musi_favs.xml"), favs_time);
  EXPECT_FALSE(fs::exists(lib_ / "MUSI_FAVS.XML"));
  EXPECT_EQ(titles(load(lib_ / "musi_favs.xml")), (std::vector<std::string>{"PLAYLIST", songs.string() + "/"}));
}

TEST_F(MediaTreeTest, RulesRunInUtf16Order) {
  fs::path song = dir_.path() / "s.mp3";
  const Tags tags{"t", "a", "b", "g"};
  make_song(song.string(), &tags);
  // U+FF21 sorts before U+1F600 by code point, after it by UTF-16 unit.
  write_file(lib_ / "ONE.XML", "<Root first=\"X1\" second=\"*\" index=\"\xEF\xBC\xA1\" foldermode=\"no\"/>");
  write_file(lib_ / "TWO.XML", "<Root first=\"X2\" second=\"*\" index=\"\xF0\x9F\x98\x80\" foldermode=\"no\"/>");
  MediaTree tree;
  tree.LoadTree(lib_.string());
  tree.AddSong(song.string());
  std::string lists;
  ASSERT_EQ(XmlMapLookup(song.string(), lists), 1);
  std::string album;
  XmlMapLookup("b", album);
  // The album rule's ASCII index sorts first; then TWO's rule runs before ONE's.
  EXPECT_EQ(lists, ":ALBUM_" + album + ".XML:X2.XML:X1.XML");
  tree.SaveTree();
  // The song entered X1's list as well as being named in the map.
  EXPECT_EQ(load(lib_ / "X1.XML").items.size(), 1u);
}

TEST_F(MediaTreeTest, HoldsTheFavouritesLockUntilSaved) {
  // The check runs on another thread, since a second lock from the holding thread nests and would
  // succeed.
  auto other_thread_can_lock = [] {
    bool got = false;
    std::thread t([&] {
      auto m = sys::NamedMutex::open(kFavoritesMutexName);
      ASSERT_TRUE(m.ok());
      // A zero wait only tests the lock; it is released at once if taken.
      got = m.value().lock(0) == sys::WaitResult::Signaled;
      if (got) m.value().unlock();
    });
    t.join();
    return got;
  };
  {
    MediaTree tree;
    tree.LoadTree(lib_.string());
    EXPECT_FALSE(other_thread_can_lock());
    tree.SaveTree();
    EXPECT_TRUE(other_thread_can_lock());
    // Initialize takes the lock again after SaveTree let it go, and the destructor below releases
    // it.
    tree.Initialize(lib_.string());
    EXPECT_FALSE(other_thread_can_lock());
  }
  EXPECT_TRUE(other_thread_can_lock());

  // A caller's own hold nests: the tree leaves it held.
  auto mine = sys::NamedMutex::open(kFavoritesMutexName);
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine.value().lock(0), sys::WaitResult::Signaled);
  {
    MediaTree tree;
    tree.LoadTree(lib_.string());
    tree.SaveTree();
  }
  // The tree's SaveTree does not release the hold the test took first.
  EXPECT_FALSE(other_thread_can_lock());
  mine.value().unlock();
}

// --- Two processes on one library -------------------------------------------------

pid_t spawn_child(const std::string& job) {
  // The child is this same program, limited to the disabled child test, which it must also be told
  // to run.
  std::string filter = "--gtest_filter=MediaTreeChild.DISABLED_Run";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::string env = std::string(kChildEnv) + "=" + job;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  env_strings.push_back(env);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The program's own path comes from the Linux proc file system.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// The child's exit status, or -1 when it has not ended within the time.
int wait_child(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Polls every 20 ms without blocking; the raw wait status is returned for the caller to
    // decode.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

constexpr int kSongsPerProcess = 50;

TEST(MediaTreeChild, DISABLED_Run) {
  const char* job = std::getenv(kChildEnv);
  // A normal run that includes disabled tests skips this one, as no job is set.
  if (!job) GTEST_SKIP() << "runs only as a child of the two-process tests";
  std::string s = job;
  auto bar1 = s.find('|'), bar2 = s.find('|', bar1 + 1);
  // The job "lib|songs|add" gives the library folder, the songs folder and the mode "add".
  std::string lib = s.substr(0, bar1), songs = s.substr(bar1 + 1, bar2 - bar1 - 1), mode = s.substr(bar2 + 1);
  if (mode == "loop") {
    // Saves until it is killed.
    for (int round = 0;; ++round) {
      MediaTree tree;
      tree.LoadTree(lib);
      // Each round loads, adds every song and saves, so a kill can strike at any point of a save.
      for (const auto& e : fs::directory_iterator(songs)) tree.AddSong(e.path().string());
      tree.SaveTree();
    }
  }
  for (int i = 0; i < kSongsPerProcess; ++i) {
    // A fresh tree per song makes each add a whole lock, load and save cycle, so the two processes
    // interleave.
    MediaTree tree;
    tree.LoadTree(lib);
    tree.AddSong(songs + "/" + std::to_string(i) + ".mp3");
    tree.SaveTree();
  }
}

class TwoProcesses : public MediaTreeTest {
 protected:
  // Songs of the process's own albums, made from one untagged MP3.
  std::string make_songs(const std::string& who) {
    fs::path folder = dir_.path() / who;
    fs::create_directories(folder);
    std::string raw = (dir_.path() / "raw.mp3").string();
    // One untagged MP3 is made once and reused; each song is that MP3 with its own tags.
    if (!fs::exists(raw)) make_song(raw, nullptr);
    std::string untagged = read_file(raw);
    for (int i = 0; i < kSongsPerProcess; ++i) {
      // Each song gets its own album, while all songs of one process share an artist and a genre.
      Tags t{"song " + std::to_string(i), who + " artist", who + " album " + std::to_string(i), "Genre " + who};
      write_file(folder / (std::to_string(i) + ".mp3"), tagged_mp3(untagged, t));
    }
    return folder.string();
  }
  void expect_whole_files() {
    // A file cut off partway through a write would fail to parse here.
    for (const fs::path& f : xml_files(lib_)) {
      if (f.filename() == "map_map.xml") {
        CXMLMap map;
        EXPECT_EQ(map.Load(f.string()), 1) << f;
      } else {
        CXML list;
        EXPECT_EQ(list.Load(f.string()), 1) << f;
      }
    }
  }
};

TEST_F(TwoProcesses, EverySongEndsInTheMapAndItsAlbum) {
  std::vector<std::string> folders = {make_songs("P"), make_songs("Q")};
  std::vector<pid_t> pids;
  // Both children start before either is waited for, so they run at the same time.
  for (const std::string& f : folders) pids.push_back(spawn_child(lib_.string() + "|" + f + "|add"));
  for (pid_t pid : pids) {
    int status = wait_child(pid, std::chrono::seconds(240));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  expect_whole_files();
  auto map = saved_map(lib_);
  std::map<std::string, std::string> value_of_id;
  for (const auto& [key, value] : map) {
    if (!IsShortId(value)) continue;
    // Each short id names one value only; two processes never give out the same id.
    auto [it, added] = value_of_id.emplace(value, key);
    EXPECT_TRUE(added) << value << " names " << it->second << " and " << key;
    EXPECT_EQ(map.at(value), key);
  }
  for (std::string who : {"P", "Q"}) {
    for (int i = 0; i < kSongsPerProcess; ++i) {
      std::string path = (dir_.path() / who / (std::to_string(i) + ".mp3")).string();
      std::string album = list_of(map, "ALBUM", who + " album " + std::to_string(i));
      ASSERT_EQ(map.count(path), 1u) << path;
      // No song of either process is lost: each is in the map, pointing at its album list, which
      // holds that song alone.
      EXPECT_EQ(map.at(path), ":" + album);
      CXML list = load(lib_ / album);
      ASSERT_EQ(list.items.size(), 1u) << album;
      EXPECT_EQ(list.items[0].PATH, path);
    }
    // All songs of one process end in its single artist list.
    EXPECT_EQ(load(lib_ / list_of(map, "ARTIST", who + " artist")).items.size(), std::size_t{kSongsPerProcess});
  }
}

TEST_F(TwoProcesses, AKilledWriterLeavesWholeFiles) {
  std::string folder = make_songs("K");
  for (int round = 0; round < 3; ++round) {
    pid_t pid = spawn_child(lib_.string() + "|" + folder + "|loop");
    // Each round kills the writer later (400, 700 then 1000 ms), at a different point of its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + 300 * round));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    expect_whole_files();
  }
  // The lock of the killed writer is free again.
  MediaTree tree;
  // This load takes the lock that the last killed writer held.
  tree.LoadTree(lib_.string());
  tree.SaveTree();
  expect_whole_files();
}

}  // namespace
}  // namespace qbx::common
