#pragma once
// Thumbnails of media files, as the shell's image extractor gives them: a picture, a
// video's frame at a tenth of its length, or an audio file's cover, fitted inside the
// asked size with its aspect kept.
#include <string>

#include "platform/gdi/bitmap.h"

namespace qbx::shell {

// Pictures larger than this are not decoded: a file's header can claim any size.
constexpr long long kMaxDecodePixels = 64LL * 1000 * 1000;

// The fitted size of a width x height picture inside max_w x max_h (sides rounded to the
// nearest pixel, at least 1).
void fit_inside(int width, int height, int max_w, int max_h, int* out_w, int* out_h);

// Only local files are read; a file that holds no picture gives an error.
Result<gdi::Bitmap> extract_thumbnail(const std::string& path, int max_w, int max_h);

}  // namespace qbx::shell
