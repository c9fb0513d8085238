#pragma once
// Byte layouts of the elementary streams the multiplexer cuts: MPEG-2 video start codes
// (ISO/IEC 13818-2 6.2), MPEG-1 Layer II frame headers (ISO/IEC 11172-3 2.4.1.3) and DVD
// subpicture PES packets. Offsets count from the first byte of a start code or header.
#include <cstddef>
#include <cstdint>

namespace zelmux::esfmt {

// Video start code values (the byte after 00 00 01) that cut units.
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kGopCode = 0xB8;
// Bytes a unit needs in the block, from its first byte, before its start code counts.
constexpr size_t kSequenceHeaderMin = 12;
constexpr size_t kGopOrPictureMin = 8;
constexpr size_t kCutKeep = kSequenceHeaderMin - 1;  // tail kept while no start code counts
constexpr size_t kUnitMax = size_t{4} << 20;          // a longer unit is garbage

// Sequence header: frame_rate_code in the low four bits of byte 7.
constexpr size_t kFrameRateOffset = 7;
constexpr uint8_t kFrameRateMask = 0x0F;
// Whole frames per second by frame_rate_code (0 and 9 to 15: unknown).
constexpr int kFrameRates[16] = {0, 23, 24, 25, 29, 30, 50, 59, 60, 0, 0, 0, 0, 0, 0, 0};

// Picture header: temporal_reference is byte 4 and the top two bits of byte 5.
constexpr size_t kTrefOffset = 4;
constexpr uint8_t kTrefLowMask = 0xC0;
inline bool tref_is_zero(const uint8_t* p) { return p[kTrefOffset] == 0 && (p[kTrefOffset + 1] & kTrefLowMask) == 0; }

// MPEG-1 Layer II frame header.
constexpr size_t kAudioHeaderSize = 3;  // the bytes tested
constexpr uint8_t kAudioSync = 0xFF;
constexpr uint8_t kAudioB1Min = 0xF0;
constexpr uint8_t kAudioMpeg1Bit = 0x08;
constexpr uint8_t kAudioLayerMask = 0x06, kAudioLayer2 = 0x04;
constexpr uint8_t kAudioB2Min = 0x20, kAudioB2End = 0xF0;  // bit-rate index 2 to 14
constexpr unsigned kBitRateShift = 4;
constexpr unsigned kSamplingShift = 2, kSamplingMask = 3;
constexpr uint8_t kPaddingBit = 0x02;
constexpr int kLayer2BitRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kSamplingKhz[4] = {0, 48, 32, 0};  // 44.1 kHz (index 0) is not taken
constexpr size_t kAudioFrameMax = 144 * 384 / 32 + 1;

// DVD subpicture packet as a subtitle sample: a private-stream-1 PES packet with a PTS.
constexpr size_t kSubStreamOffset = 14;   // payload begins with the sub-stream number
constexpr size_t kSubpictureMin = 16;
constexpr uint8_t kAlignmentFlag = 0x04;  // in byte 6
constexpr uint8_t kPtsOnlyMin = 0x80, kPtsOnlyMax = 0xBF;  // byte 7
constexpr uint8_t kSubHeaderLength = 5;
constexpr uint8_t kFirstSubpicture = 0x20;
constexpr size_t kSubtitleEntries = 255;
constexpr size_t kSubtitleBlock = 64 * 1024;

}  // namespace zelmux::esfmt
