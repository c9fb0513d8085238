#pragma once
// The search result record the worker hands to the dialog: 540 bytes, little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx::search {

namespace record {
constexpr std::size_t kPath = 0;          // 260 UTF-16 units, null-terminated
constexpr std::size_t kPathUnits = 260;
constexpr std::size_t kMusic = 520;       // 1 when music files were found
constexpr std::size_t kVideos = 524;
constexpr std::size_t kPictures = 528;
constexpr std::size_t kRadio = 532;
constexpr std::size_t kCount = 536;       // matching files in the folder itself
constexpr std::size_t kSize = 540;
constexpr std::uint32_t kDataId = 1;      // dwData of the hand-over
static_assert(kPath + kPathUnits * 2 == kMusic);
static_assert(kCount + 4 == kSize);
}  // namespace record

using RecordBytes = std::array<std::uint8_t, record::kSize>;

struct SearchResult {
  std::string folder;  // UTF-8, no trailing "/" except for "/"
  bool music = false, videos = false, pictures = false, radio = false;
  std::uint32_t count = 0;
};

// False when the folder does not fit in 259 UTF-16 units (it is never cut) or is not
// valid UTF-8.
bool EncodeRecord(const SearchResult& result, RecordBytes& out);
// False when the path is not terminated within its field or is not valid UTF-16.
bool DecodeRecord(const RecordBytes& in, SearchResult& out);

}  // namespace qbx::search
