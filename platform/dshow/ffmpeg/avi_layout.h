#pragma once
// Where an AVI file keeps its data and its index, read from the RIFF chunks themselves:
// libavformat's index does not say whether it came from the file or from the chunks it
// read while probing.
#include <cstdint>

namespace qbx::dshow::av {

class ByteSource;

struct AviLayout {
  int64_t movi_end = -1;     // the end of the last movi list (-1: none); may lie past the file's end
  bool has_idx1 = false;     // an idx1 chunk lies whole inside the file
};

AviLayout read_avi_layout(ByteSource& source);

// True when nothing but padding and index chunks (JUNK, ix##) lies from `from` to `end`:
// a last indexed chunk that ends there ends the data.
bool only_padding_between(ByteSource& source, int64_t from, int64_t end);

}  // namespace qbx::dshow::av
