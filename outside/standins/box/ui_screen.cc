/*
 * Turns screen-update rectangles into a 720 x 576 RGB picture and saves it as a PNG.
 * parse_update_header reads the rectangle and encoding from the 16-byte header. paint inflates the
 * update's two zlib blocks to exactly the sizes the header implies, converts YCbCr to RGB through
 * put, and for encoding 8 keeps the second block as the alpha plane. write_png builds the PNG by
 * hand: signature, IHDR, one IDAT of unfiltered rows, and IEND.
 */
#include "outside/standins/box/ui_screen.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/base/byte_order.h"

namespace qbx::box {

// Big-endian fields at fixed offsets; the bytes before update::kX are not read.
UpdateHeader parse_update_header(std::span<const std::uint8_t, update::kHeaderSize> b) {
  UpdateHeader h;
  h.x = base::get_be16(&b[update::kX]);
  h.y = base::get_be16(&b[update::kY]);
  h.width = base::get_be16(&b[update::kWidth]);
  h.height = base::get_be16(&b[update::kHeight]);
  h.encoding = static_cast<std::int32_t>(base::get_be32(&b[update::kEncoding]));
  return h;
}

namespace {

// uncompress writes at most `size` bytes and fails when the output does not fit; a stream that
// inflates to fewer bytes is refused by the `got` check.
Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> in, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  uLongf got = static_cast<uLongf>(size);
  if (uncompress(out.data(), &got, in.data(), static_cast<uLong>(in.size())) != Z_OK || got != size) {
    return Error{0, "a block does not inflate to its plane's size"};
  }
  return out;
}

// Adds 0.5 before truncating so values round to nearest; 254.6 gives 255, and -3 gives 0.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace

// Studio-range YCbCr to RGB: luma 16 with both chroma 128 gives black, and luma 235 gives 255
// white. Points off the screen are dropped.
void Screen::put(int x, int y, int luma, int cb, int cr) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
  const double l = 1.164 * (luma - 16);
  std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * kScreenWidth + x) * 3];
  p[0] = clamp8(l + 1.596 * (cr - 128));
  p[1] = clamp8(l - 0.392 * (cb - 128) - 0.813 * (cr - 128));
  p[2] = clamp8(l + 2.017 * (cb - 128));
}

Result<void> Screen::paint(const UpdateHeader& h, std::span<const std::uint8_t> first,
                           std::span<const std::uint8_t> second) {
  if (h.width < 1 || h.height < 1 || h.width > kScreenWidth || h.height > kScreenHeight) {
    return Error{0, "the rectangle does not fit the screen"};
  }
  const auto pixels = static_cast<std::size_t>(h.width) * h.height;
  if (h.encoding == update::kYuvPlanes) {
    if (h.width != kScreenWidth || h.height != kScreenHeight) return Error{0, "encoding 8 is a whole screen"};
    auto planes = inflate_exact(first, pixels * 2);
    if (!planes) return planes.error();
    auto alpha = inflate_exact(second, pixels);
    if (!alpha) return alpha.error();
    // Kept only after both blocks have inflated, so a failed update changes neither the alpha nor
    // the picture.
    alpha_ = std::move(*alpha);
    const std::uint8_t* s = planes->data();
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; x += 2, s += 4) {
        // Each 4 bytes are Y0 Cb Cr Y1 for a horizontal pixel pair sharing chroma; a width of 720
        // makes the pairs come out exactly.
        put(x, y, s[0], s[1], s[2]);
        put(x + 1, y, s[3], s[1], s[2]);
      }
    return {};
  }
  if (h.encoding == update::kYuvRect) {
    // Rounds up: width 5 gives 3 chroma pairs a row, each Cb then Cr.
    const std::size_t pairs = (static_cast<std::size_t>(h.width) + 1) / 2;
    auto luma = inflate_exact(first, pixels);
    if (!luma) return luma.error();
    auto chroma = inflate_exact(second, pairs * 2 * h.height);
    if (!chroma) return chroma.error();
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; ++x) {
        const std::uint8_t* c = &(*chroma)[(y * pairs + x / 2) * 2];
        // The luma was narrowed to studio range once more; widen it back.
        int l = ((*luma)[static_cast<std::size_t>(y) * h.width + x] - 16) * 255 / 219;
        // Luma 16 widens to 0 and 235 to 255, and the clamp holds values outside that range. The
        // rectangle is placed at h.x, h.y, and put drops any part past the screen edge.
        put(h.x + x, h.y + y, std::clamp(l, 0, 255), c[0], c[1]);
      }
    return {};
  }
  return Error{0, "not a screen encoding"};
}

// Compares every pixel with the first; a fresh all-zero screen counts as one colour.
bool Screen::one_colour() const {
  for (std::size_t i = 3; i < rgb_.size(); i += 3) {
    if (!std::equal(rgb_.begin(), rgb_.begin() + 3, rgb_.begin() + static_cast<std::ptrdiff_t>(i))) return false;
  }
  return true;
}

Result<void> Screen::write_png(const std::string& path) const {
  auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    std::uint8_t be[4];
    base::put_be32(be, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), be, be + 4);
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and data but not the length.
    base::put_be32(be, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    out.insert(out.end(), be, be + 4);
  };
  std::vector<std::uint8_t> raw;
  raw.reserve((kScreenWidth * 3 + 1) * kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y) {
    raw.push_back(0);  // no filter
    auto row = rgb_.begin() + static_cast<std::ptrdiff_t>(y) * kScreenWidth * 3;
    raw.insert(raw.end(), row, row + kScreenWidth * 3);
  }
  // compressBound sizes the buffer so compress cannot run out of room.
  std::vector<std::uint8_t> idat(compressBound(static_cast<uLong>(raw.size())));
  uLongf n = static_cast<uLongf>(idat.size());
  if (compress(idat.data(), &n, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return Error{0, "compress failed"};
  idat.resize(n);
  std::vector<std::uint8_t> ihdr(13, 0);
  base::put_be32(&ihdr[0], kScreenWidth);
  base::put_be32(&ihdr[4], kScreenHeight);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  // fclose runs on every return once the file is open.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f || std::fwrite(png.data(), 1, png.size(), f.get()) != png.size()) return Error{0, "cannot write " + path};
  return {};
}

}  // namespace qbx::box
