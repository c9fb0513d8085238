/*
 * Tests font matching and single-line drawing by rendering into small bitmaps and measuring where
 * the pixels changed. Each test fills a canvas with one colour, draws, and then checks either the
 * bounding box of the changed pixels or single pixel colours. The results depend on the fonts
 * installed, so they are checked only against loose bounds or as differences between two drawings.
 */
#include "platform/gdi/text.h"

#include <gtest/gtest.h>

namespace qbx::gdi {
namespace {

constexpr ColorRef kWhite = rgb(255, 255, 255);
constexpr ColorRef kBlack = rgb(0, 0, 0);
constexpr ColorRef kGreen = rgb(0, 255, 0);
constexpr ColorRef kRed = rgb(255, 0, 0);

// Cell height 22 and weight 800 are used by every drawing test; the row arithmetic in the
// background test depends on the 22.
const Font kBold{"Arial Unicode MS", 22, 800};

struct Ink {
  // The bounds start outside any real coordinate, so the first differing pixel sets all four;
  // right stays -1 while nothing differs, which is what any() checks.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  bool any() const { return right >= 0; }
};

// Where pixels differ from the background.
Ink ink_of(const Bitmap& b, ColorRef background) {
  Ink ink;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (b.pixel(x, y) == background) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// Returns a w by h bitmap filled with c, the rectangle given as left, top, right, bottom.
Bitmap canvas(int w, int h, ColorRef c) {
  auto b = Bitmap::create(w, h);
  EXPECT_TRUE(b);
  fill_rect(*b, {0, 0, w, h}, c);
  return std::move(b).value();
}

TEST(Text, AMissingFaceFallsBackToAnInstalledBoldSansFace) {
  auto m = match_font(kBold);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_FALSE(m->family.empty());
  EXPECT_FALSE(m->file.empty());
  // The em is smaller than the cell, which holds ascent and descent.
  EXPECT_GT(m->em_size, 10.0);
  EXPECT_LT(m->em_size, 22.0);
  EXPECT_GT(m->ascent, 11.0);
  EXPECT_LT(m->ascent, 22.0);
  // A cell height of 0 is outside 1 to 4096, so resolve rejects it before fontconfig is asked.
  EXPECT_FALSE(match_font({"DejaVu Sans", 0, 400}));
}

TEST(Text, TextStartsAtTheLeftEdgeAndStaysInsideTheRectangle) {
  Bitmap b = canvas(100, 20, kBlack);
  ASSERT_TRUE(draw_text_line(b, u"HIH", kBold, {3, 0, 100, 20}, kWhite, kBlack));
  Ink ink = ink_of(b, kBlack);
  ASSERT_TRUE(ink.any());
  // The text starts at x = 3; the first glyph's side bearing may put the first ink a few pixels
  // further right.
  EXPECT_GE(ink.left, 3);
  EXPECT_LE(ink.left, 6);
  EXPECT_LT(ink.right, 60);
  EXPECT_GE(ink.top, 0);
  // The strokes are drawn in the text colour itself.
  bool full = false;
  for (int x = 0; x < 100; ++x) full |= b.pixel(x, 10) == kWhite;
  EXPECT_TRUE(full);
}

TEST(Text, ALongLineIsClippedAtTheRightEdge) {
  Bitmap b = canvas(100, 20, kBlack);
  ASSERT_TRUE(draw_text_line(b, u"WWWWWWWWWWWWWWWWWWWW", kBold, {3, 0, 50, 20}, kWhite, kBlack));
  Ink ink = ink_of(b, kBlack);
  ASSERT_TRUE(ink.any());
  // The clip's right edge at 50 is exclusive, so 49 is the last column that can change; twenty W's
  // run well past it.
  EXPECT_EQ(ink.right, 49);
}

TEST(Text, TheLineIsCentredVertically) {
  // The same cell in rectangles 30 and 50 pixels tall: the ink moves down by half the
  // difference.
  Bitmap small = canvas(60, 60, kBlack);
  Bitmap tall = canvas(60, 60, kBlack);
  ASSERT_TRUE(draw_text_line(small, u"Hg", kBold, {0, 5, 60, 35}, kWhite, kBlack));
  ASSERT_TRUE(draw_text_line(tall, u"Hg", kBold, {0, 5, 60, 55}, kWhite, kBlack));
  Ink a = ink_of(small, kBlack);
  Ink b = ink_of(tall, kBlack);
  ASSERT_TRUE(a.any());
  // Heights 30 and 50 give cell tops 5 + (30 - 22) / 2 = 9 and 5 + (50 - 22) / 2 = 19, so the ink
  // moves by exactly 10.
  EXPECT_EQ(b.top - a.top, 10);
  EXPECT_EQ(b.bottom - a.bottom, 10);
  EXPECT_EQ(b.left, a.left);
}

TEST(Text, TheCellIsFilledWithTheBackgroundColour) {
  Bitmap b = canvas(80, 30, kGreen);
  ASSERT_TRUE(draw_text_line(b, u"ii", kBold, {5, 0, 80, 30}, kWhite, kRed));
  // Cell: 22 rows centred in 30 (rows 4 to 25), from x = 5 for the text's advance.
  EXPECT_EQ(b.pixel(5, 4), kRed);
  EXPECT_EQ(b.pixel(5, 25), kRed);
  EXPECT_EQ(b.pixel(5, 3), kGreen);
  EXPECT_EQ(b.pixel(5, 26), kGreen);
  // Column 4 lies left of r.left and column 79 lies beyond the advance of two narrow glyphs, so
  // both keep the canvas colour.
  EXPECT_EQ(b.pixel(4, 10), kGreen);
  EXPECT_EQ(b.pixel(79, 10), kGreen);
}

TEST(Text, EmptyTextDrawsNothing) {
  Bitmap b = canvas(40, 20, kBlack);
  ASSERT_TRUE(draw_text_line(b, u"", kBold, {3, 0, 40, 20}, kWhite, kRed));
  // An empty string has an advance of 0, so the red background rectangle has no width and the
  // canvas stays black.
  EXPECT_FALSE(ink_of(b, kBlack).any());
}

}  // namespace
}  // namespace qbx::gdi
