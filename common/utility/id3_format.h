#pragma once
// ID3 tags of MP3 files: the v2 header and frame headers at the start of the file, the
// 128-byte v1 trailer at its end.
#include <cstddef>
#include <cstdint>

namespace qbx::common::id3 {

constexpr std::size_t kHeadRead = 128;      // bytes read first
constexpr std::size_t kMinFileBytes = 20;   // fewer bytes read: no tag

// v2 header: "ID3", major, revision, flags, syncsafe size of what follows.
constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kMajorOffset = 3;
constexpr std::size_t kRevisionOffset = 4;
constexpr std::size_t kSizeOffset = 6;

// v2.2 frame header: 3-byte id, 3-byte size; v2.3/v2.4: 4-byte id, 4-byte size, 2 flags.
constexpr std::size_t kFrameHeader22 = 6;
constexpr std::size_t kFrameHeader23 = 10;

// v1 trailer fields.
constexpr std::size_t kTrailerSize = 128;
constexpr std::size_t kTitleOffset = 3;
constexpr std::size_t kArtistOffset = 33;
constexpr std::size_t kAlbumOffset = 63;
constexpr std::size_t kTextFieldSize = 30;
constexpr std::size_t kYearOffset = 93;
constexpr std::size_t kYearSize = 4;
constexpr std::size_t kGenreOffset = 127;
static_assert(kGenreOffset + 1 == kTrailerSize);
static_assert(kYearOffset + kYearSize + 30 == kGenreOffset);

// Text encodings of v2 text frames.
constexpr std::uint8_t kLatin1 = 0;
constexpr std::uint8_t kUtf16Bom = 1;
constexpr std::uint8_t kUtf16Be = 2;
constexpr std::uint8_t kUtf8 = 3;

// Texts handed out are cut to this many UTF-16 units.
constexpr std::size_t kMaxTextUnits = 259;

constexpr std::size_t kGenreCount = 148;

inline std::uint32_t syncsafe32(const std::uint8_t* p) {
  return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) |
         (std::uint32_t(p[2] & 0x7F) << 7) | std::uint32_t(p[3] & 0x7F);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint32_t be24(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

}  // namespace qbx::common::id3
