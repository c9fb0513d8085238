#pragma once
// The box's picture layout: YCbCr 4:2:2 bytes, rows top to bottom; a pixel at an even x
// gives Y, Cb, Cr, a pixel at an odd x gives Y alone (the chroma of a pair is its left
// pixel's).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gdi/bitmap.h"

namespace zelsms {

struct YCbCr {
  std::uint8_t y = 0;
  std::uint8_t cb = 0;
  std::uint8_t cr = 0;
};

// ITU-R BT.601 studio range with coefficients scaled by 2^15, remainders dropped.
constexpr YCbCr rgb_to_ycbcr(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Every sum stays within 0 to 2^23, so each quotient is a byte.
  std::int32_t y = (8432 * r + 16425 * g + 3176 * b + 524288) / 32768;
  std::int32_t cb = (14345 * b - 4818 * r - 9527 * g + 4194304) / 32768;
  std::int32_t cr = (14345 * r - 12045 * g - 2300 * b + 4194304) / 32768;
  return {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb), static_cast<std::uint8_t>(cr)};
}

// Converts the whole bitmap, or as much as fits in out; the bytes written.
std::size_t convert_to_ycbcr422(const qbx::gdi::Bitmap& bitmap, std::span<std::uint8_t> out);

}  // namespace zelsms
