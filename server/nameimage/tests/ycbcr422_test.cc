/*
 * Checks the RGB to studio-range YCbCr conversion at the main colours and across sampled colours,
 * and checks that convert_to_ycbcr422 writes rows top down, takes chroma only from even-x pixels,
 * and stops at the end of the output span without touching what lies past it.
 */
#include "server/nameimage/ycbcr422.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelsms {
namespace {

using qbx::gdi::Bitmap;
using qbx::gdi::rgb;

TEST(YCbCr, StudioRangeValuesOfTheMainColours) {
  struct Case {
    std::uint8_t r, g, b;
    YCbCr want;
  } cases[] = {
      {0, 0, 0, {16, 128, 128}},      {255, 255, 255, {234, 128, 128}}, {255, 0, 0, {81, 90, 239}},
      {0, 255, 0, {143, 53, 34}},     {0, 0, 255, {40, 239, 110}},      {128, 128, 128, {125, 128, 128}},
      {255, 255, 0, {209, 16, 145}},
  };
  for (const auto& c : cases) {
    YCbCr got = rgb_to_ycbcr(c.r, c.g, c.b);
    EXPECT_EQ(got.y, c.want.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(got.cb, c.want.cb) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(got.cr, c.want.cr) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // Every colour stays in the studio range.
  for (int v = 0; v < 256 * 256 * 256; v += 4099) {
    YCbCr c = rgb_to_ycbcr(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v));
    ASSERT_GE(c.y, 16);
    ASSERT_LE(c.y, 234);
    ASSERT_GE(c.cb, 16);
    ASSERT_LE(c.cb, 239);
    ASSERT_GE(c.cr, 16);
    ASSERT_LE(c.cr, 239);
  }
}

// Three columns black, red, white over two rows, the second row mirrored.
Bitmap three_by_two() {
  auto b = Bitmap::create(3, 2);
  // Pixels are only set when the bitmap could be made.
  EXPECT_TRUE(b);
  b->set_pixel(0, 0, rgb(0, 0, 0));
  b->set_pixel(1, 0, rgb(255, 0, 0));
  b->set_pixel(2, 0, rgb(255, 255, 255));
  b->set_pixel(0, 1, rgb(255, 255, 255));
  b->set_pixel(1, 1, rgb(255, 0, 0));
  b->set_pixel(2, 1, rgb(0, 0, 0));
  return std::move(b).value();
}

TEST(YCbCr, RowsRunTopDownWithChromaFromTheEvenPixels) {
  Bitmap b = three_by_two();
  std::vector<std::uint8_t> out(14, 0xEE);
  // The 0xEE fill shows that all 14 bytes are written.
  ASSERT_EQ(convert_to_ycbcr422(b, out), 14u);  // odd width: 2 x 3 + 1 bytes a row
  // Red at x = 1 is odd, so only its luma 81 appears, and the pair takes black's chroma 128, 128.
  const std::vector<std::uint8_t> want = {16, 128, 128, 81, 234, 128, 128,   // black, red (Y only), white
                                          234, 128, 128, 81, 16, 128, 128};  // white, red, black
  EXPECT_EQ(out, want);
}

TEST(YCbCr, OutputIsCutAtTheBufferEnd) {
  Bitmap b = three_by_two();
  std::vector<std::uint8_t> out(9, 0xEE);
  std::span<std::uint8_t> first(out.data(), 5);
  EXPECT_EQ(convert_to_ycbcr422(b, first), 5u);
  // Five bytes stop inside white's triple, after its Y; bytes past the span keep 0xEE.
  const std::vector<std::uint8_t> want = {16, 128, 128, 81, 234, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(out, want);
  EXPECT_EQ(convert_to_ycbcr422(b, {}), 0u);
}

}  // namespace
}  // namespace zelsms
