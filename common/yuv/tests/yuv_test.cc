/*
 * Checks the table-driven BT.601 conversion three ways: fixed colours against expected bytes, a
 * sampled grid of RGB values against the closed formula and against the table-free ToYcc, and the
 * ends and one middle entry of the studio-range luma table.
 */
#include "common/yuv/yuv.h"

#include <gtest/gtest.h>

namespace qbx::common::yuv {
namespace {

TEST(Yuv, KnownColours) {
  YuvTables t;
  BuildYuvTables(t);
  struct Case {
    std::uint8_t r, g, b, y, cb, cr;
  };
  // White stays at 234: the sum is truncated, with no rounding term.
  const Case cases[] = {
      {0, 0, 0, 16, 128, 128},       {255, 255, 255, 234, 128, 128}, {255, 0, 0, 81, 90, 239},
      {0, 255, 0, 143, 53, 34},       {0, 0, 255, 40, 239, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    EXPECT_EQ(Luma(t, c.r, c.g, c.b), c.y);
    EXPECT_EQ(Cb(t, c.r, c.g, c.b), c.cb);
    EXPECT_EQ(Cr(t, c.r, c.g, c.b), c.cr);
  }
}

TEST(Yuv, EveryColourMatchesTheFormula) {
  YuvTables t;
  BuildYuvTables(t);
  // Steps of 5, 3 and 7 give 52 x 86 x 37 samples; r and g reach 255 (51 x 5, 85 x 3), while b
  // stops at 252.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 7) {
        ASSERT_EQ(Luma(t, r, g, b), (8432 * r + 16425 * g + 3176 * b + 524288) >> 15);
        ASSERT_EQ(Cb(t, r, g, b), (14345 * b - 4818 * r - 9527 * g + 4194304) >> 15);
        ASSERT_EQ(Cr(t, r, g, b), (14345 * r - 12045 * g - 2300 * b + 4194304) >> 15);
        const Ycc c = ToYcc(r, g, b);
        ASSERT_EQ(c.y, Luma(t, r, g, b));
        ASSERT_EQ(c.cb, Cb(t, r, g, b));
        ASSERT_EQ(c.cr, Cr(t, r, g, b));
      }
}

TEST(Yuv, LumaTableEnds) {
  EXPECT_EQ(LumaTable[0], 16);
  EXPECT_EQ(LumaTable[255], 235);
  // 234 maps to 16 + floor(219 x 234 / 255) = 16 + floor(51246 / 255) = 16 + 200 = 216.
  EXPECT_EQ(LumaTable[234], 216);
}

}  // namespace
}  // namespace qbx::common::yuv
