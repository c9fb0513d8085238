// GetMediaInfo on 2,000 MP3 files against TagLib's FileRef reading title and artist of the
// same files. Goal: GetMediaInfo at least as fast. The files are one ffmpeg-made MP3 with
// 2,000 different ID3v2.3 tags.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/pairs/pairs.h"
#include "common/utility/utility.h"
#include "testkit/id3_writer.h"

namespace {

// Number of files written, and the item count each iteration of either benchmark reports.
constexpr int kFiles = 2000;

using qbx::testkit::id3::text_frame;

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("media_info_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string audio = (dir / "audio.mp3").string();
    // Same encode as the listing bench: a bare MP3 with no Xing header and no tag of its own.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440 -t 3 -c:a libmp3lame "
                      "-write_xing 0 -id3v2_version 0 '" + audio + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(audio, std::ios::binary);
    std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < kFiles; ++i) {
      // For i = 73: title "Song 73", artist "Artist 23" and track "13"; the album and genre are
      // the same in every file.
      std::string body = text_frame("TIT2", std::string("Song ") + std::to_string(i)) + text_frame("TPE1", std::string("Artist ") + std::to_string(i % 50)) +
                         text_frame("TALB", "Album") + text_frame("TRCK", std::to_string(i % 20)) + text_frame("TCON", "Rock") +
                         std::string(256, '\0');  // padding, as taggers leave it
      std::string tag = qbx::testkit::id3::tag(3, body);
      std::string path = (dir / (std::to_string(i) + ".mp3")).string();
      // Tag first, then the MP3 frames; the temporary stream closes at the end of the statement.
      std::ofstream(path, std::ios::binary) << tag << frames;
      // Kept in creation order, so both benchmarks open the same files in the same order.
      paths.push_back(path);
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::vector<std::string> paths;
};

Fixture& fixture() {
  // Built on the first call, outside the timed loops, and shared by both benchmarks.
  static Fixture f;
  return f;
}

void BM_GetMediaInfo(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& p : fixture().paths) {
      // A fresh item for each file with only PATH set, so nothing is carried over from the file
      // before.
      qbx::common::CXMLItem item;
      item.PATH = p;
      qbx::common::CUtility::GetMediaInfo(item);
      // The song field filled by GetMediaInfo is kept alive, so the read cannot be optimized away.
      benchmark::DoNotOptimize(item.SONG.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_TagLibFileRef(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& p : fixture().paths) {
      // The second argument false asks TagLib for tags only, without audio properties.
      TagLib::FileRef ref(p.c_str(), false);
      // Files TagLib cannot open are skipped but still counted in the items processed below.
      if (ref.isNull() || !ref.tag()) continue;
      std::string title = ref.tag()->title().to8Bit(true);
      std::string artist = ref.tag()->artist().to8Bit(true);
      benchmark::DoNotOptimize(title.data());
      benchmark::DoNotOptimize(artist.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_GetMediaInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibFileRef)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A ratio of 1.0 requires GetMediaInfo's rate to be at least equal to TagLib's.
  return qbx::bench::RunPairs(argc, argv, {{"media info 2,000 MP3s", "BM_GetMediaInfo", "BM_TagLibFileRef", "TagLib",
                                             qbx::bench::Goal::kSpeedAtLeast, 1.0}});
}
