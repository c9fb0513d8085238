#pragma once
// MPEG program streams (ISO/IEC 13818-1 and 11172-1), as far as the output splitter
// reads them: start codes, pack headers and PES packets.
#include <cstddef>
#include <cstdint>

namespace qbx::codecs::ps {

inline constexpr size_t kStartCodeSize = 4;     // 00 00 01 id
inline constexpr uint8_t kPackStart = 0xBA;
inline constexpr uint8_t kEndCode = 0xB9;
inline constexpr uint8_t kFirstPesId = 0xBB;    // system header and every stream from here on
inline constexpr uint8_t kFirstAudioId = 0xC0;  // MPEG audio streams 0xC0 to 0xDF
inline constexpr uint8_t kLastAudioId = 0xDF;

// Pack header: MPEG-2 ('01' in the top bits of byte 4) is 14 bytes plus the stuffing
// length in the low 3 bits of byte 13; MPEG-1 ('0010') is 12 bytes.
inline constexpr size_t kPackMpeg2Size = 14;
inline constexpr size_t kPackStuffingOffset = 13;
inline constexpr size_t kPackMpeg1Size = 12;

// PES packet: a 16-bit big-endian length at offset 4 counts the bytes after it.
inline constexpr size_t kPesLengthOffset = 4;
inline constexpr size_t kPesHeaderSize = 6;
// MPEG-2 PES header: '10' at the top of byte 6, the header data length at byte 8.
inline constexpr size_t kPes2FlagsOffset = 6;
inline constexpr size_t kPes2HeaderLengthOffset = 8;
inline constexpr size_t kPes2FixedSize = 9;
inline constexpr size_t kMaxPesSize = kPesHeaderSize + 0xFFFF;

}  // namespace qbx::codecs::ps
