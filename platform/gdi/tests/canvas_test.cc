/*
 * Tests PNG round trips and refusals, then the canvas: its transparent start and straight
 * read-out, source-over image blending with clipping, rectangle outlines centred on their path,
 * and text placed from its top. Pixels are compared through at, which reads B, G, R, A at (x, y)
 * from the output of read_pixels.
 */
#include "platform/gdi/canvas.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "testkit/temp_dir.h"

namespace qbx::gdi {
namespace {

struct Px {
  int b, g, r, a;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Px& p) {
  return o << "(B" << p.b << " G" << p.g << " R" << p.r << " A" << p.a << ")";
}
// The byte offset is (y × width + x) × 4, since rows have no padding.
Px at(const std::vector<std::uint8_t>& px, int width, int x, int y) {
  const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A w × h image filled with one straight colour.
Image solid(int w, int h, Px c) {
  Image i{w, h, {}};
  for (int n = 0; n < w * h; ++n) {
    i.pixels.insert(i.pixels.end(), {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                                     static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.a)});
  }
  return i;
}

// Rows holding any non-zero pixel: [first, last], or {-1, -1}.
std::pair<int, int> inked_rows(const std::vector<std::uint8_t>& px, int width, int height) {
  int first = -1, last = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(px, width, x, y) != Px{0, 0, 0, 0}) {
        if (first < 0) first = y;
        last = y;
        // One inked pixel is enough to mark a row, so the scan moves on to the next row.
        break;
      }
    }
  }
  return {first, last};
}

TEST(Png, RoundTripKeepsStraightAlpha) {
  testkit::TempDir dir;
  // Alpha is 128 with straight colours. Neither save_png nor load_png premultiplies, so the bytes
  // must come back exactly.
  Image img = solid(3, 2, {10, 20, 30, 128});
  img.pixels[0] = 200;  // first pixel's blue
  const std::string path = (dir.path() / "a.png").string();
  ASSERT_TRUE(save_png(path, img));
  auto back = load_png(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->pixels, img.pixels);
}

// The size in the header is refused before any pixel is decoded.
TEST(Png, RefusesWhatIsNotAPngOrTooLarge) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "text.png", "not a picture at all");
  EXPECT_FALSE(load_png((dir.path() / "text.png").string()));
  EXPECT_FALSE(load_png((dir.path() / "missing.png").string()));

  // Signature and an IHDR of 100000 x 1, and nothing after it.
  std::string b = "\x89PNG\r\n\x1a\n";
  std::string ihdr = std::string("\0\0\0\x0dIHDR", 8) + std::string("\0\x01\x86\xa0\0\0\0\x01\x08\x06\0\0\0", 13);
  // The CRC covers the chunk type and data but skips the 4-byte length, and it is appended most
  // significant byte first.
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(ihdr.data() + 4), static_cast<uInt>(ihdr.size() - 4)));
  for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>(crc >> (8 * i)));
  testkit::write_file(dir.path() / "wide.png", b + ihdr);
  auto wide = load_png((dir.path() / "wide.png").string());
  EXPECT_FALSE(wide);

  // Only the length, the type and 4 bytes of IHDR data remain, so reading the header fails inside
  // libpng.
  testkit::write_file(dir.path() / "cut.png", b + ihdr.substr(0, 12));
  EXPECT_FALSE(load_png((dir.path() / "cut.png").string()));
}

TEST(Canvas, StartsTransparentAndReadsOutStraightColours) {
  auto c = Canvas::create(4, 2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->read_pixels(), std::vector<std::uint8_t>(4 * 2 * 4, 0));
  // A half-transparent colour over the transparent canvas is stored premultiplied.
  c->fill(argb(128, 255, 216, 0));
  const auto px = c->read_pixels();
  const Px p = at(px, 4, 3, 1);  // premultiplied inside: a channel may round by one
  EXPECT_EQ(p.b, 0);
  EXPECT_NEAR(p.g, 216, 1);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.a, 128);
  EXPECT_FALSE(Canvas::create(0, 5));
  EXPECT_FALSE(Canvas::create(5, 100000));
}

