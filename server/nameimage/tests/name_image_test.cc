/*
 * Tests the name picture from end to end: what a folder holds decides the text and logo drawn,
 * render_name_image is checked pixel by pixel against the YCbCr values of the other test, and the
 * parser of TFTP names is checked field by field. Each fixture gets a fresh temporary folder named
 * after the process id, so qbx_server.txt and qbx_server.bmp exist only when a test writes them.
 * The helpers read the 4:2:2 layout directly: each pair of pixels takes four bytes, Y Cb Cr Y.
 */
#include "server/nameimage/name_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "server/nameimage/ycbcr422.h"

namespace zelsms {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlackBgr = 0x00000000;
constexpr std::uint32_t kWhiteBgr = 0x00FFFFFF;
constexpr std::uint32_t kBlueBgr = 0x00FF0000;  // Windows order: blue in the high byte
// The values that rgb_to_ycbcr gives for pure blue (0, 0, 255) and pure red (255, 0, 0) in the
// YCbCr test.
constexpr YCbCr kBlue{40, 239, 110};
constexpr YCbCr kRed{81, 90, 239};

class NameImage : public ::testing::Test {
 protected:
  // The folder is removed first so that files left by an earlier run with the same pid cannot
  // change what is drawn.
  NameImage() : dir_(fs::temp_directory_path() / ("nameimage_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~NameImage() override { fs::remove_all(dir_); }

  std::string folder() const { return dir_.string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // The name file in UTF-16 little-endian.
  void name(const std::u16string& text) const {
    std::string bytes;
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      // Low byte first, as the name file is read as UTF-16 little-endian.
      bytes += static_cast<char>(c >> 8);
    }
    write("qbx_server.txt", bytes);
  }
  // A solid red logo, 4 x 4 pixels of 24 bits.
  void red_logo() const {
    std::string f(54, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    // BMP layout: pixel data starts at byte 54, right after the 40-byte info header; width and
    // height are 4, with 1 plane and 24 bits per pixel.
    put32(10, 54);
    put32(14, 40);
    put32(18, 4);
    put32(22, 4);
    f[26] = 1;
    f[28] = 24;
    // Each pixel is stored blue, green, red, so these three bytes are pure red; a row is 12 bytes,
    // already a multiple of 4, so it needs no padding.
    for (int i = 0; i < 16; ++i) f += std::string("\x00\x00\xFF", 3);
    // The file size goes in last, once every pixel is appended.
    put32(2, static_cast<std::uint32_t>(f.size()));
    write("qbx_server.bmp", f);
  }

 private:
  fs::path dir_;
};

// The luma of pixel x in row y of an even-width picture.
std::uint8_t luma(const std::vector<std::uint8_t>& img, int width, int x, int y) {
  std::size_t row = static_cast<std::size_t>(2 * width) * static_cast<std::size_t>(y);
  std::size_t pair = static_cast<std::size_t>(x / 2) * 4;
  // Pixel 5 in a row of width 100 sits in pair 2, at 8 bytes in, and being odd it is the pair's
  // second Y, at byte 11.
  return img[row + pair + (x % 2 ? 3 : 0)];
}

// The picture one colour would give, pixel pairs Y Cb Cr Y.
std::vector<std::uint8_t> solid(int width, int height, YCbCr c) {
  std::vector<std::uint8_t> v;
  // Valid only for an even width, since it writes width * height / 2 whole pairs.
  for (int i = 0; i < width * height / 2; ++i) v.insert(v.end(), {c.y, c.cb, c.cr, c.y});
  return v;
}

std::uint32_t checksum(const std::vector<std::uint8_t>& v) {
  return std::accumulate(v.begin(), v.end(), std::uint32_t{0});
}

TEST_F(NameImage, OneSpaceOnBlueGivesOnlyTheBackgroundColour) {
  name(u" ");
  auto img = render_name_image(folder(), 100, 20, kWhiteBgr, kBlueBgr, 4000);
  EXPECT_EQ(img, solid(100, 20, kBlue));
  // 1000 pairs, each 40 + 239 + 110 + 40 = 429, sum to 429000.
  EXPECT_EQ(checksum(img), 429000u);
}

TEST_F(NameImage, ALogoFillsTheLeftSquare) {
  name(u" ");
  red_logo();
  auto img = render_name_image(folder(), 50, 20, kWhiteBgr, kBlueBgr, 2000);
  std::vector<std::uint8_t> row_want;
  for (int x = 0; x < 50; x += 2) {
    // The 4 x 4 logo is scaled to a height x height square, so pixels 0 to 19 are red.
    YCbCr c = x < 20 ? kRed : kBlue;
    row_want.insert(row_want.end(), {c.y, c.cb, c.cr, c.y});
  }
  std::vector<std::uint8_t> want;
  for (int y = 0; y < 20; ++y) want.insert(want.end(), row_want.begin(), row_want.end());
  EXPECT_EQ(img, want);
}

// Leftmost column with text ink (luma above the black background's) right of the logo.
int text_left(const std::vector<std::uint8_t>& img, int width, int from) {
  for (int x = from; x < width; ++x) {
    for (int y = 0; y < 20; ++y) {
      // 16 is the luma of black, so any brighter value is ink.
      if (luma(img, width, x, y) > 16) return x;
    }
  }
  return -1;
}

TEST_F(NameImage, TextStartsAfterTheLogoOrAtThree) {
  name(u"HH");
  auto plain = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 4000);
  int left = text_left(plain, 100, 0);
  EXPECT_GE(left, 3);
  EXPECT_LE(left, 6);
  red_logo();
  auto with_logo = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 4000);
  // The logo takes columns 0 to 19, and the text then starts 19 columns further right than without
  // it.
  EXPECT_EQ(text_left(with_logo, 100, 20), left + 19);  // from x = 22 instead of 3
  EXPECT_EQ(luma(with_logo, 100, 19, 0), kRed.y);
}

TEST_F(NameImage, WithoutANameFileTheHostNameIsDrawn) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string first = std::string(host).substr(0, std::string(host).find('.'));
  EXPECT_EQ(name_image_text(folder()), std::u16string(first.begin(), first.end()));
  auto img = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 4000);
  ASSERT_EQ(img.size(), 4000u);
  // With the text starting at column 3 or later, the first byte of each 200-byte row is the black
  // background's luma.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(img[static_cast<std::size_t>(y) * 200], 16) << "row " << y;
}

