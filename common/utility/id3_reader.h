#pragma once
// The tag reader: finds an ID3v2 tag at the start of a file or an ID3v1 trailer at its
// end and hands out the text of one field.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/sys/unique_fd.h"

namespace qbx::common {

// Field index.
enum : int {
  kId3Title = 0,
  kId3Artist = 1,
  kId3Album = 2,
  kId3Track = 3,
  kId3Year = 4,
  kId3Genre = 5,
};

// The ID3v1 genre names, 0 "Blues" to 147 "Synthpop".
const char* id3_genre_name(int index);

// The text of the first frame of that id in a v2 tag (bytes: the tag from its header
// on, cut to the file); false when there is none. The walk stays inside bytes.
bool id3v2_frame_text(std::span<const std::uint8_t> tag, int major, const char* frame_id,
                      std::string& out);
// Decodes a text frame's data (encoding byte first) to UTF-8, cut to 259 UTF-16 units.
std::string id3_decode_text(std::span<const std::uint8_t> data);
// One field of a v1 trailer; false when it is not available there.
bool id3v1_field(std::span<const std::uint8_t, 128> trailer, int field, std::string& out);

class ID3Reader {
 public:
  ID3Reader() = default;
  ID3Reader(const ID3Reader&) = delete;
  ID3Reader& operator=(const ID3Reader&) = delete;
  ~ID3Reader() { Close(); }

  // 1 when a tag was found.
  int Open(const std::string& path);
  // 1 and out set when the tag has the field; out untouched otherwise.
  int GetFrameText(int field, std::string& out);
  void Close();

  int version() const { return version_; }  // -1 none, 1 trailer, 2 header

 private:
  bool map_tag();

  int version_ = -1;
  int major_ = 0;
  int revision_ = 0;
  sys::UniqueFd fd_;
  std::uint64_t file_size_ = 0;
  std::size_t tag_end_ = 0;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::uint8_t trailer_[128] = {};
};

}  // namespace qbx::common
