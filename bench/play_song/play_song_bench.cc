// PLAY_SONG on a library of 20,000 songs against one edit of the same PLAYCOUNTS
// element by xmlstarlet (ed -u, in place). Goal: the command within 4 times the edit;
// it loads and saves SONG.XML once and each of three small system lists.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/pairs/pairs.h"
#include "common/xml/xml.h"
#include "platform/base/file_time.h"
#include "uiengine/music/music_commands.h"

namespace {

constexpr int kSongs = 20000;
// The played song is number 10,000, the middle of the list.
constexpr int kPlayedSong = kSongs / 2;

// Artist folders cycle mod 300: song 10,000 is under Artist 100.
std::string song_path(int i) {
  return "/media/music/Artist " + std::to_string(i % 300) + "/Album/Track " + std::to_string(i) + ".mp3";
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("play_song_bench." + std::to_string(getpid()));
    music_db = (dir / "Default/Temp/MusiDB").string();
    std::filesystem::create_directories(music_db);
    // Set after dir is computed, so later temp_directory_path calls in this process resolve to the
    // fixture folder.
    setenv("TMPDIR", dir.c_str(), 1);  // the favourites' lock
    qbx::common::CXML list;
    for (int i = 0; i < kSongs; ++i) {
      qbx::common::CXMLItem item;
      item.Kind = qbx::common::kKindMusic;
      item.PATH = song_path(i);
      item.TITLE = "Track " + std::to_string(i);
      // Each song's FileTime is one millisecond after the previous one's.
      item.FileTime = qbx::base::kUnixEpochFileTime + (1182433207640LL + i) * qbx::base::kFileTimeUnitsPerMs;
      item.SIZE = 4000000 + i;
      item.SONG = item.TITLE;
      item.ARTIST = "Artist " + std::to_string(i % 300);
      item.ALBUM = "Album";
      item.GENRE = "Rock";
      // Song 10,000 starts with a play count of 10000 mod 17 = 4.
      item.PLAYCOUNTS = std::to_string(i % 17);
      list.items.push_back(item);
    }
    songs = music_db + "/SONG.XML";
    list.Save(songs);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string music_db;
  std::string songs;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PlaySong(benchmark::State& state) {
  Fixture& f = fixture();
  // The commands object is built once, outside the loop; every iteration plays the same song on
  // the same files.
  qbx::uiengine::MusicCommands commands({f.music_db, (f.dir / "Default").string(), (f.dir / "box").string()});
  std::string text = "x:" + song_path(kPlayedSong);
  for (auto _ : state) benchmark::DoNotOptimize(commands.PlaySong(text));
}
BENCHMARK(BM_PlaySong)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmlstarletEdit(benchmark::State& state) {
  Fixture& f = fixture();
  // Selects the PLAYCOUNTS under TAG of the MUSIC element whose PATH is the played song.
  std::string xpath = "/Root/MUSIC[PATH='" + song_path(kPlayedSong) + "']/TAG/PLAYCOUNTS";
  int n = 0;
  for (auto _ : state) {
    // -L edits SONG.XML in place and each iteration writes a new count; the first nonzero exit
    // stops the loop with an error.
    if (qbx::bench::RunProgram({"xmlstarlet", "ed", "-L", "-u", xpath, "-v", std::to_string(++n), f.songs}) != 0) {
      state.SkipWithError("xmlstarlet failed");
      break;
    }
  }
}
BENCHMARK(BM_XmlstarletEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qbx::bench::RunPairs(argc, argv, {{"play a song of 20,000", "BM_PlaySong/real_time", "BM_XmlstarletEdit/real_time", "xmlstarlet",
                                             qbx::bench::Goal::kTimeAtMost, 4.0}});
}
