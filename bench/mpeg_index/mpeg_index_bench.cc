// Indexes every I-frame of an MPEG file the way fast forward finds them (1 MiB blocks,
// each read and scanned piece by piece in the stream's block buffer, carried bytes in
// front). Where the scan ends early, with an I-frame or with a block it gives up
// ("First Pic in GOP is NOT I-Frame"), it goes on right after that start code, so every
// byte of the file read is scanned. Prints the bytes read, the I-frames found, the blocks given up and the
// process's own CPU and wall time for the whole run; run.sh times the process from
// outside as it times cat. Usage: mpeg_index_bench FILE [PIECE_KIB]
// (PIECE_KIB: the read size to try in place of the scan's own).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"

using namespace zelsms;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t piece = mpegscan::kMpegScanPiece;
  if (argc == 3) piece = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) << 10;
  if ((argc != 2 && argc != 3) || piece == 0 || piece > kMpegBlockSize) {
    std::fprintf(stderr, "usage: %s FILE [PIECE_KIB]\n", argv[0]);
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  SFile file = sfopen(argv[1]);
  if (!file.valid()) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  // As a connection allocates it: the buffers the scan does not use stay untouched.
  auto st = std::make_unique_for_overwrite<MpegStreamState>();
  st->clear();
  iframe_scan_reset(*st);

  int64_t bytes = 0, iframes = 0, packets = 0, abandoned = 0;
  const mpegscan::ScanGoOn go_on = [&](int r) {
    if (r == 1) {
      ++iframes;
      packets += st->scan.index_count;
    } else {
      ++abandoned;
    }
    return true;
  };
  for (;;) {
    uint32_t n = 0;
    if (mpegscan::scan_file_block(*st, file, piece, go_on, &n) < 0) break;
    bytes += n;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds();
  std::printf("bytes %lld iframes %lld packets %lld abandoned %lld cpu %.3f wall %.3f\n",
              static_cast<long long>(bytes), static_cast<long long>(iframes),
              static_cast<long long>(packets), static_cast<long long>(abandoned), cpu, wall);
  return 0;
}
