#pragma once
// The box's picture layout: YCbCr 4:2:2 bytes, rows top to bottom; a pixel at an even x
// gives Y, Cb, Cr, a pixel at an odd x gives Y alone (the chroma of a pair is its left
// pixel's).
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/yuv/yuv.h"
#include "platform/gdi/bitmap.h"

namespace zelsms {

struct YCbCr {
  std::uint8_t y = 0;
  std::uint8_t cb = 0;
  std::uint8_t cr = 0;
};

// ITU-R BT.601 studio range, as the UI engine's screens use it.
constexpr YCbCr rgb_to_ycbcr(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto c = qbx::common::yuv::ToYcc(r, g, b);
  return {c.y, c.cb, c.cr};
}

// Converts the whole bitmap, or as much as fits in out; the bytes written.
std::size_t convert_to_ycbcr422(const qbx::gdi::Bitmap& bitmap, std::span<std::uint8_t> out);

}  // namespace zelsms
