#pragma once
// Device-independent bitmaps of 32 bits per pixel (blue, green, red, unused), the
// drawing surface of everything the system renders for the box.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/result.h"

namespace qbx::gdi {

// A colour as Windows gives it: 0x00BBGGRR.
using ColorRef = std::uint32_t;

constexpr ColorRef rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}
constexpr std::uint8_t red_of(ColorRef c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t green_of(ColorRef c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blue_of(ColorRef c) { return static_cast<std::uint8_t>(c >> 16); }

// Left and top inside, right and bottom outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Largest bitmap the layer makes: sizes come from the network and from files.
constexpr int kMaxBitmapSide = 8192;
constexpr std::size_t kMaxBitmapPixels = std::size_t{4096} * 4096;

// Rows run from the top of the picture to its bottom, 4 bytes per pixel, no padding.
class Bitmap {
 public:
  static constexpr std::size_t kBytesPerPixel = 4;

  // A black bitmap; refused when a side is not 1 to kMaxBitmapSide or the pixels
  // exceed kMaxBitmapPixels.
  static Result<Bitmap> create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * kBytesPerPixel; }
  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }
  const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }

  // Inside the bitmap only.
  ColorRef pixel(int x, int y) const;
  void set_pixel(int x, int y, ColorRef c);

 private:
  Bitmap(int width, int height);
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Fills the part of r that lies inside the bitmap.
void fill_rect(Bitmap& dst, const Rect& r, ColorRef c);
// Copies src with its top-left corner at (x, y), clipped to dst.
void bit_blt(Bitmap& dst, int x, int y, const Bitmap& src);
// src scaled to width x height, each target pixel taking its nearest source pixel.
Result<Bitmap> stretch(const Bitmap& src, int width, int height);

}  // namespace qbx::gdi
