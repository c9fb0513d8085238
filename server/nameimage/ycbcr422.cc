/*
 * Walks the bitmap row by row and writes 4:2:2 bytes through a bounded put, returning early with
 * the count written once the span is full.
 */
#include "server/nameimage/ycbcr422.h"

namespace zelsms {

std::size_t convert_to_ycbcr422(const qbx::gdi::Bitmap& bitmap, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  auto put = [&](std::uint8_t v) {
    if (n >= out.size()) return false;
    out[n++] = v;
    return true;
  };
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* px = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x, px += qbx::gdi::Bitmap::kBytesPerPixel) {
      // Pixels are stored blue first, so the bytes are passed reversed as r, g, b.
      YCbCr c = rgb_to_ycbcr(px[2], px[1], px[0]);
      if (!put(c.y)) return n;
      // An odd width ends on an even x, which adds Cb Cr: 2 x width + 1 bytes a row.
      if (x % 2 == 0 && !(put(c.cb) && put(c.cr))) return n;
    }
  }
  return n;
}

}  // namespace zelsms
