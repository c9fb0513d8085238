/*
 * Builds and draws on 32-bit bitmaps. Pixels are stored blue, green, red, then an unused byte
 * zeroed on write. fill_rect and bit_blt clip to the destination. stretch picks nearest source
 * pixels into a fresh bitmap from create.
 */
#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <string>

namespace qbx::gdi {

Bitmap::Bitmap(int width, int height)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel, 0) {}

Result<Bitmap> Bitmap::create(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxBitmapPixels) {
    return Error{EINVAL, "bitmap size " + std::to_string(width) + "x" + std::to_string(height)};
  }
  return Bitmap(width, height);
}

ColorRef Bitmap::pixel(int x, int y) const {
  const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * kBytesPerPixel;
  // Memory holds blue at p[0] and red at p[2], while ColorRef keeps red in the low byte.
  return rgb(p[2], p[1], p[0]);
}

void Bitmap::set_pixel(int x, int y, ColorRef c) {
  std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * kBytesPerPixel;
  p[0] = blue_of(c);
  p[1] = green_of(c);
  p[2] = red_of(c);
  p[3] = 0;
}

void fill_rect(Bitmap& dst, const Rect& r, ColorRef c) {
  // Clipped to the bitmap; an empty or inverted rectangle runs no iterations.
  int left = std::max(r.left, 0);
  int top = std::max(r.top, 0);
  int right = std::min(r.right, dst.width());
  int bottom = std::min(r.bottom, dst.height());
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) dst.set_pixel(x, y, c);
  }
}

void bit_blt(Bitmap& dst, int x, int y, const Bitmap& src) {
  int left = std::max(x, 0);
  int right = std::min(x + src.width(), dst.width());
  // Horizontal clipping is done once here, while the row loop clips vertically by its own bounds.
  if (left >= right) return;
  for (int dy = std::max(y, 0); dy < std::min(y + src.height(), dst.height()); ++dy) {
    // Source row dy - y, skipping left - x pixels: for x = -3, left is 0 and the copy starts at
    // source pixel 3.
    const std::uint8_t* from = src.row(dy - y) + static_cast<std::size_t>(left - x) * Bitmap::kBytesPerPixel;
    std::copy_n(from, static_cast<std::size_t>(right - left) * Bitmap::kBytesPerPixel,
                dst.row(dy) + static_cast<std::size_t>(left) * Bitmap::kBytesPerPixel);
  }
}

Result<Bitmap> stretch(const Bitmap& src, int width, int height) {
  auto out = Bitmap::create(width, height);
  // A refused size passes its error through unchanged.
  if (!out) return out;
  for (int y = 0; y < height; ++y) {
    // Floor of y * src height / height, in 64 bits: a 3-row source stretched to 6 rows reads rows
    // 0,0,1,1,2,2.
    int sy = static_cast<int>(static_cast<std::int64_t>(y) * src.height() / height);
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<std::int64_t>(x) * src.width() / width);
      std::copy_n(src.row(sy) + static_cast<std::size_t>(sx) * Bitmap::kBytesPerPixel, Bitmap::kBytesPerPixel,
                  out->row(y) + static_cast<std::size_t>(x) * Bitmap::kBytesPerPixel);
    }
  }
  return out;
}

}  // namespace qbx::gdi
