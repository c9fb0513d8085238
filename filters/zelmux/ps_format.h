#pragma once
// Byte layout of the program stream the multiplexer writes (ISO/IEC 13818-1 2.5.3.3 pack
// header, 2.4.3.6 PES packet, 2.4.3.7 padding) and of the PES headers its inputs read.
// Offsets count from the first byte of a header's start code.
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

namespace zelmux::psfmt {

constexpr uint8_t kPrefix[3] = {0x00, 0x00, 0x01};
constexpr size_t kStartCodeSize = 4;

// Stream ids.
constexpr uint8_t kPackId = 0xBA;
constexpr uint8_t kPrivateStream1 = 0xBD;  // subpictures
constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint8_t kAudioStream0 = 0xC0;
constexpr uint8_t kVideoStream0 = 0xE0;
constexpr uint8_t kSequenceEnd = 0xB7;
constexpr uint8_t kProgramEnd = 0xB9;

// Pack header: 14 bytes and 0 to 7 stuffing bytes; no system header is written.
constexpr size_t kPackScrOffset = 4;        // 6 bytes: SCR base, extension 0, markers
constexpr size_t kPackScrSize = 6;
constexpr size_t kPackMuxRateOffset = 10;   // 22-bit program_mux_rate, then '11'
constexpr size_t kPackStuffingOffset = 13;  // 0xF8 | pack_stuffing_length
constexpr size_t kPackHeaderSize = 14;
constexpr uint8_t kPackStuffingBase = 0xF8;
constexpr size_t kPackStuffingMax = 5;      // shorter gaps are stuffed, longer ones padded
constexpr size_t kPaddingMax = 21;          // a gap above this stays open for the next bytes
constexpr uint8_t kFill = 0xFF;
static_assert(kPackScrOffset + kPackScrSize == kPackMuxRateOffset);
static_assert(kPackMuxRateOffset + 3 == kPackStuffingOffset && kPackStuffingOffset + 1 == kPackHeaderSize);

// program_mux_rate counts 50 bytes per second.
constexpr uint64_t kMuxRateUnit = 400;
constexpr uint64_t kMuxRateFieldMax = (1u << 22) - 1;

// PES packet.
constexpr size_t kPesLengthOffset = 4;        // BE16: the bytes after this field
constexpr size_t kPesFixedSize = 6;           // start code and length
constexpr size_t kPesMarkerOffset = 6;        // '10', scrambling 0, priority 0, alignment 0, copyright 0, original 1
constexpr uint8_t kPesMarkerWritten = 0x81;
constexpr uint8_t kPesMarkerMask = 0xC0, kPesMarkerBits = 0x80;
constexpr size_t kPesFlagsOffset = 7;
constexpr uint8_t kPtsFlag = 0x80, kExtensionFlag = 0x01;
constexpr size_t kPesHeaderLengthOffset = 8;  // PES_header_data_length
constexpr size_t kPesHeaderSize = 9;          // up to and including the header-data length
constexpr size_t kPtsOffset = kPesHeaderSize;
constexpr size_t kPtsSize = 5;
constexpr uint8_t kPtsOnlyPrefix = 0x20;      // '0010'
constexpr uint8_t kExtensionPstdOnly = 0x10;  // P-STD_buffer_flag
constexpr size_t kPstdSize = 2;
constexpr size_t kExtensionSize = 1 + kPstdSize;
constexpr size_t kPesMaxHeaderSize = kPesHeaderSize + kPtsSize + kExtensionSize;
constexpr size_t kPaddingHeaderSize = kPesFixedSize;
static_assert(kPesMaxHeaderSize == 17);

// Header-data lengths an input PES header may carry (none, PTS, PTS+DTS, with extensions).
constexpr bool input_header_length_ok(uint8_t n) {
  return n == 0 || n == 3 || n == 5 || n == 7 || n == 10 || n == 11;
}
// Streams whose packets carry no optional header (13818-1 table 2-18).
constexpr bool has_no_optional_header(uint8_t id) {
  return id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
}

// P-STD buffer field: '01', buffer scale, 13-bit size.
struct Pstd {
  uint8_t scale;
  uint16_t size;
};
constexpr Pstd kVideoPstd{1, 1800};  // 67 08
constexpr Pstd kAudioPstd{0, 280};   // 41 18
inline void put_pstd(uint8_t* p, Pstd s) {
  p[0] = static_cast<uint8_t>(0x40 | (s.scale & 1) << 5 | (s.size >> 8 & 0x1F));
  p[1] = static_cast<uint8_t>(s.size);
}

// 33-bit 90 kHz clock values wrap.
constexpr uint64_t kClockMask = (uint64_t{1} << 33) - 1;
inline uint64_t clock33(int64_t t) { return static_cast<uint64_t>(t) & kClockMask; }

inline void put_scr(uint8_t* p, int64_t t) {
  const uint64_t s = clock33(t);
  p[0] = static_cast<uint8_t>(0x44 | (s >> 27 & 0x38) | (s >> 28 & 0x03));
  p[1] = static_cast<uint8_t>(s >> 20);
  p[2] = static_cast<uint8_t>((s >> 12 & 0xF8) | 0x04 | (s >> 13 & 0x03));
  p[3] = static_cast<uint8_t>(s >> 5);
  p[4] = static_cast<uint8_t>((s << 3 & 0xF8) | 0x04);  // extension bits 8..7 are 0
  p[5] = 0x01;                                           // extension 6..0 = 0, marker
}

inline void put_mux_rate(uint8_t* p, uint64_t field) {
  const uint32_t v = static_cast<uint32_t>(field << 2 | 3);
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}

inline void put_pts(uint8_t* p, int64_t t) {
  const uint64_t s = clock33(t);
  p[0] = static_cast<uint8_t>(kPtsOnlyPrefix | (s >> 29 & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(s >> 22);
  p[2] = static_cast<uint8_t>((s >> 14 & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(s >> 7);
  p[4] = static_cast<uint8_t>((s << 1 & 0xFE) | 1);
}

inline int64_t get_pts(const uint8_t* p) {
  return static_cast<int64_t>(uint64_t{p[0] & 0x0Eu} << 29 | uint64_t{p[1]} << 22 | uint64_t{p[2] & 0xFEu} << 14 |
                              uint64_t{p[3]} << 7 | uint64_t{p[4]} >> 1);
}

inline bool has_prefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
using qbx::base::get_be16;
using qbx::base::put_be16;

}  // namespace zelmux::psfmt
