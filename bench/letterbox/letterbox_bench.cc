// One frame letterboxed from 640x480 into 720x576, RGB32 and YV12, beside a plain copy of
// one output frame. Goal: the transform runs at least at 70% of memcpy's rate (bytes of
// output per second). Each runs hot (one frame, in cache) and cold (a ring of frames
// beyond 64 MiB, as a stream's new frames are).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/pairs/pairs.h"
#include "filters/letterbox/letterbox_frame.h"

namespace {

using namespace qbx::letterbox;

constexpr PictureSize kIn{640, 480};
constexpr PictureSize kOut{720, 576};

constexpr std::size_t kColdBytes = std::size_t(64) << 20;

// Frames in the ring: 1 hot, else enough to pass kColdBytes.
std::size_t ring(benchmark::State& state, std::size_t frame_bytes) {
  return state.range(0) ? kColdBytes / frame_bytes + 1 : 1;
}

void run(benchmark::State& state, Kind kind) {
  const std::size_t in_n = std::size_t(input_bytes(kind, kIn)), out_n = std::size_t(output_bytes(kind, kOut));
  const std::size_t frames = ring(state, in_n + out_n);
  std::vector<std::uint8_t> src(frames * in_n, 0x55), dst(frames * out_n);
  std::size_t length = 0, i = 0;
  for (auto _ : state) {
    letterbox_frame(kind, kIn, src.data() + i * in_n, in_n, kOut, dst.data() + i * out_n, out_n, 1, &length);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    i = (i + 1) % frames;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

void copy(benchmark::State& state, Kind kind) {
  const std::size_t n = std::size_t(output_length(kind, kOut));
  const std::size_t frames = ring(state, 2 * n);
  std::vector<std::uint8_t> src(frames * n, 0x55), dst(frames * n);
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(dst.data() + i * n, src.data() + i * n, n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    i = (i + 1) % frames;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void BM_LetterboxRgb32(benchmark::State& state) { run(state, Kind::kRgb32); }
void BM_MemcpyRgb32Frame(benchmark::State& state) { copy(state, Kind::kRgb32); }
void BM_LetterboxYv12(benchmark::State& state) { run(state, Kind::kYv12); }
void BM_MemcpyYv12Frame(benchmark::State& state) { copy(state, Kind::kYv12); }

BENCHMARK(BM_LetterboxRgb32)->ArgName("cold")->Arg(0)->Arg(1);
BENCHMARK(BM_MemcpyRgb32Frame)->ArgName("cold")->Arg(0)->Arg(1);
BENCHMARK(BM_LetterboxYv12)->ArgName("cold")->Arg(0)->Arg(1);
BENCHMARK(BM_MemcpyYv12Frame)->ArgName("cold")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  using qbx::bench::Goal;
  return qbx::bench::RunPairs(
      argc, argv,
      {{"RGB32 hot", "BM_LetterboxRgb32/cold:0", "BM_MemcpyRgb32Frame/cold:0", "memcpy", Goal::kSpeedAtLeast, 0.7},
       {"RGB32 cold", "BM_LetterboxRgb32/cold:1", "BM_MemcpyRgb32Frame/cold:1", "memcpy", Goal::kSpeedAtLeast, 0.7},
       {"YV12 hot", "BM_LetterboxYv12/cold:0", "BM_MemcpyYv12Frame/cold:0", "memcpy", Goal::kSpeedAtLeast, 0.7},
       {"YV12 cold", "BM_LetterboxYv12/cold:1", "BM_MemcpyYv12Frame/cold:1", "memcpy", Goal::kSpeedAtLeast, 0.7}});
}
