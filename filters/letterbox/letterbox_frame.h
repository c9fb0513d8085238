#pragma once
// The letterbox picture work, apart from the filter: reading a video format block and
// placing one frame, unscaled, in the centre of a larger one. Every size is checked
// against the buffers before a byte is read or written.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dshow/media_types.h"

namespace qbx::letterbox {

// Band bytes: black in studio-range RGB and luma, neutral chroma.
inline constexpr std::uint8_t kRgbBand = 0x10;
inline constexpr std::uint8_t kLumaBand = 0x10;
inline constexpr std::uint8_t kChromaBand = 0x80;

// The smallest format blocks whose bitmap header can be read.
inline constexpr ULONG kVideoInfoMin = sizeof(VIDEOINFOHEADER);    // 88, header at 48
inline constexpr ULONG kVideoInfo2Min = sizeof(VIDEOINFOHEADER2);  // 112, header at 72

enum class Kind { kNone, kYv12, kRgb32, kRgb24 };
Kind kind_of(const GUID& subtype);
// Bytes per pixel of an RGB kind (0 for the others).
int bytes_per_pixel(Kind kind);

// The bitmap header of a video-info format block, or null when the block is of another
// format or too short to hold one.
const BITMAPINFOHEADER* video_header(const AM_MEDIA_TYPE& mt);
BITMAPINFOHEADER* video_header(AM_MEDIA_TYPE& mt);

// The longest side of a picture we place: keeps every size well inside 64 bits.
inline constexpr std::int64_t kMaxSide = 1 << 16;

// A picture's size; a negative (top-down) height is kept as its magnitude. None for a
// side below 1 or beyond kMaxSide.
struct PictureSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
std::optional<PictureSize> picture_size(const BITMAPINFOHEADER& header);

// DIB rows: ((b × w + 31) / 32) × 4 bytes.
std::int64_t dib_stride(std::int64_t width, std::int64_t bits);
std::int64_t dib_size(std::int64_t width, std::int64_t height, std::int64_t bits);

// What a frame of one kind takes: the bytes the input picture needs, the bytes written
// to the output and the length the output sample gets.
std::int64_t input_bytes(Kind kind, PictureSize in);
std::int64_t output_bytes(Kind kind, PictureSize out);
std::int64_t output_length(Kind kind, PictureSize out);

enum class FrameResult { kDone, kShortInput, kSmallOutput, kBadKind };

// Places the input picture (every v-th line kept, v below 1 taken as 1) in the centre of
// the output picture and fills the bands. A part that does not fit keeps its centre.
// RGB: the extra band line of an odd count goes to the start of the buffer; rows are
// copied in buffer order. YV12 (planes Y, V, U, unpadded): the extra band line goes to
// the end. *length gets the output sample's length.
FrameResult letterbox_frame(Kind kind, PictureSize in, const std::uint8_t* src, std::size_t src_len,
                            PictureSize out, std::uint8_t* dst, std::size_t dst_size, int v,
                            std::size_t* length);

}  // namespace qbx::letterbox
