#pragma once
// The FramebufferUpdate messages of the UI connection: one rectangle, then the body of
// the box's own encodings. Network byte order throughout.
#include <cstddef>
#include <cstdint>

namespace qbx::uiengine::screen_update {

constexpr std::uint8_t kFramebufferUpdate = 0;

constexpr std::size_t kType = 0;
constexpr std::size_t kRectangles = 2;
constexpr std::size_t kX = 4;
constexpr std::size_t kY = 6;
constexpr std::size_t kWidth = 8;
constexpr std::size_t kHeight = 10;
constexpr std::size_t kEncoding = 12;
constexpr std::size_t kHeaderSize = 16;

constexpr std::int32_t rfbEncodingYuvPlanes = 8;
constexpr std::int32_t rfbEncodingYuvRect = 9;
constexpr std::int32_t rfbEncodingOsdData = 101;

// Encodings 8 and 9: two zlib blocks, each behind its length and the value 2.
constexpr std::size_t kBlockHeaderSize = 8;
constexpr std::uint32_t kBlockMark = 2;
constexpr std::size_t kPlanesOverhead = kHeaderSize + 2 * kBlockHeaderSize;
static_assert(kPlanesOverhead == 32);

// Encoding 101: item kind, payload length, then the payload.
namespace osd {
constexpr std::size_t kItemKind = kHeaderSize;       // 1 packed file, 2 single image
constexpr std::size_t kPayloadLength = kHeaderSize + 4;
constexpr std::size_t kPayload = kHeaderSize + 20;
constexpr std::uint8_t kPackedFile = 1;
constexpr std::uint8_t kSingleImage = 2;
}  // namespace osd
static_assert(osd::kPayload == 36);

// Client messages the engine reads.
constexpr std::uint8_t rfbFramebufferUpdateRequest = 3;
constexpr std::size_t kUpdateRequestSize = 10;
constexpr std::size_t kUpdateRequestHeight = 8;

}  // namespace qbx::uiengine::screen_update
