#pragma once
// What one block at the start of a recording tells: the pack header's kind and clock,
// the radio recording's byte rate, the picture height of the first sequence header.
#include <cstddef>
#include <cstdint>

namespace zelfread {

// Leading marks of the writer's radio recordings.
constexpr char kDvbRadioMark[] = "ZELRadioDVBT";      // 12 bytes
constexpr char kAnalogRadioMark[] = "ZELRadioAnalog"; // 14 bytes

enum PackKind { kNoPack = 0, kOtherPack = 1, kMpeg1Pack = 3, kMpeg2Pack = 4 };

// The first pack start code of the block, when the 11 bytes after it lie inside.
PackKind first_pack_kind(const std::uint8_t* p, std::size_t n);

struct PackClock {
  bool found = false;
  bool mpeg2 = false;
  std::size_t offset = 0;   // of the start code in the block
  std::int64_t clock = 0;   // 90 kHz
};
// The first pack start code of the block and its system clock reference (the MPEG-2
// base, the extension left out). Not found when its header does not fit.
PackClock first_pack_clock(const std::uint8_t* p, std::size_t n);

// Bytes per second of the first MPEG-1 Layer II frame header; 0 for none or another layer.
double radio_byte_rate(const std::uint8_t* p, std::size_t n);

// Vertical size of the first sequence header whose size bytes lie inside; -1 without one.
int first_vertical_size(const std::uint8_t* p, std::size_t n);

bool starts_with(const std::uint8_t* p, std::size_t n, const char* mark, std::size_t mark_length);

}  // namespace zelfread
