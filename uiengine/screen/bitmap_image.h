#pragma once
// The 24-bit bitmap file image that the page capture stores (file header, information
// header, pixels bottom row first), all fields little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qbx::uiengine::bitmap {

constexpr std::size_t kType = 0;         // "BM"
constexpr std::size_t kFileSize = 2;
constexpr std::size_t kPixelOffset = 10;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kHeaderSize = 14;  // the information header's own size
constexpr std::size_t kWidth = 18;
constexpr std::size_t kHeight = 22;
constexpr std::size_t kPlanes = 26;
constexpr std::size_t kBitCount = 28;
constexpr std::size_t kCompression = 30;
constexpr std::size_t kColoursUsed = 46;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kSize = kFileHeaderSize + kInfoHeaderSize;  // pixels follow
static_assert(kSize == 54);

constexpr std::size_t Stride(std::uint32_t width, std::uint32_t bits) {
  return 4 * ((static_cast<std::size_t>(bits) * width + 31) / 32);
}

// The image of w x h pixels (B, G, R, rows of stride bytes, top row first).
std::vector<std::uint8_t> Build(const std::uint8_t* top_down, std::size_t stride, std::uint32_t width,
                                std::uint32_t height);

// What a reader may rely on after bounding a stored image.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // rows stored bottom-up
  std::uint32_t bits = 0;
  std::size_t pixels = 0;    // offset of the last row on screen (the first stored)
  std::size_t stride = 0;
};
// Empty unless the headers fit, the height is positive and every row lies inside.
std::optional<Layout> Read(std::span<const std::uint8_t> image);

}  // namespace qbx::uiengine::bitmap
