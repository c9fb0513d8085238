// Thumbnails of 100 PAL-sized videos, as QbxThumb's setFile makes them, against
// ffmpegthumbnailer -s 128 making each one (a process per file, as a thumbnailer runs).
// No goal is set: the ratio is shown. Wall time, since the peer's work is in its
// processes. The videos are made once into $THUMB_BENCH_DIR (default /tmp/thumb-bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pairs/pairs.h"
#include "platform/shell/thumbnail.h"

namespace {

std::vector<std::string> videos() {
  const char* env = std::getenv("THUMB_BENCH_DIR");
  const std::string dir = env ? env : "/tmp/thumb-bench";
  std::filesystem::create_directories(dir);
  std::vector<std::string> out;
  for (int i = 0; i < 100; ++i) {
    const std::string path = dir + "/v" + std::to_string(i) + ".mp4";
    if (!std::filesystem::exists(path)) {
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=" +
                              std::to_string(5 + i % 5) + " -c:v libx264 -preset veryfast -g 50 " + path;
      if (std::system(cmd.c_str()) != 0) return {};
    }
    out.push_back(path);
  }
  return out;
}

void BM_SetFile100(benchmark::State& state) {
  const auto files = videos();
  if (files.empty()) {
    state.SkipWithError("ffmpeg could not make the videos");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) {
      auto bmp = qbx::shell::extract_thumbnail(f, 128, 96);
      if (!bmp) state.SkipWithError(("no thumbnail: " + f).c_str());
      benchmark::DoNotOptimize(bmp);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(files.size()));
}
BENCHMARK(BM_SetFile100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Ffmpegthumbnailer100(benchmark::State& state) {
  const auto files = videos();
  if (files.empty()) {
    state.SkipWithError("ffmpeg could not make the videos");
    return;
  }
  const std::string out = files.front() + ".thumb.png";
  for (auto _ : state) {
    for (const auto& f : files) {
      if (qbx::bench::RunProgram({"ffmpegthumbnailer", "-s", "128", "-i", f, "-o", out}) != 0) {
        state.SkipWithError(("ffmpegthumbnailer failed: " + f).c_str());
        break;
      }
    }
  }
  std::filesystem::remove(out);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(files.size()));
}
BENCHMARK(BM_Ffmpegthumbnailer100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qbx::bench::RunPairs(argc, argv,
                              {{"thumbnails of 100", "BM_SetFile100/iterations:3/real_time",
                                "BM_Ffmpegthumbnailer100/iterations:3/real_time", "ffmpegthumbnailer",
                                qbx::bench::Goal::kNone}});
}
