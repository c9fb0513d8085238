/*
 * Builds bitmap files in memory and checks three things: decode_bmp gives the same picture from
 * every supported pixel layout, it applies colour masks, and it refuses damaged or unsupported
 * files. A last test reads files written by ffmpeg and scales them through load_bmp. make_bmp
 * places every field by the offsets in bmp_format.h, so those offsets and the decoder are checked
 * against each other.
 */
#include "platform/gdi/bmp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/bmp_format.h"

namespace qbx::gdi {
namespace {

// Little-endian writes into bytes that must already exist.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file with a 40-byte header, the given colour table and rows (already padded, in file order).
std::vector<std::uint8_t> make_bmp(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                   const std::vector<std::uint8_t>& table, const std::vector<std::uint8_t>& rows,
                                   std::uint32_t compression = bmp::kBiRgb) {
  // Both headers start zeroed, so fields such as ClrUsed stay 0 unless set below.
  std::vector<std::uint8_t> b(bmp::kFileHeaderSize + bmp::kInfoHeaderSize, 0);
  put16(b, bmp::file_off::kType, bmp::kTypeBM);
  // The rows start right after the two headers and the table.
  put32(b, bmp::file_off::kOffBits, static_cast<std::uint32_t>(b.size() + table.size()));
  std::size_t i = bmp::kFileHeaderSize;
  put32(b, i + bmp::info_off::kSize, bmp::kInfoHeaderSize);
  put32(b, i + bmp::info_off::kWidth, static_cast<std::uint32_t>(width));
  put32(b, i + bmp::info_off::kHeight, static_cast<std::uint32_t>(height));
  put16(b, i + bmp::info_off::kPlanes, 1);
  put16(b, i + bmp::info_off::kBitCount, bits);
  put32(b, i + bmp::info_off::kCompression, compression);
  // ClrUsed counts 4-byte entries and is set only up to 8 bits. A 32-bit mask table leaves it 0,
  // and its bytes sit at info offsets 40, 44 and 48.
  if (bits <= 8) put32(b, i + bmp::info_off::kClrUsed, static_cast<std::uint32_t>(table.size() / 4));
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), rows.begin(), rows.end());
  // The file size is written last, once everything has been appended.
  put32(b, bmp::file_off::kSize, static_cast<std::uint32_t>(b.size()));
  return b;
}

constexpr ColorRef kRed = rgb(255, 0, 0);
constexpr ColorRef kGreen = rgb(0, 255, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);
constexpr ColorRef kWhite = rgb(255, 255, 255);

// Each case is a 2 x 2 picture: top row red, green; bottom row blue, white.
TEST(Bmp, EveryLayoutGivesTheSamePicture) {
  const std::vector<std::uint8_t> palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"24 bits bottom-up",
       make_bmp(2, 2, 24, {}, {255, 0, 0, 255, 255, 255, 0, 0, /**/ 0, 0, 255, 0, 255, 0, 0, 0})},
      {"24 bits top-down",
       make_bmp(2, -2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0})},
      {"32 bits", make_bmp(2, 2, 32, {}, {255, 0, 0, 9, 255, 255, 255, 9, 0, 0, 255, 9, 0, 255, 0, 9})},
      {"8 bits", make_bmp(2, 2, 8, palette, {2, 3, 0, 0, 0, 1, 0, 0})},
      {"4 bits", make_bmp(2, 2, 4, palette, {0x23, 0, 0, 0, 0x01, 0, 0, 0})},
      {"1 bit", make_bmp(2, 2, 1, {0, 0, 255, 0, 0, 255, 0, 0}, {0x40, 0, 0, 0, 0x40, 0, 0, 0})},
  };
  // The 1-bit case has only two colours: red and green in both rows.
  for (const auto& c : cases) {
    // Rows follow row_bytes: 2 pixels at 24 bits give (48 + 31) / 32 × 4 = 8 bytes, 6 of colour
    // and 2 of padding, while 8, 4 or 1 bits give 4 bytes. A positive height stores the bottom row
    // first and a negative one the top row first. The fourth byte of each 32-bit pixel is 9 and
    // must leave the colours untouched.
    auto b = decode_bmp(c.file);
    ASSERT_TRUE(b) << c.what << ": " << b.error().message;
    ASSERT_EQ(b->width(), 2);
    ASSERT_EQ(b->height(), 2);
    // The 1-bit table holds two entries, so its bottom row repeats the colours of the top row.
    bool mono = std::string(c.what) == "1 bit";
    EXPECT_EQ(b->pixel(0, 0), kRed) << c.what;
    EXPECT_EQ(b->pixel(1, 0), kGreen) << c.what;
    EXPECT_EQ(b->pixel(0, 1), mono ? kRed : kBlue) << c.what;
    EXPECT_EQ(b->pixel(1, 1), mono ? kGreen : kWhite) << c.what;
  }
}