TEST(Canvas, ImagesBlendSourceOverAndClip) {
  auto c = Canvas::create(6, 4);
  ASSERT_TRUE(c);
  // Opaque blue background.
  c->fill(argb(255, 0, 0, 255));
  // Opaque red at (5, -1) covers x 5 to 6 and y -1 to 0 of the 6 × 4 canvas, so only (5, 0)
  // changes.
  c->draw_image(solid(2, 2, {0, 0, 255, 255}), 5, -1);  // one column and one row inside
  c->draw_image(solid(2, 2, {0, 255, 0, 0}), 0, 0);     // fully transparent: no change
  const auto px = c->read_pixels();
  EXPECT_EQ(at(px, 6, 5, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 6, 5, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(px, 6, 4, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(px, 6, 0, 0), (Px{255, 0, 0, 255}));
}

TEST(Canvas, RectangleOutlineIsCentredOnItsPath) {
  auto c = Canvas::create(40, 40);
  ASSERT_TRUE(c);
  // The 10-pixel pen around (10, 10, 20, 3) inks x 5 to 34 and y 5 to 17. The checks below sit
  // just inside and just outside those bounds.
  c->draw_rectangle(10, 10, 20, 3, 10, argb(255, 255, 0, 0));
  const auto px = c->read_pixels();
  EXPECT_EQ(at(px, 40, 5, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 40, 34, 17), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 40, 4, 11), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(px, 40, 35, 11), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(px, 40, 20, 18), (Px{0, 0, 0, 0}));
}

TEST(Canvas, TextHangsFromItsTopAndBoldIsHeavier) {
  // If Tahoma is not installed, fontconfig supplies another family, and found_family reports that
  // one.
  auto regular = TextFont::create("Tahoma", 20, false);
  auto bold = TextFont::create("Tahoma", 20, true);
  ASSERT_TRUE(regular) << regular.error().message;
  ASSERT_TRUE(bold);
  EXPECT_FALSE(regular->found_family().empty());  // fallen back to an installed family
  EXPECT_FALSE(TextFont::create("Tahoma", 0, false));

  auto ink = [](const TextFont& f) {
    auto c = Canvas::create(120, 60);
    // Drawn in opaque white with y = 20 as the top of the line.
    c->draw_text("HH 00", f, argb(255, 255, 255, 255), 10, 20);
    return c->read_pixels();
  };
  const auto r = ink(*regular);
  const auto b = ink(*bold);
  const auto [top, bottom] = inked_rows(r, 120, 60);
  // Ink must start at y or within 8 rows below it, and end within 24 rows of y for this 20-pixel
  // font.
  EXPECT_GE(top, 20);
  EXPECT_LE(top, 28);
  EXPECT_LE(bottom, 20 + 24);
  int inked_r = 0, inked_b = 0;
  // Counts pixels with any alpha, and bold must ink more of them.
  for (std::size_t i = 3; i < r.size(); i += 4) {
    inked_r += r[i] != 0;
    inked_b += b[i] != 0;
  }
  EXPECT_GT(inked_b, inked_r);

  // Text that is not UTF-8 is still drawn, and so is what follows it.
  auto c = Canvas::create(120, 60);
  // The lone byte \xe9 is not valid UTF-8.
  c->draw_text("caf\xe9", *regular, argb(255, 255, 255, 255), 0, 0);
  c->draw_rectangle(100, 50, 5, 5, 3, argb(255, 255, 255, 255));
  const auto px = c->read_pixels();
  // Only the top 30 rows are scanned, so the rectangle near row 50 does not count as text ink.
  EXPECT_NE(inked_rows(px, 120, 30).first, -1);
  EXPECT_EQ(at(px, 120, 100, 50).a, 255);
}

}  // namespace
}  // namespace qbx::gdi
