/*
 * Computes the byte sizes of YV12, RGB32 and RGB24 frames, reads the bitmap header out of a video
 * format block, and copies one frame into another of a different size, centred, with band bytes
 * around it. letterbox_frame checks the kind, both picture sizes and both buffer lengths before
 * touching anything, then hands each plane to place_plane with a row Span and a column Span from
 * fit. RGB is one plane with DIB-padded strides; YV12 is three unpadded planes, and the two chroma
 * planes share one pair of Spans. place_plane walks its destination plane once from start to end,
 * alternating fill runs and row copies, so each byte of the plane is written exactly once.
 */
#include "filters/letterbox/letterbox_frame.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/guids.h"

namespace qbx::letterbox {

namespace {

// Where n source lines (or pixels) go among m destination ones: the first source one
// kept, how many are kept, and how many destination ones come before them.
struct Span {
  std::int64_t skip = 0;
  std::int64_t count = 0;
  std::int64_t before = 0;
};

// A source that fits is copied whole, and the bands differ by one line only when dst − src is odd;
// extra_before puts that line first, so 479 into 480 gives before 1 with it and 0 without. A
// source that is too big is cropped evenly with no band: 800 into 720 keeps 720 starting at skip
// 40.
Span fit(std::int64_t src, std::int64_t dst, bool extra_before) {
  if (src <= dst) return {0, src, extra_before ? (dst - src + 1) / 2 : (dst - src) / 2};
  return {(src - dst) / 2, dst, 0};
}

// One plane's copy job. rows.skip and rows.count count kept lines, not source lines, and dst_lines
// × dst_stride bounds the whole plane written, row padding included.
struct Plane {
  const std::uint8_t* src;
  std::int64_t src_stride;
  std::uint8_t* dst;
  std::int64_t dst_stride;
  std::int64_t dst_lines;
  Span rows;
  Span cols;
  std::int64_t step;  // source lines per kept line
  std::int64_t bpp;
  std::uint8_t fill;
};

// Side bands are short: a few wide stores beat a call.
inline void fill_bytes(std::uint8_t* d, std::uint8_t value, std::size_t n) {
  if (n > 64) {
    std::memset(d, value, n);
    return;
  }
  // Multiplying by 0x0101010101010101 repeats the byte in all eight lanes, so 0x10 becomes
  // 0x1010101010101010; memcpy stores it without any alignment need.
  const std::uint64_t word = 0x0101010101010101ull * value;
  while (n >= 8) {
    std::memcpy(d, &word, 8);
    d += 8;
    n -= 8;
  }
  while (n--) *d++ = value;
}

// One copy per kept line; the band bytes between two copies (the right side of a line
// and the left side of the next, or a whole band) are one fill.
void place_plane(const Plane& p) {
  const std::size_t left = std::size_t(p.cols.before * p.bpp);
  const std::size_t copy = std::size_t(p.cols.count * p.bpp);
  // right also takes any DIB padding past the last pixel, so padding bytes get the band value too:
  // RGB24 340 px into 350 px (stride 1052) gives left 15, copy 1020, right 17.
  const std::size_t right = std::size_t(p.dst_stride) - left - copy;
  std::uint8_t* fill_at = p.dst;
  // The first fill covers every band line above the picture plus the left band of the first kept
  // line.
  std::size_t pending = std::size_t(p.rows.before * p.dst_stride) + left;
  for (std::int64_t i = 0; i < p.rows.count; ++i) {
    // Kept-line number times step gives the source line, so with step 2 the lines read are 0, 2, 4
    // and so on.
    const std::uint8_t* s = p.src + (p.rows.skip + i) * p.step * p.src_stride + p.cols.skip * p.bpp;
    fill_bytes(fill_at, p.fill, pending);
    std::uint8_t* row = fill_at + pending;
    std::memcpy(row, s, copy);
    fill_at = row + copy;
    pending = right + left;
  }
  std::uint8_t* end = p.dst + p.dst_lines * p.dst_stride;
  // Covers the right band of the last kept line and every band line below it; when no line is kept
  // (a step larger than the source height) this one memset fills the whole plane.
  std::memset(fill_at, p.fill, std::size_t(end - fill_at));
}

// 4x4 gives 16 + 2 × 4 = 24; odd sides round the chroma planes down, so 5x3 gives 15 + 2 × 2 = 19.
std::int64_t yv12_bytes(PictureSize s) { return s.width * s.height + 2 * (s.width / 2) * (s.height / 2); }

}  // namespace

Kind kind_of(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YV12) return Kind::kYv12;
  if (subtype == MEDIASUBTYPE_RGB32) return Kind::kRgb32;
  if (subtype == MEDIASUBTYPE_RGB24) return Kind::kRgb24;
  return Kind::kNone;
}

int bytes_per_pixel(Kind kind) {
  if (kind == Kind::kRgb32) return 4;
  if (kind == Kind::kRgb24) return 3;
  return 0;
}

