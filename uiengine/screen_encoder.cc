/*
 * Builds one FramebufferUpdate message in output_ from a capture item: a raw 32-bit screen becomes
 * a 4:2:2 plane plus an alpha plane (encoding 8), and a 24-bit page bitmap becomes luma and chroma
 * planes placed by PagePosition (encoding 9). Each draw converts into the scratch vectors, writes
 * the 16-byte header with PutHeader, then appends two zlib blocks with AppendBlock. length_ marks
 * the message end and is set to 0 when a block fails, so Message() is then empty. The constructor
 * builds the colour tables that every draw reads.
 */
#include "uiengine/screen_encoder.h"

#include <zlib.h>

#include <algorithm>

#include "platform/base/byte_order.h"
#include "platform/base/debug_log.h"
#include "uiengine/bitmap_image.h"
#include "uiengine/capture_buffer.h"
#include "uiengine/screen_update_wire.h"

namespace qbx::uiengine {

namespace su = screen_update;
using common::yuv::Cb;
using common::yuv::Cr;
using common::yuv::Luma;
using common::yuv::LumaTable;

namespace {
constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr std::size_t kYuv422Size = kScreenPixels * 2;
constexpr std::size_t kAlphaSize = kScreenPixels;
// Room for the largest message: both planes of a whole screen, however badly they compress.
std::size_t OutputCapacity() {
  // Sizing output_ from compressBound of both whole-screen planes means AppendBlock's compress
  // always has room for them, even when the data does not shrink.
  return su::kPlanesOverhead + compressBound(kYuv422Size) + compressBound(kAlphaSize);
}
}  // namespace

ScreenEncoder::ScreenEncoder()
    : output_(OutputCapacity()), yuv422_(kYuv422Size), alpha_(kAlphaSize), luma_(kScreenPixels),
      chroma_(kScreenPixels + kHeight * 2) {
  BuildTables();
}

ScreenEncoder::Position ScreenEncoder::PagePosition(int width, int height) {
  int x = width <= kWidth ? (kWidth - width) / 2 : 0;
  int y;
  if (height >= 480) {
    y = height <= kHeight ? (kHeight - height) / 2 : 0;
  } else {
    y = (480 - height) / 2;
  }
  // Both offsets are rounded up to even: 640 x 400 gives x 40 and y (480 - 400) / 2 = 40, both
  // already even; the next line then moves x to 30.
  x = (x + 1) & ~1;
  y = (y + 1) & ~1;
  // Pages shorter than 480 are centred in a 480-row area rather than the full 576, and are moved
  // 10 pixels left once x exceeds 10; 100 x 100 gives x 310 - 10 = 300, y 190.
  if (height < 480 && x > 10) x -= 10;
  return {x, y};
}

void ScreenEncoder::PutHeader(int x, int y, int width, int height, std::int32_t encoding) {
  std::uint8_t* p = output_.data();
  std::fill_n(p, su::kHeaderSize, 0);
  p[su::kType] = su::kFramebufferUpdate;
  base::put_be16(p + su::kRectangles, 1);
  base::put_be16(p + su::kX, static_cast<std::uint16_t>(x));
  base::put_be16(p + su::kY, static_cast<std::uint16_t>(y));
  base::put_be16(p + su::kWidth, static_cast<std::uint16_t>(width));
  base::put_be16(p + su::kHeight, static_cast<std::uint16_t>(height));
  base::put_be32(p + su::kEncoding, static_cast<std::uint32_t>(encoding));
  length_ = su::kHeaderSize;
}

bool ScreenEncoder::AppendBlock(const std::uint8_t* data, std::size_t size) {
  std::uint8_t* block = output_.data() + length_ + su::kBlockHeaderSize;
  // room starts as all the space left after the 8-byte block header; compress overwrites it with
  // the compressed size, which is then written as the block's length.
  uLongf room = static_cast<uLongf>(output_.size() - length_ - su::kBlockHeaderSize);
  if (compress(block, &room, data, static_cast<uLong>(size)) != Z_OK) {
    base::trace("CNetworkModule::DrawRfbWin==> Failure ! DrawRfbWin:compress failed\n");
    return false;
  }
  base::put_be32(output_.data() + length_, static_cast<std::uint32_t>(room));
  base::put_be32(output_.data() + length_ + 4, su::kBlockMark);
  length_ += su::kBlockHeaderSize + room;
  return true;
}

int ScreenEncoder::DrawPlanes(std::span<const std::uint8_t> frame) {
  // Raw 32-bit pixels B, G, R, fourth byte; a short frame builds nothing.
  if (frame.size() < static_cast<std::size_t>(kScreenPixels) * 4) return -1;
  const std::uint8_t* s = frame.data();
  std::uint8_t* y = yuv422_.data();
  std::uint8_t* a = alpha_.data();
  // Each step reads two pixels (8 bytes) and writes Y Cb Cr Y: the chroma comes from the even
  // pixel only, and both fourth bytes go to the alpha plane.
  for (int i = 0; i < kScreenPixels; i += 2, s += 8) {
    y[0] = Luma(tables_, s[2], s[1], s[0]);
    y[1] = Cb(tables_, s[2], s[1], s[0]);
    y[2] = Cr(tables_, s[2], s[1], s[0]);
    y[3] = Luma(tables_, s[6], s[5], s[4]);
    y += 4;
    a[0] = s[3];
    a[1] = s[7];
    a += 2;
  }
  PutHeader(0, 0, kWidth, kHeight, su::rfbEncodingYuvPlanes);
  if (!AppendBlock(yuv422_.data(), kYuv422Size) || !AppendBlock(alpha_.data(), kAlphaSize)) {
    // Clearing length_ keeps a half-written message from being sent.
    length_ = 0;
    return -1;
  }
  return 0;
}

int ScreenEncoder::DrawPage(std::span<const std::uint8_t> frame) {
  auto layout = bitmap::Read(frame);
  if (!layout || layout->bits != 24) return -1;
  // Larger pages are cut to the screen's top-left corner.
  const int w = static_cast<int>(std::min<std::uint32_t>(layout->width, kWidth));
  const int h = static_cast<int>(std::min<std::uint32_t>(layout->height, kHeight));
  std::uint8_t* luma = luma_.data();
  std::uint8_t* chroma = chroma_.data();
  for (int row = 0; row < h; ++row) {
    // Rows are stored bottom-up: screen row 0 is the last stored row.
    const std::uint8_t* s = frame.data() + layout->pixels + (layout->height - 1 - row) * layout->stride;
    for (int x = 0; x < w; ++x, s += 3) {
      *luma++ = LumaTable[Luma(tables_, s[2], s[1], s[0])];
      // Chroma is taken from even columns, so an odd width still gets a Cb Cr pair for its last
      // pixel.
      if ((x & 1) == 0) {
        *chroma++ = Cb(tables_, s[2], s[1], s[0]);
        *chroma++ = Cr(tables_, s[2], s[1], s[0]);
      }
    }
  }
  const Position at = PagePosition(w, h);
  PutHeader(at.x, at.y, w, h, su::rfbEncodingYuvRect);
  if (!AppendBlock(luma_.data(), static_cast<std::size_t>(luma - luma_.data())) ||
      !AppendBlock(chroma_.data(), static_cast<std::size_t>(chroma - chroma_.data()))) {
    length_ = 0;
    return -1;
  }
  return 0;
}

// An empty frame or any kind other than a raw frame or a page returns -1 and leaves the previous
// message untouched.
int ScreenEncoder::DrawRfbWin(std::span<const std::uint8_t> frame, std::uint32_t kind) {
  if (frame.empty()) return -1;
  switch (kind) {
    case kKindOsdFrame:
      return DrawPlanes(frame);
    case kKindPage:
      return DrawPage(frame);
    default:
      return -1;
  }
}

}  // namespace qbx::uiengine
