#pragma once
// Pictures with alpha: the images the on-screen display is built from (PNG files) and
// the canvas it is drawn on.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qbx::gdi {

// Colour with alpha as GDI+ gives it: 0xAARRGGBB.
using Argb = std::uint32_t;

constexpr Argb argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (static_cast<Argb>(a) << 24) | (static_cast<Argb>(r) << 16) | (static_cast<Argb>(g) << 8) | b;
}

// Straight (not premultiplied) pixels B, G, R, A; rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Refused when it is not a PNG, is damaged, or a side is outside 1 to kMaxBitmapSide or
// the pixel count exceeds kMaxBitmapPixels (checked before the pixels are decoded).
Result<Image> load_png(const std::string& path);
// 8-bit RGBA PNG; for the images we install and for tests.
Result<void> save_png(const std::string& path, const Image& image);

}  // namespace qbx::gdi
