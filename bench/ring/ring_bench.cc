// The stream's ring against a pipe: one writer thread putting 8 KiB chunks in (as the
// transcoder's callback does), one reader taking 64 KiB out (as the read service does).
// Goal: the ring moves bytes at least as fast as the pipe.
//   build/bench/bench/ring/ring_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/pairs/pairs.h"
#include "server/stream/ring_buffer.h"

namespace {

constexpr std::uint32_t kWriteChunk = 8 * 1024;
constexpr std::uint32_t kReadChunk = 64 * 1024;
constexpr std::size_t kBytesPerRun = 256u << 20;

void BM_Ring(benchmark::State& state) {
  zelsms::RingBuffer* rb = zelsms::rb_create(zelsms::kRingSize);
  std::vector<std::uint8_t> in(kWriteChunk, 0x5A), out(kReadChunk);
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t done = 0; done < kBytesPerRun; done += kWriteChunk) {
        // The callback's own wait: room for the whole chunk first.
        while (zelsms::rb_free(rb) < kWriteChunk) std::this_thread::yield();
        zelsms::rb_write(rb, in.data(), kWriteChunk);
      }
    });
    for (std::size_t done = 0; done < kBytesPerRun;) {
      std::uint32_t n = std::min<std::uint32_t>(kReadChunk, zelsms::rb_used(rb));
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      zelsms::rb_read(rb, out.data(), n);
      done += n;
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerRun));
  zelsms::rb_destroy(rb);
}
BENCHMARK(BM_Ring)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Pipe(benchmark::State& state) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  std::vector<std::uint8_t> in(kWriteChunk, 0x5A), out(kReadChunk);
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t done = 0; done < kBytesPerRun;) {
        ssize_t n = ::write(fds[1], in.data(), kWriteChunk);
        if (n > 0) done += static_cast<std::size_t>(n);
      }
    });
    for (std::size_t done = 0; done < kBytesPerRun;) {
      ssize_t n = ::read(fds[0], out.data(), kReadChunk);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerRun));
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_Pipe)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qbx::bench::RunPairs(argc, argv, {{"256 MiB through", "BM_Ring/real_time", "BM_Pipe/real_time", "pipe",
                                             qbx::bench::Goal::kSpeedAtLeast, 1.0}});
}