const BITMAPINFOHEADER* video_header(const AM_MEDIA_TYPE& mt) {
  // A type without a format block yields null before its format type or length is looked at; the
  // length checks below keep bmiHeader inside the block.
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= kVideoInfoMin)
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= kVideoInfo2Min)
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

BITMAPINFOHEADER* video_header(AM_MEDIA_TYPE& mt) {
  // Shares the const overload's checks; the pointer returned points into mt's own format block.
  return const_cast<BITMAPINFOHEADER*>(video_header(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

std::optional<PictureSize> picture_size(const BITMAPINFOHEADER& header) {
  const std::int64_t width = header.biWidth;
  std::int64_t height = header.biHeight;
  // The sign only tells top-down from bottom-up rows, which the copy does not need: -480 is taken
  // as 480.
  if (height < 0) height = -height;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  return PictureSize{width, height};
}

// Rows round up to whole 32-bit words: 350 px at 24 bits is 8400 bits, (8400 + 31) / 32 = 263
// words, 1052 bytes.
std::int64_t dib_stride(std::int64_t width, std::int64_t bits) { return (bits * width + 31) / 32 * 4; }

std::int64_t dib_size(std::int64_t width, std::int64_t height, std::int64_t bits) {
  return dib_stride(width, bits) * height;
}

std::int64_t input_bytes(Kind kind, PictureSize in) {
  if (kind == Kind::kYv12) return yv12_bytes(in);
  return dib_size(in.width, in.height, 8 * bytes_per_pixel(kind));
}

std::int64_t output_bytes(Kind kind, PictureSize out) { return input_bytes(kind, out); }

std::int64_t output_length(Kind kind, PictureSize out) {
  // Twelve bits per pixel, rounded down, which is more than the planes take when a side is odd:
  // 5x3 gives 22 against 19 written.
  if (kind == Kind::kYv12) return out.width * out.height * 12 / 8;
  return output_bytes(kind, out);
}

FrameResult letterbox_frame(Kind kind, PictureSize in, const std::uint8_t* src, std::size_t src_len,
                            PictureSize out, std::uint8_t* dst, std::size_t dst_size, int v,
                            std::size_t* length) {
  // Every check comes before the first write, so a refused frame leaves dst as it was; the sides
  // are bounded by kMaxSide first, so the products below stay within 64 bits.
  if (kind == Kind::kNone) return FrameResult::kBadKind;
  if (in.width < 1 || in.height < 1 || in.width > kMaxSide || in.height > kMaxSide || !src)
    return FrameResult::kShortInput;
  if (out.width < 1 || out.height < 1 || out.width > kMaxSide || out.height > kMaxSide || !dst)
    return FrameResult::kSmallOutput;
  if (std::int64_t(src_len) < input_bytes(kind, in)) return FrameResult::kShortInput;
  const std::int64_t written = output_bytes(kind, out);
  const std::int64_t claimed = output_length(kind, out);
  // dst must hold both what the planes write and the length that is reported.
  if (std::int64_t(dst_size) < std::max(written, claimed)) return FrameResult::kSmallOutput;
  // A factor of 0 or below copies every line, as 1 does.
  const std::int64_t step = v < 1 ? 1 : v;

  if (kind != Kind::kYv12) {
    const std::int64_t p = bytes_per_pixel(kind);
    // The RGB row fit counts kept lines: 288 lines at step 2 keep 144, and fit puts (288 − 144 +
    // 1) / 2 = 72 band lines before them in 288.
    place_plane({src, dib_stride(in.width, 8 * p), dst, dib_stride(out.width, 8 * p), out.height,
                 fit(in.height / step, out.height, true), fit(in.width, out.width, false), step, p, kRgbBand});
  } else {
    // Y, then V and U at half width and half height.
    const std::int64_t in_y = in.width * in.height, in_c = (in.width / 2) * (in.height / 2);
    const std::int64_t out_y = out.width * out.height, out_c = (out.width / 2) * (out.height / 2);
    place_plane({src, in.width, dst, out.width, out.height, fit(in.height / step, out.height, false),
                 fit(in.width, out.width, false), step, 1, kLumaBand});
    // Chroma has half the lines, so the kept count is in.height / (2 × step): 480 lines at step 2
    // keep 120, centred in 240 with 60 before.
    const Span rows = fit(in.height / (2 * step), out.height / 2, false);
    const Span cols = fit(in.width / 2, out.width / 2, false);
    // Plane 0 starts right after Y and plane 1 one chroma plane later, in input and in output
    // alike.
    for (int plane = 0; plane < 2; ++plane) {
      place_plane({src + in_y + plane * in_c, in.width / 2, dst + out_y + plane * out_c, out.width / 2,
                   out.height / 2, rows, cols, step, 1, kChromaBand});
    }
    // Odd sizes leave a few bytes between the planes' end and the length.
    if (claimed > written) std::memset(dst + written, kChromaBand, std::size_t(claimed - written));
  }
  *length = std::size_t(claimed);
  return FrameResult::kDone;
}

}  // namespace qbx::letterbox
