// A music library rebuilt from 5,000 small MP3s in 100 albums (100 files made by ffmpeg,
// each copied into 50 folders), against TagLib reading the same files' tags once.
// Goal: the rebuild takes at most 3 times the plain read (it reads each song's tags
// twice and writes every list). Peak memory is the process's; run one benchmark at a
// time (--benchmark_filter) to see each one's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pairs/pairs.h"
#include "common/musiclib/media_tree.h"
#include "common/xml/xml.h"

namespace {

namespace fs = std::filesystem;
// kAlbums is the number of distinct files and thus of album lists expected (each file has its own
// album tag); kCopies copies of each give 100 × 50 = 5,000 paths.
constexpr int kAlbums = 100;
constexpr int kCopies = 50;

struct Fixture {
  Fixture() {
    // The process id in the name keeps two runs at once from sharing or deleting each other's
    // files.
    dir = fs::temp_directory_path() / ("music_library_bench." + std::to_string(getpid()));
    fs::create_directories(dir / "made");
    std::string raw = (dir / "raw.mp3").string();
    // Any command that does not exit 0 aborts the whole program, so a missing ffmpeg stops the
    // benchmark rather than letting it run on absent files.
    auto run = [](const std::string& cmd) {
      if (std::system(cmd.c_str()) != 0) std::abort();
    };
    // Two seconds of a 440 Hz sine are encoded once; every per-album file below is a stream copy
    // of it with only its tags changed.
    run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440 -t 2 -c:a libmp3lame -b:a 64k '" + raw + "'");
    for (int a = 0; a < kAlbums; ++a) {
      std::string out = (dir / "made" / ("song" + std::to_string(a) + ".mp3")).string();
      // Artist cycles mod 20 and genre mod 5 while the album is unique: song 23 gets Album 23,
      // Artist 3, Genre 3.
      run("ffmpeg -hide_banner -loglevel error -y -i '" + raw + "' -c copy -id3v2_version 3 -metadata title='Song " +
          std::to_string(a) + "' -metadata artist='Artist " + std::to_string(a % 20) + "' -metadata album='Album " +
          std::to_string(a) + "' -metadata genre='Genre " + std::to_string(a % 5) + "' -metadata date=2001 '" + out + "'");
    }
    fs::path music = dir / "music";
    // The order of paths follows directory_iterator, which is unspecified, but both benchmarks use
    // only its contents and size.
    for (int c = 0; c < kCopies; ++c) {
      fs::path folder = music / ("copy" + std::to_string(c));
      fs::create_directories(folder);
      for (const auto& e : fs::directory_iterator(dir / "made")) {
        fs::copy_file(e.path(), folder / e.path().filename());
        paths.push_back((folder / e.path().filename()).string());
      }
    }
    qbx::common::CXML favorites;
    // One folder item for the music root, the favourites file handed to Rebuild below.
    favorites.AddFile(qbx::common::kKindFolder, music.string(), 0, nullptr, nullptr, nullptr);
    favorites_path = (dir / "musi_favs.xml").string();
    // Save, Load and Rebuild are all taken to succeed only when they return 1.
    if (favorites.Save(favorites_path) != 1) std::abort();
  }
  // Runs at static destruction on normal exit and removes everything the constructor made.
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  std::vector<std::string> paths;
  std::string favorites_path;
};

// Built on the first call, outside any timed loop, and shared by both benchmarks so the files are
// made once per process.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// On Linux ru_maxrss is in KiB, so /1024 gives MiB; it is the process's peak since start, not this
// benchmark's.
double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Rebuild(benchmark::State& state) {
  Fixture& f = fixture();
  fs::path lib = f.dir / "MusiDB";
  for (auto _ : state) {
    // Clearing the output folder is untimed, so every timed rebuild starts from an empty library.
    state.PauseTiming();
    fs::remove_all(lib);
    fs::create_directories(lib);
    state.ResumeTiming();
    qbx::common::MediaTree tree;
    if (tree.Rebuild(lib.string(), f.favorites_path) != 1) state.SkipWithError("rebuild failed");
  }
  // Every album list holds its 50 copies.
  int albums = 0;
  // Only the last iteration's output is checked: a library counts as complete when exactly 100
  // ALBUM_ lists each load with 50 items.
  for (const auto& e : fs::directory_iterator(lib)) {
    // rfind with position 0 is a prefix test.
    if (e.path().filename().string().rfind("ALBUM_", 0) != 0) continue;
    qbx::common::CXML list;
    if (list.Load(e.path().string()) == 1 && list.items.size() == kCopies) ++albums;
  }
  if (albums != kAlbums) state.SkipWithError("the library is not complete");
  // Songs per iteration: 3 iterations × 5,000 paths = 15,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.paths.size()));
  state.counters["peak_MiB"] = peak_mib();
}

void BM_TagLibRead(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& p : f.paths) {
      TagLib::FileRef ref(p.c_str(), false);
      if (ref.isNull() || !ref.tag()) continue;
      std::string album = ref.tag()->album().to8Bit(true);
      std::string artist = ref.tag()->artist().to8Bit(true);
      std::string genre = ref.tag()->genre().to8Bit(true);
      benchmark::DoNotOptimize(album.data());
      benchmark::DoNotOptimize(artist.data());
      benchmark::DoNotOptimize(genre.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.paths.size()));
  state.counters["peak_MiB"] = peak_mib();
}

BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TagLibRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return qbx::bench::RunPairs(argc, argv, {{"rebuild 5,000 songs", "BM_Rebuild/iterations:3", "BM_TagLibRead/iterations:3", "TagLib",
                                             qbx::bench::Goal::kTimeAtMost, 3.0}});
}
