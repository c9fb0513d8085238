#pragma once
// Windows bitmap files: uncompressed 1, 4, 8, 24 and 32 bits per pixel, and 32 bits
// with colour masks.
#include <cstdint>
#include <span>
#include <string>

#include "platform/gdi/bitmap.h"

namespace qbx::gdi {

// Files larger than this are refused without reading them.
constexpr std::size_t kMaxBmpFileSize = std::size_t{64} << 20;

Result<Bitmap> decode_bmp(std::span<const std::uint8_t> file);
// Loads a file; with width and height above 0 the picture is scaled to them.
Result<Bitmap> load_bmp(const std::string& path, int width = 0, int height = 0);

}  // namespace qbx::gdi
