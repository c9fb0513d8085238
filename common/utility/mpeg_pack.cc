/*
 * Reads the 33-bit system clock reference from MPEG program-stream pack headers. It also finds the
 * first or last whole header in a byte window and counts the clock ticks between two clocks.
 */
#include "common/utility/mpeg_pack.h"

namespace qbx::common::mpeg_pack {
namespace {

bool is_pack_start(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA; }

}  // namespace

std::uint64_t clock_of(const std::uint8_t* p) {
  std::uint64_t x = 0;
  // The 8 bytes after the start code are read big-endian; the top nibble of the first byte tells
  // MPEG-1 from MPEG-2.
  for (std::size_t i = 0; i < kClockFieldSize; ++i) x = (x << 8) | p[i];
  // MPEG-1 marks its pack header with 0010 in the high nibble.
  std::uint64_t s = x >> ((p[0] >> 4) == 0x2 ? kMpeg1Shift : kMpeg2Shift);
  // After the shift, the clock's 3 high bits sit at bits 32–34, the middle 15 at 16–30 and the low
  // 15 at 0–14, with marker bits between them; joining the pieces gives 3+15+15 = 33 bits.
  return (((s >> 32) & 0x7) << 30) | (((s >> 16) & 0x7FFF) << 15) | (s & 0x7FFF);
}

std::optional<std::uint64_t> first_clock(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i + kHeaderSize <= bytes.size(); ++i) {
    if (is_pack_start(&bytes[i])) return clock_of(&bytes[i + kStartCodeSize]);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> last_clock(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  // The scan starts at the last offset where a whole 12-byte header still fits, so a header cut
  // off by the end of the window is skipped.
  for (std::size_t i = bytes.size() - kHeaderSize + 1; i-- > 0;) {
    if (is_pack_start(&bytes[i])) return clock_of(&bytes[i + kStartCodeSize]);
  }
  return std::nullopt;
}

std::uint64_t clock_span(std::uint64_t first, std::uint64_t last) {
  // For example, first 2^33−90000 and last 90000 turn into last 2^33+90000, a span of 180000
  // ticks.
  if (last < first) last += kClockWrap;
  return last - first;
}

}  // namespace qbx::common::mpeg_pack
