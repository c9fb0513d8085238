/*
 * Reads facts from one block at a recording's start: the first pack header's kind and 33-bit
 * clock, the first Layer II frame's byte rate, and the first sequence header's picture height.
 */
#include "filters/zelfread/stream_probe.h"

#include <cstring>

namespace zelfread {

namespace {

constexpr std::size_t kPackFieldBytes = 11;  // after the start code, for the kind and the clock

// First offset of 00 00 01 code; n when none.
std::size_t find(const std::uint8_t* p, std::size_t n, std::uint8_t code) {
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == code) return i;
  }
  return n;
}

// Checks the top bits 01 and the marker at bit 2 of the first byte after the pack code.
bool is_mpeg2_pack(std::uint8_t b) { return (b & 0xC4) == 0x44; }

}  // namespace

bool starts_with(const std::uint8_t* p, std::size_t n, const char* mark, std::size_t mark_length) {
  return n >= mark_length && std::memcmp(p, mark, mark_length) == 0;
}

PackKind first_pack_kind(const std::uint8_t* p, std::size_t n) {
  const std::size_t at = find(p, n, 0xBA);
  // find returns at most n - 4, so n - at - 4 cannot wrap.
  if (at == n || n - at - 4 < kPackFieldBytes) return kNoPack;
  const std::uint8_t b = p[at + 4];
  if (is_mpeg2_pack(b)) return kMpeg2Pack;
  // MPEG-1 packs begin with 0010 and have a marker in bit 0.
  if ((b & 0xF1) == 0x21) return kMpeg1Pack;
  return kOtherPack;
}

PackClock first_pack_clock(const std::uint8_t* p, std::size_t n) {
  PackClock r;
  const std::size_t at = find(p, n, 0xBA);
  if (at == n || n - at - 4 < kPackFieldBytes) return r;
  const std::uint8_t* b = p + at + 4;
  r.found = true;
  r.offset = at;
  r.mpeg2 = is_mpeg2_pack(b[0]);
  std::uint64_t c;
  if (r.mpeg2) {
    // Bits 32-30 come from b0 bits 5-3, 29-28 from bits 1-0, then b1, b2 bits 7-3 and 1-0, b3, and
    // b4 bits 7-3, skipping the marker bits.
    c = static_cast<std::uint64_t>((b[0] >> 3) & 7) << 30 | static_cast<std::uint64_t>(b[0] & 3) << 28 |
        static_cast<std::uint64_t>(b[1]) << 20 | static_cast<std::uint64_t>((b[2] >> 3) & 0x1F) << 15 |
        static_cast<std::uint64_t>(b[2] & 3) << 13 | static_cast<std::uint64_t>(b[3]) << 5 | ((b[4] >> 3) & 0x1F);
  } else {
    c = static_cast<std::uint64_t>((b[0] >> 1) & 7) << 30 | static_cast<std::uint64_t>(b[1]) << 22 |
        static_cast<std::uint64_t>(b[2] >> 1) << 15 | static_cast<std::uint64_t>(b[3]) << 7 | (b[4] >> 1);
  }
  r.clock = static_cast<std::int64_t>(c);
  return r;
}

double radio_byte_rate(const std::uint8_t* p, std::size_t n) {
  // ISO/IEC 11172-3 Layer II bit rates, kbit/s, by index 1 to 14.
  static constexpr int kLayer2Kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (p[i] != 0xFF || p[i + 1] < 0xF0) continue;
    // Layer field 2 is Layer II; any other layer gives 0 without looking further.
    if (((p[i + 1] >> 1) & 3) != 2) return 0;
    const int index = p[i + 2] >> 4;
    if (index == 0 || index == 15) return 0;
    // kbit/s times 125 gives bytes per second: index 8, 128 kbit/s, gives 16000.
    return kLayer2Kbps[index] * 125.0;
  }
  return 0;
}

int first_vertical_size(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + 7 <= n; ++i) {
    // Height is the low nibble of byte 5 followed by byte 6: 0x02 and 0x40 give 576.
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3) return (p[i + 5] & 0x0F) << 8 | p[i + 6];
  }
  return -1;
}

}  // namespace zelfread
