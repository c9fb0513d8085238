/*
 * Writes and bounds the 24-bit bitmap images laid out in the header. Build turns top-down rows
 * into a bottom-up image with both headers filled. Read checks a stored image's headers against
 * its size before any row is read, and returns the offsets and stride that the capture buffer's
 * compare and the screen encoder then index with.
 */
#include "uiengine/screen/bitmap_image.h"

#include <cstring>

#include "platform/base/byte_order.h"

namespace qbx::uiengine::bitmap {

std::vector<std::uint8_t> Build(const std::uint8_t* top_down, std::size_t stride, std::uint32_t width,
                                std::uint32_t height) {
  // Rows are padded to four bytes: a width of 721 needs 2163 bytes of pixels per row, stored in
  // 2164.
  const std::size_t out_stride = Stride(width, 24);
  // Zero-filled, so the fields left unwritten and each row's padding stay 0.
  std::vector<std::uint8_t> image(kSize + out_stride * height, 0);
  std::uint8_t* p = image.data();
  p[0] = 'B';
  p[1] = 'M';
  base::put_le32(p + kFileSize, static_cast<std::uint32_t>(image.size()));
  base::put_le32(p + kPixelOffset, kSize);
  base::put_le32(p + kHeaderSize, kInfoHeaderSize);
  base::put_le32(p + kWidth, width);
  base::put_le32(p + kHeight, height);
  base::put_le16(p + kPlanes, 1);
  base::put_le16(p + kBitCount, 24);
  for (std::uint32_t row = 0; row < height; ++row) {
    // Source row 0, the top of the picture, lands in the last stored row; only width * 3 bytes are
    // copied, so the source stride may be wider than the output's.
    std::memcpy(p + kSize + (height - 1 - row) * out_stride, top_down + row * stride, width * 3u);
  }
  return image;
}

std::optional<Layout> Read(std::span<const std::uint8_t> image) {
  if (image.size() < kSize) return std::nullopt;
  const std::uint8_t* p = image.data();
  const std::uint32_t header = base::get_le32(p + kHeaderSize);
  const auto height = static_cast<std::int32_t>(base::get_le32(p + kHeight));
  Layout l;
  l.width = base::get_le32(p + kWidth);
  l.bits = base::get_le16(p + kBitCount);
  if (header < kInfoHeaderSize || header > image.size() || height < 1 || l.bits == 0 || l.bits > 32) {
    return std::nullopt;
  }
  l.height = static_cast<std::uint32_t>(height);
  std::size_t colours = base::get_le32(p + kColoursUsed);
  // With no count given, an 8-bit image has a full table of 256 entries; 24 bits have none.
  if (colours == 0 && l.bits <= 8) colours = std::size_t{1} << l.bits;
  if (colours > 256) return std::nullopt;
  l.pixels = kFileHeaderSize + header + 4 * colours;
  l.stride = Stride(l.width, l.bits);
  if (l.width == 0 || l.width > 1u << 16 || l.pixels > image.size()) return std::nullopt;
  // Dividing keeps the bound from overflowing: 100 bytes after a 54-byte header, at stride 24,
  // hold 4 rows, so a height of 5 is refused.
  if ((image.size() - l.pixels) / l.stride < l.height) return std::nullopt;
  return l;
}

}  // namespace qbx::uiengine::bitmap
