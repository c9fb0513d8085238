#pragma once
// The Windows bitmap file: a 14-byte file header, an information header of at least 40
// bytes, an optional colour table, then the rows, each padded to 4 bytes. Every field is
// little-endian.
#include <cstddef>
#include <cstdint>

namespace qbx::gdi::bmp {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;  // smallest header read; later versions extend it

namespace file_off {
constexpr std::size_t kType = 0;     // "BM"
constexpr std::size_t kSize = 2;     // u32, not trusted
constexpr std::size_t kOffBits = 10; // u32: where the rows start
}  // namespace file_off

// From the start of the information header.
namespace info_off {
constexpr std::size_t kSize = 0;         // u32
constexpr std::size_t kWidth = 4;        // i32
constexpr std::size_t kHeight = 8;       // i32; negative: rows run top-down
constexpr std::size_t kPlanes = 12;      // u16
constexpr std::size_t kBitCount = 14;    // u16
constexpr std::size_t kCompression = 16; // u32
constexpr std::size_t kClrUsed = 32;     // u32
// The three colour masks of BI_BITFIELDS, right after a 40-byte header or inside a
// larger one.
constexpr std::size_t kRedMask = 40;
constexpr std::size_t kGreenMask = 44;
constexpr std::size_t kBlueMask = 48;
}  // namespace info_off
static_assert(info_off::kClrUsed + 8 == kInfoHeaderSize);

constexpr std::uint16_t kTypeBM = 0x4D42;  // "BM" read little-endian
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kPaletteEntrySize = 4;  // blue, green, red, unused

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes per row, padded to 4.
constexpr std::uint64_t row_bytes(std::uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace qbx::gdi::bmp
