/*
 * split_pes scans a buffer for PES start codes and returns each packet's offset and size, in
 * order. Scanning resumes right after each packet.
 */
#include "outside/standins/graphtool/pes_split.h"

namespace graphtool {

namespace {

constexpr size_t kPesFixedSize = 6;    // start code and 16-bit length
constexpr uint8_t kFirstStreamId = 0xBC;

}  // namespace

std::vector<Span> split_pes(const uint8_t* p, size_t n) {
  std::vector<Span> out;
  size_t i = 0;
  while (n - i >= kPesFixedSize) {
    if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= kFirstStreamId)) {
      ++i;
      continue;
    }
    const size_t length = size_t{p[i + 4]} << 8 | p[i + 5];
    // A zero length, or a packet running past the end, stops the scan. For example, a length of
    // 0x0010 needs 22 bytes left.
    if (length == 0 || length > n - i - kPesFixedSize) break;
    out.push_back({i, kPesFixedSize + length});
    i += kPesFixedSize + length;
  }
  return out;
}

}  // namespace graphtool
