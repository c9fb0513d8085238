// Indexes every I-frame of an MPEG file the way fast forward finds them (1 MiB
// blocks read into the stream's block buffer, carried bytes in front) and prints the
// throughput. Usage: mpeg_index_bench FILE
#include <chrono>
#include <cstdio>
#include <memory>

#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"

using namespace zelsms;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  SFile file = sfopen(argv[1]);
  if (!file.valid()) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  auto st = std::make_unique<MpegStreamState>();
  iframe_scan_reset(*st);

  const auto t0 = std::chrono::steady_clock::now();
  int64_t pos = 0, bytes = 0, iframes = 0, packets = 0;
  for (;;) {
    uint32_t n = sfread(file, st->block(), kMpegBlockSize);
    if (n == 0) break;
    uint32_t len = n;
    uint8_t* b = getsbuf(*st, &len);
    int64_t base = pos - (len - n);
    // An I-frame ends the scan mid-block; go on with the rest of the block.
    size_t at = 0, stop = 0;
    while (mpegscan::iframe_scan_at(*st, b + at, len - at, base + static_cast<int64_t>(at), false, &stop) == 1) {
      ++iframes;
      packets += st->scan.index_count;
      at += stop;
    }
    pos += n;
    bytes += n;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("bytes %lld iframes %lld packets %lld seconds %.3f MB/s %.1f\n", static_cast<long long>(bytes),
              static_cast<long long>(iframes), static_cast<long long>(packets), secs,
              static_cast<double>(bytes) / 1e6 / secs);
  return 0;
}