TEST(Bmp, ColourMasksAreApplied) {
  // 32 bits, red in the low byte, green next, blue in the third byte.
  std::vector<std::uint8_t> masks(12);
  // The masks go in the table slot, where make_bmp leaves ClrUsed at 0.
  put32(masks, 0, 0x000000FF);
  put32(masks, 4, 0x0000FF00);
  put32(masks, 8, 0x00FF0000);
  // The pixel bytes read little-endian as 0x00332211, so the red mask takes 0x11, green 0x22 and
  // blue 0x33.
  auto file = make_bmp(1, 1, 32, masks, {0x11, 0x22, 0x33, 0}, bmp::kBiBitfields);
  auto b = decode_bmp(file);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->pixel(0, 0), rgb(0x11, 0x22, 0x33));
}

TEST(Bmp, DamagedFilesAreRefused) {
  // A valid 2 × 2, 24-bit file with 16 row bytes. Each case below changes one thing in it.
  auto good = make_bmp(2, 2, 24, {}, std::vector<std::uint8_t>(16, 0));
  ASSERT_TRUE(decode_bmp(good));
  auto with = [&](std::size_t at, std::uint32_t v) {
    auto f = good;
    put32(f, at, v);
    return f;
  };
  const std::size_t info = bmp::kFileHeaderSize;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
      {"rows cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"not BM", with(0, 0x4D41)},
      {"huge width", with(info + bmp::info_off::kWidth, 0x7FFFFFFF)},
      {"zero width", with(info + bmp::info_off::kWidth, 0)},
      {"most negative height", with(info + bmp::info_off::kHeight, 0x80000000)},
      {"run-length coded", with(info + bmp::info_off::kCompression, 1)},
      {"header larger than the file", with(info + bmp::info_off::kSize, 4096)},
      {"header too small", with(info + bmp::info_off::kSize, 12)},
      {"pixels past the end", with(bmp::file_off::kOffBits, 0xFFFFFFF0)},
      {"16 bits", with(info + bmp::info_off::kBitCount, 16)},
      {"colour table past the end", make_bmp(2, 2, 8, {1, 2, 3}, {})},
  };
  // The cases are: no bytes; 30 bytes, ending inside the information header; 15 of the 16 row
  // bytes; a wrong type; width at the largest int32, and width 0; height at the most negative
  // int32, which has no positive counterpart; compression 1; an information header claimed as 4096
  // or 12 bytes; rows starting near 4 GiB; 16 bits a pixel; and an 8-bit file with a 3-byte table,
  // ClrUsed 3 / 4 = 0, and no rows.
  for (const auto& c : cases) EXPECT_FALSE(decode_bmp(c.file)) << c.what;
}

// Files written by another program (ffmpeg), read and scaled as a logo is.
TEST(Bmp, FilesOfAnotherWriterLoadAndScale) {
  // Files go in a per-process directory under the system temporary directory. ffmpeg must be on
  // the PATH, since a non-zero exit fails the test.
  auto dir = std::filesystem::temp_directory_path() / ("gdi_bmp_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* fmt;
    const char* color;
    ColorRef want;
  } cases[] = {
      {"bgr24", "red", kRed},
      {"bgra", "red", kRed},
      {"pal8", "0xFC0000", rgb(0xFC, 0, 0)},  // a colour of ffmpeg's fixed palette
      {"monob", "white", kWhite},
  };
  for (const auto& [fmt, color, want] : cases) {
    auto path = (dir / (std::string(fmt) + ".bmp")).string();
    // A 7 × 5 frame of one colour, in 24-bit, 32-bit with alpha, 8-bit palette or 1-bit form.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(color) +
                      ":s=7x5,format=rgb24 -frames:v 1 -pix_fmt " + fmt + " " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto b = load_bmp(path);
    ASSERT_TRUE(b) << fmt << ": " << b.error().message;
    EXPECT_EQ(b->width(), 7);
    EXPECT_EQ(b->height(), 5);
    // Scaling a one-colour picture to 20 × 20 must keep that colour in every pixel.
    auto scaled = load_bmp(path, 20, 20);
    ASSERT_TRUE(scaled) << fmt;
    ASSERT_EQ(scaled->width(), 20);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(scaled->pixel(x, y), want) << fmt << " " << x << "," << y;
    }
  }
  // A file that does not exist is refused.
  EXPECT_FALSE(load_bmp((dir / "absent.bmp").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qbx::gdi
