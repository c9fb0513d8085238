#pragma once
// The on-screen display's items as the renderer stores them in the capture buffer (host
// order), and the image record the box is sent (OsdImage, big-endian as the box is).
#include <cstddef>
#include <cstdint>

namespace qbx::uiengine {

// One image entry, in the pack (kind 102) and in the current-file record (kind 103).
namespace osd_entry {
constexpr std::size_t kPixelLength = 0;  // u32: bytes of 32-bit pixels that follow the header
constexpr std::size_t kName = 4;         // 12 UTF-16 units
constexpr std::size_t kNameUnits = 12;
constexpr std::size_t kX = 28;           // u16 x, y, width, height
constexpr std::size_t kY = 30;
constexpr std::size_t kWidth = 32;
constexpr std::size_t kHeight = 34;
constexpr std::size_t kHeaderSize = 36;
}  // namespace osd_entry

// Both frames begin with their u32 total length; the record ends in a u32 duration.
constexpr std::size_t kOsdTotalLength = 0;
constexpr std::size_t kOsdFirstEntry = 4;
constexpr std::size_t kOsdDurationSize = 4;

namespace osd_image {
constexpr std::size_t kX = 0;
constexpr std::size_t kY = 2;
constexpr std::size_t kWidth = 4;
constexpr std::size_t kHeight = 6;
constexpr std::size_t kYuvLength = 8;
constexpr std::size_t kAlphaLength = 12;
constexpr std::size_t kHeaderSize = 16;
}  // namespace osd_image

}  // namespace qbx::uiengine
