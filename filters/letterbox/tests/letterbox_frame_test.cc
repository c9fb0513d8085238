// Frames whose buffers do not hold their pictures, and odd YV12 sizes.
#include <gtest/gtest.h>

#include <vector>

#include "filters/letterbox/letterbox_frame.h"

namespace qbx::letterbox {
namespace {

TEST(LetterboxFrame, ChecksBothBuffersBeforeTouchingEither) {
  // RGB24 rows of 350 px take 1052 bytes and of 360 px 1080, so two lines need 2104 and 2160; YV12
  // 4x4 needs 24 bytes and 6x6 needs 54; each refused case misses one limit by a single byte.
  struct {
    Kind kind;
    PictureSize in, out;
    std::size_t src_len, dst_size;
    FrameResult expected;
  } cases[] = {
      {Kind::kRgb24, {350, 2}, {360, 2}, 2 * 1052, 2 * 1080, FrameResult::kDone},
      {Kind::kRgb24, {350, 2}, {360, 2}, 2 * 1052 - 1, 2 * 1080, FrameResult::kShortInput},  // row padding counts
      {Kind::kRgb24, {350, 2}, {360, 2}, 2 * 1052, 2 * 1080 - 1, FrameResult::kSmallOutput},
      {Kind::kYv12, {4, 4}, {6, 6}, 24, 54, FrameResult::kDone},
      {Kind::kYv12, {4, 4}, {6, 6}, 23, 54, FrameResult::kShortInput},
      {Kind::kYv12, {4, 4}, {6, 6}, 24, 53, FrameResult::kSmallOutput},
      {Kind::kNone, {4, 4}, {6, 6}, 24, 54, FrameResult::kBadKind},
      {Kind::kRgb32, {0, 4}, {6, 6}, 1000, 1000, FrameResult::kShortInput},
      {Kind::kRgb32, {4, 4}, {6, 0}, 1000, 1000, FrameResult::kSmallOutput},
  };
  for (auto& c : cases) {
    // Destination bytes start at 0xEE, so a refused frame must leave all of them in place.
    std::vector<std::uint8_t> src(c.src_len, 1), dst(c.dst_size, 0xEE);
    std::size_t length = 0;
    EXPECT_EQ(letterbox_frame(c.kind, c.in, src.data(), src.size(), c.out, dst.data(), dst.size(), 1, &length),
              c.expected)
        << int(c.kind) << " " << c.src_len << " " << c.dst_size;
    // Only refusals promise an untouched buffer.
    if (c.expected != FrameResult::kDone) {
      EXPECT_EQ(dst, std::vector<std::uint8_t>(c.dst_size, 0xEE));
    }
  }
}

TEST(LetterboxFrame, OddYv12SizesFillTheWholeLength) {
  // 5x3 out: Y 15 bytes, chroma planes 2x1, length 5*3*12/8 = 22: 3 bytes after the planes.
  std::vector<std::uint8_t> src(3 * 3 + 2 * 1 * 1, 0x55), dst(22, 0xEE);
  std::size_t length = 0;
  // Y, 3x3 into 5x3, is centred with one band pixel on each side; chroma, 1x1 into 2x1, gets its
  // odd band pixel after, as fit puts it last.
  ASSERT_EQ(letterbox_frame(Kind::kYv12, {3, 3}, src.data(), src.size(), {5, 3}, dst.data(), dst.size(), 1, &length),
            FrameResult::kDone);
  // The reported length is 22, three more than the 19 bytes the planes fill.
  EXPECT_EQ(length, 22u);
  const std::vector<std::uint8_t> want = {0x10, 0x55, 0x55, 0x55, 0x10,  // Y, S = 1
                                          0x10, 0x55, 0x55, 0x55, 0x10, 0x10, 0x55, 0x55, 0x55, 0x10,
                                          0x55, 0x80, 0x55, 0x80,  // V, U: the extra pixel after
                                          0x80, 0x80, 0x80};
  EXPECT_EQ(dst, want);
}

}  // namespace
}  // namespace qbx::letterbox
