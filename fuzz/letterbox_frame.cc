// The letterbox filter reads the format blocks its neighbours give it and places frames
// of any length in buffers of any size: nothing may be read or written outside them.
//
// Input: kind (1 byte), v (1 signed byte), two format blocks (each: format byte, length
// byte, then that many bytes), the input sample's length and the output buffer's size
// (2 bytes each, in KiB units plus a byte count), the rest is picture data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/letterbox/letterbox_frame.h"
#include "platform/dshow/guids.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
};

// A format block of exactly the length given, so an over-read is caught.
std::vector<std::uint8_t> format_block(Reader& r, AM_MEDIA_TYPE& mt) {
  std::uint8_t which = r.byte();
  mt.formattype = which % 3 == 0 ? FORMAT_VideoInfo : which % 3 == 1 ? FORMAT_VideoInfo2 : FORMAT_None;
  std::size_t length = r.byte();
  std::vector<std::uint8_t> block(length);
  for (auto& b : block) b = r.byte();
  mt.cbFormat = ULONG(length);
  mt.pbFormat = block.empty() ? nullptr : block.data();
  return block;
}

std::size_t buffer_length(Reader& r) {
  std::size_t kib = r.byte() % 32;  // up to 32 KiB
  return kib * 1024 + r.byte() * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::letterbox;
  Reader r{data, size};
  const Kind kinds[] = {Kind::kNone, Kind::kYv12, Kind::kRgb32, Kind::kRgb24};
  Kind kind = kinds[r.byte() % 4];
  int v = static_cast<std::int8_t>(r.byte());
  AM_MEDIA_TYPE in_mt{}, out_mt{};
  auto in_block = format_block(r, in_mt);
  auto out_block = format_block(r, out_mt);
  std::size_t src_len = buffer_length(r);
  std::size_t dst_size = buffer_length(r);
  const BITMAPINFOHEADER* in_header = video_header(in_mt);
  const BITMAPINFOHEADER* out_header = video_header(out_mt);
  if (!in_header || !out_header) return 0;
  auto in = picture_size(*in_header);
  auto out = picture_size(*out_header);
  if (!in || !out) return 0;
  std::vector<std::uint8_t> src(src_len), dst(dst_size);
  std::memcpy(src.data(), r.data, std::min(r.size, src_len));
  std::size_t length = 0;
  if (letterbox_frame(kind, *in, src.data(), src.size(), *out, dst.data(), dst.size(), v, &length) ==
      FrameResult::kDone) {
    if (length > dst.size()) __builtin_trap();
  }
  return 0;
}
