#pragma once
// Byte layouts of the MPEG program-stream, video and audio headers the server scans
// (ISO/IEC 11172-1/-2/-3, ISO/IEC 13818-1/-2). Offsets count from the first byte of a
// header's start code (b0).
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/byte_order.h"

namespace zelsms::mpegfmt {

// Start codes, read as big-endian 32-bit values.
constexpr uint32_t kSequenceHeader = 0x000001B3;
constexpr uint32_t kGopHeader = 0x000001B8;
constexpr uint32_t kPictureStart = 0x00000100;
constexpr uint32_t kVideoPesFirst = 0x000001E0;
constexpr uint32_t kVideoPesLast = 0x000001EF;
constexpr size_t kStartCodeSize = 4;

// PES packet header (11172-1 2.4.3.6, 13818-1 2.4.3.6).
constexpr size_t kPesLengthOffset = 4;   // BE16 PES_packet_length
constexpr size_t kPesFixedSize = 6;      // start code + length; the length counts after these
constexpr size_t kPesFlagsOffset = 6;    // b6: '10' marks the MPEG-2 header
constexpr uint8_t kMpeg2FlagsMask = 0xC0;
constexpr uint8_t kMpeg2FlagsMark = 0x80;
constexpr size_t kMpeg2HeaderLengthOffset = 8;  // b8: PES_header_data_length
constexpr size_t kMpeg2HeaderFixedSize = 9;     // b0..b8; the header data follow

// MPEG-1 PES header fields after the length.
constexpr uint8_t kPesStuffing = 0xFF;
constexpr uint8_t kStdBufferMask = 0xC0, kStdBufferMark = 0x40;  // '01': STD buffer fields
constexpr size_t kStdBufferSize = 2;
constexpr uint8_t kPtsMask = 0xF0, kPtsOnlyMark = 0x20, kPtsDtsMark = 0x30;
constexpr size_t kPtsOnlySize = 5, kPtsDtsSize = 10;
constexpr uint8_t kNoTimestamps = 0x0F;
constexpr size_t kNoTimestampsSize = 1;

// Picture header (11172-2 2.4.2.5): picture_coding_type in bits 5..3 of b5.
constexpr size_t kPictureTypeOffset = 5;
constexpr unsigned kPictureTypeShift = 3, kPictureTypeMask = 7;
constexpr unsigned kPictureTypeI = 1;

// Sequence header (11172-2 2.4.2.3): b4..b10 hold the sizes, codes and bit rate.
constexpr size_t kSeqHdrFieldsEnd = 12;  // bytes tested from b0 on

// MPEG audio frame header (11172-3 2.4.1.3): 12 sync bits, then ID, layer, ...
constexpr size_t kAudioHeaderSize = 4;
constexpr uint8_t kAudioSync0 = 0xFF;
constexpr uint8_t kAudioSync1Mask = 0xF0;

// Headers placed in front of the stored sequence header on the first read.
constexpr std::array<uint8_t, 8> kFirstReadPesMpeg1 = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0xFF, 0x0F};
constexpr std::array<uint8_t, 9> kFirstReadPesMpeg2 = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};

// Audio bit rates in kbit/s by ID, layer code (3 Layer I, 2 Layer II, 1 Layer III)
// and bit-rate index; layer code 0 is reserved and gives 0.
constexpr uint16_t kAudioBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // ID 1, Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // ID 1, Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // ID 1, Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // ID 0, Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // ID 0, Layers II, III
};

inline uint16_t audio_bit_rate_kbps(unsigned id, unsigned layer, unsigned index) {
  if (layer == 0 || layer > 3 || index > 15) return 0;
  unsigned row = id ? 3 - layer : (layer == 3 ? 3 : 4);
  return kAudioBitRates[row][index];
}

// Big-endian fields.
inline uint16_t be16(const uint8_t* p) { return qbx::base::get_be16(p); }
inline uint32_t be32(const uint8_t* p) { return qbx::base::get_be32(p); }
using qbx::base::put_be16;

inline bool is_video_pes(uint32_t code) { return code >= kVideoPesFirst && code <= kVideoPesLast; }
inline bool has_prefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
inline unsigned picture_type(const uint8_t* p) {
  return (p[kPictureTypeOffset] >> kPictureTypeShift) & kPictureTypeMask;
}
inline bool is_mpeg2_pes(const uint8_t* p) { return (p[kPesFlagsOffset] & kMpeg2FlagsMask) == kMpeg2FlagsMark; }
// From the start code up to the payload; reads b8.
inline size_t mpeg2_header_size(const uint8_t* p) { return kMpeg2HeaderFixedSize + p[kMpeg2HeaderLengthOffset]; }

}  // namespace zelsms::mpegfmt
