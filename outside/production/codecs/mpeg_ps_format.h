#pragma once
// MPEG program streams (ISO/IEC 13818-1 and 11172-1), as far as the output splitter
// and the time line read them: start codes, pack and system headers, PES packets.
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

// Times: the MPEG-2 pack header's SCR base sits in bytes 4 to 9 and its program mux rate
// (22 bits, in units of 50 bytes a second) in bytes 10 to 12. A PES header's PTS_DTS_flags
// are the top two bits of byte 7; the PTS, then the DTS, follow at byte 9, 5 bytes each.
// Both count 90 kHz ticks in 33 bits.
inline constexpr size_t kPackScrOffset = 4;
inline constexpr size_t kPackMuxRateOffset = 10;
inline constexpr size_t kPes2PtsDtsFlagsOffset = 7;
inline constexpr size_t kPes2TimesOffset = 9;
inline constexpr size_t kTimeStampSize = 5;
inline constexpr uint8_t kSystemHeader = 0xBB;
inline constexpr uint8_t kPaddingStream = 0xBE;
inline constexpr uint8_t kPrivateStream2 = 0xBF;
inline constexpr uint64_t kTimeWrap = uint64_t(1) << 33;

// System header (start code 0xBB, its length as a PES packet's): marker, rate_bound (22
// bits, 50 bytes a second), marker in bytes 6 to 8; audio_bound in the top 6 bits of byte
// 9; video_bound in the low 5 bits of byte 10, whose bit 5 is a marker. From byte 12 on,
// 3-byte stream bound entries while the top bit is set: stream id, then '11', the buffer
// bound's scale (1024 bytes when set, else 128) and its 13-bit size. Id 0xB7 opens a
// 6-byte entry for an extended stream id.
inline constexpr size_t kSysRateBoundOffset = 6;
inline constexpr size_t kSysAudioBoundOffset = 9;
inline constexpr size_t kSysVideoBoundOffset = 10;
inline constexpr size_t kSysFixedSize = 12;
inline constexpr size_t kSysBoundEntrySize = 3;
inline constexpr size_t kSysExtendedEntrySize = 6;
inline constexpr uint8_t kExtendedStreamId = 0xB7;
inline constexpr uint8_t kFirstBoundId = 0xB8;  // 0xB8: every audio stream, 0xB9: every video stream

}  // namespace qbx::codecs::ps