TEST_F(NameImage, TheNameFileIsReadAsUtf16UpToItsFirstZero) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string want;
  } cases[] = {
      {"ends at zero", std::string("A\0b\0\0\0c\0", 8), u"Ab"},
      {"wide characters", std::string("\xAC\x20\xE9\x00", 4), u"\u20AC\u00E9"},
      {"odd length", std::string("A\0B", 3), u"AB"},
      {"empty", "", u""},
      {"longer than 99 characters", std::string(300, 'x'), std::u16string(99, u'\x7878')},
  };
  for (const auto& c : cases) {
    write("qbx_server.txt", c.bytes);
    EXPECT_EQ(name_image_text(folder()), c.want) << c.what;
  }
}

TEST_F(NameImage, OutputHasExactlyTheSizeAsked) {
  name(u"Quorvale PC");
  auto full = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 4000);
  auto cut = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 1234);
  ASSERT_EQ(cut.size(), 1234u);
  // A smaller size is a cut of the full picture, never a different rendering.
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));
  auto longer = render_name_image(folder(), 100, 20, kWhiteBgr, kBlackBgr, 4100);
  ASSERT_EQ(longer.size(), 4100u);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), longer.begin()));
  // The 100 bytes past the 4000 of the picture are all zero filling.
  EXPECT_EQ(std::count(longer.begin() + 4000, longer.end(), 0), 100);
  // Odd width: one byte more per row.
  name(u" ");
  // 0x000000FF is red in the 0x00BBGGRR order; width 5 gives pixel pairs at 0 and 2, and a last
  // pixel at x = 4 with its own Cb Cr, so 11 bytes a row.
  auto odd = render_name_image(folder(), 5, 2, kWhiteBgr, 0x000000FF, 22);
  std::vector<std::uint8_t> red_row = {81, 90, 239, 81, 81, 90, 239, 81, 81, 90, 239};
  std::vector<std::uint8_t> want = red_row;
  want.insert(want.end(), red_row.begin(), red_row.end());
  EXPECT_EQ(odd, want);
  EXPECT_EQ(name_image_bytes(5, 2), 22u);
  EXPECT_EQ(name_image_bytes(100, 20), 4000u);
}

TEST_F(NameImage, PicturesBeyondTheLimitsAreNotDrawn) {
  name(u"X");
  for (auto [w, h] : {std::pair{0, 20}, {100, 0}, {-4, 20}, {kNameImageMaxWidth + 1, 20}, {100, kNameImageMaxHeight + 1}}) {
    auto img = render_name_image(folder(), w, h, kWhiteBgr, kBlueBgr, 64);
    // Zero, negative or over-limit sizes still give exactly the bytes asked, all zero.
    EXPECT_EQ(img, std::vector<std::uint8_t>(64, 0)) << w << "x" << h;
  }
  auto biggest = render_name_image(folder(), kNameImageMaxWidth, kNameImageMaxHeight, kWhiteBgr, kBlueBgr,
                                   name_image_bytes(kNameImageMaxWidth, kNameImageMaxHeight));
  EXPECT_EQ(biggest.size(), name_image_bytes(kNameImageMaxWidth, kNameImageMaxHeight));
  // 1024 x 256 x 2 = 524288 bytes, within the limit.
  EXPECT_LE(biggest.size(), kNameImageMaxSize);
}

TEST(NameImageName, FieldsAreReadInTheirExactFormOnly) {
  struct Case {
    std::string name;
    bool parsed;
    NameImageRequest want;
  } cases[] = {
      {"10002000FFFFFF000000004000x.name", true, {100, 20, 0x00FFFFFF, 0, 4000}},
      {"10002000FFFFFF000000004000.name", false, {}},  // 31 characters
      {"64003000FF00000000FF00384012345678", true, {640, 30, 0x00FF0000, 0x0000FF00, 3840}},
      {"1 002000ffffff000000004000x.name", true, {0, 20, 0, 0, 4000}},   // blank; lower case
      {"100-2000FFFFFG00000000+400x.name", true, {100, 0, 0, 0, 0}},
      {"99999900000000FFFFFFFF9999abcdef", true, {999, 999, 0, 0xFFFFFFFF, 9999}},
  };
  for (const auto& c : cases) {
    auto r = parse_name_image_name(c.name);
    ASSERT_EQ(r.has_value(), c.parsed) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->width, c.want.width) << c.name;
    EXPECT_EQ(r->height, c.want.height) << c.name;
    EXPECT_EQ(r->foreground, c.want.foreground) << c.name;
    EXPECT_EQ(r->background, c.want.background) << c.name;
    EXPECT_EQ(r->size, c.want.size) << c.name;
  }
}

}  // namespace
}  // namespace zelsms
