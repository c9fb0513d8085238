// MP3 files come from anywhere: the tag walk must stay inside whatever bytes it gets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/utility/id3_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // The fourth byte of an ID3v2 header holds the major version. Inputs of 3 bytes or fewer use 3.
  int major = size > 3 ? data[3] : 3;
  // The list mixes four-letter ids with the three-letter ids of the older tag form.
  for (const char* id : {"TIT2", "TPE1", "TALB", "TRCK", "TDRC", "TCON", "TT2", "TP1"}) {
    std::string out;
    qbx::common::id3v2_frame_text(bytes, major, id, out);
  }
  std::string text = qbx::common::id3_decode_text(bytes);
  if (text.size() > 4 * 259) __builtin_trap();
  if (size >= 128) {
    // The last 128 bytes are read as an ID3v1 trailer, and each of its six fields is read in turn.
    std::span<const std::uint8_t, 128> trailer(data + size - 128, 128);
    for (int field = 0; field < 6; ++field) {
      std::string out;
      qbx::common::id3v1_field(trailer, field, out);
    }
  }
  return 0;
}
