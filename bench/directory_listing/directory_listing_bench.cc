// Listing a music folder of 5,000 tagged MP3 files into the page's item list, against a
// TagLib program that walks the same folder and reads each file's tags. Goal: at least
// half TagLib's rate. The files are one ffmpeg-made MP3 with 5,000 different ID3v2.3 tags.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/pairs/pairs.h"
#include "testkit/id3_writer.h"
#include "uiengine/music/directory_info.h"

namespace {

namespace fs = std::filesystem;
// Number of tagged files the fixture writes, and the item count each iteration of either benchmark
// reports, so both sides are rated per file.
constexpr int kFiles = 5000;

using qbx::testkit::id3::text_frame;

struct Fixture {
  // The folder name carries the process id, so two runs at once write separate trees; the Temp
  // folder under work is made before any listing runs.
  Fixture() {
    dir = fs::temp_directory_path() / ("directory_listing_bench." + std::to_string(getpid()));
    music = dir / "music";
    work = (dir / "Users" / "box").string();
    fs::create_directories(music);
    fs::create_directories(work + "/Temp");
    std::string audio = (dir / "audio.mp3").string();
    // Encodes three seconds of a 440 Hz sine with no Xing header and no ID3 tag, so each track's
    // only tag is the one written below; the path is single-quoted for the shell.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440 -t 3 -c:a libmp3lame "
                      "-write_xing 0 -id3v2_version 0 '" + audio + "'";
    // Without the audio file neither benchmark has anything to read, so setup stops the process.
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(audio, std::ios::binary);
    std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < kFiles; ++i) {
      // Title is unique, artist cycles through 50, album through 400, track through 20; for i =
      // 1234 this gives "Song 1234", "Artist 34", "Album 34" and track "14", then 256 zero bytes
      // of padding.
      std::string body = text_frame("TIT2", "Song " + std::to_string(i)) + text_frame("TPE1", "Artist " + std::to_string(i % 50)) +
                         text_frame("TALB", "Album " + std::to_string(i % 400)) + text_frame("TRCK", std::to_string(i % 20)) +
                         text_frame("TCON", "Rock") + std::string(256, '\0');
      std::string tag = qbx::testkit::id3::tag(3, body);
      // Tag first, then the bare MP3 frames; the temporary stream closes at the end of the
      // statement, so each file is complete before the next.
      std::ofstream(music / ("track" + std::to_string(i) + ".mp3"), std::ios::binary) << tag << frames;
    }
  }
  // Runs at static destruction when the process exits, removing the whole tree, the audio file
  // included.
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir, music;
  std::string work;
};

Fixture& fixture() {
  // Built on the first call, before either timed loop starts, and shared by both benchmarks, so
  // the 5,000 files are written once and setup is never timed.
  static Fixture f;
  return f;
}

void BM_PrepareDirectoryInfo(benchmark::State& state) {
  Fixture& f = fixture();
  qbx::uiengine::SettingsBlock block;
  for (auto _ : state) {
    int saved = qbx::uiengine::PrepareDirectoryInfo(3, f.work, f.music.string(), block, block.box, 1, 1);
    // A zero return counts as failure and marks the run as an error rather than timing it.
    if (!saved) state.SkipWithError("list not saved");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_TagLibFolder(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(f.music)) {
      // The second argument false asks TagLib for tags only, without audio properties.
      TagLib::FileRef ref(entry.path().c_str(), false);
      // Files TagLib cannot open are skipped but still counted in the items processed below.
      if (ref.isNull() || !ref.tag()) continue;
      std::string title = ref.tag()->title().to8Bit(true);
      std::string artist = ref.tag()->artist().to8Bit(true);
      std::string album = ref.tag()->album().to8Bit(true);
      unsigned track = ref.tag()->track();
      benchmark::DoNotOptimize(title.data());
      benchmark::DoNotOptimize(artist.data());
      benchmark::DoNotOptimize(album.data());
      benchmark::DoNotOptimize(track);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PrepareDirectoryInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibFolder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The two names must match the functions registered above; the first is rated against the
  // second.
  return qbx::bench::RunPairs(argc, argv, {{"list 5,000 MP3s", "BM_PrepareDirectoryInfo", "BM_TagLibFolder", "TagLib",
                                             qbx::bench::Goal::kSpeedAtLeast, 0.5}});
}
