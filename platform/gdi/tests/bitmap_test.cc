/*
 * Checks Bitmap's pixel layout and size limits, clipping in fill_rect and bit_blt, and
 * nearest-pixel scaling in stretch.
 */
#include "platform/gdi/bitmap.h"

#include <gtest/gtest.h>

namespace qbx::gdi {
namespace {

constexpr ColorRef kRed = rgb(255, 0, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);

TEST(Bitmap, ColourValuesAreBlueGreenRedInMemory) {
  // rgb keeps red in the low byte, but a pixel sits in memory as blue, green, red. row(0) + 4 is
  // pixel 1, so each pixel takes 4 bytes.
  EXPECT_EQ(rgb(0x11, 0x22, 0x33), 0x00332211u);
  auto b = Bitmap::create(2, 1);
  ASSERT_TRUE(b);
  b->set_pixel(1, 0, rgb(0x11, 0x22, 0x33));
  const std::uint8_t* p = b->row(0) + 4;
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[1], 0x22);
  EXPECT_EQ(p[2], 0x11);
  EXPECT_EQ(b->pixel(1, 0), rgb(0x11, 0x22, 0x33));
}

TEST(Bitmap, SizesOutsideTheLimitsAreRefused) {
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{1, 1, true},       {0, 5, false},     {5, 0, false},        {-1, 5, false},
               {kMaxBitmapSide, 1, true}, {kMaxBitmapSide + 1, 1, false}, {8192, 8192, false},
               {4096, 4096, true}};
  // Besides the per-side bounds, 8192 × 8192 must fail while 4096 × 4096 must succeed.
  for (const auto& c : cases) EXPECT_EQ(Bitmap::create(c.w, c.h).ok(), c.ok) << c.w << "x" << c.h;
}

TEST(Bitmap, FillAndCopyAreClippedToTheTarget) {
  auto dst = Bitmap::create(4, 3);
  ASSERT_TRUE(dst);
  // The expectation reads the four numbers as left, top, right, bottom, with right and bottom
  // excluded: columns -5 to 1 clip to columns 0 and 1 on every row.
  fill_rect(*dst, {-5, -5, 2, 100}, kRed);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->pixel(x, y), x < 2 ? kRed : 0u) << x << "," << y;
  }
  auto src = Bitmap::create(3, 3);
  ASSERT_TRUE(src);
  fill_rect(*src, {0, 0, 3, 3}, kBlue);
  // The 3 × 3 source lands on x 2 to 4 and y -1 to 1, and is cut to x 2 and 3 on rows 0 and 1.
  bit_blt(*dst, 2, -1, *src);  // reaches past the right edge and above the top
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      ColorRef want = (x >= 2 && y <= 1) ? kBlue : (x < 2 ? kRed : 0u);
      EXPECT_EQ(dst->pixel(x, y), want) << x << "," << y;
    }
  }
  bit_blt(*dst, 10, 10, *src);  // wholly outside: nothing
  // This covers x -3 to -1, entirely left of the target, so nothing changes.
  bit_blt(*dst, -3, 0, *src);
  EXPECT_EQ(dst->pixel(0, 2), kRed);
}

TEST(Bitmap, StretchTakesTheNearestPixel) {
  auto src = Bitmap::create(2, 1);
  ASSERT_TRUE(src);
  src->set_pixel(0, 0, kRed);
  src->set_pixel(1, 0, kBlue);
  // Doubling the width gives each source pixel two columns, and doubling the height repeats the
  // row.
  auto big = stretch(*src, 4, 2);
  ASSERT_TRUE(big);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(big->pixel(0, y), kRed);
    EXPECT_EQ(big->pixel(1, y), kRed);
    EXPECT_EQ(big->pixel(2, y), kBlue);
    EXPECT_EQ(big->pixel(3, y), kBlue);
  }
  EXPECT_FALSE(stretch(*src, 0, 2));
}

}  // namespace
}  // namespace qbx::gdi
