/*
 * Decodes an uncompressed BMP file into a Bitmap, checking every header offset and size against
 * the buffer before reading. It handles palette depths 1, 4 and 8, plain 24-bit, and 32-bit with
 * default or given masks. load_bmp reads a size-capped file, then stretches the result when a
 * positive target size is given.
 */
#include "platform/gdi/bmp.h"

#include <bit>
#include <fstream>
#include <vector>

#include "platform/gdi/bmp_format.h"

namespace qbx::gdi {
namespace {

Error bad(const std::string& what) { return Error{EINVAL, "bmp: " + what}; }

// One channel of a masked pixel scaled to 8 bits.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  // An empty mask gives 0; countr_zero of 0 would otherwise shift by 32.
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask >> shift);
  std::uint32_t c = (v & mask) >> shift;
  // Masks wider than 8 bits keep their top 8 bits: for 0xFFFF, c >> 8.
  if (bits >= 8) return static_cast<std::uint8_t>(c >> (bits - 8));
  std::uint32_t max = (1u << bits) - 1;
  // Narrower ones scale to full range: a 5-bit mask 0x7C00 gives shift 10 and max 31, so c = 31
  // maps to 255 and c = 16 to 131.
  return static_cast<std::uint8_t>(c * 255 / max);
}

}  // namespace

Result<Bitmap> decode_bmp(std::span<const std::uint8_t> file) {
  using namespace bmp;
  // Both fixed headers must be present before any field is read.
  if (file.size() < kFileHeaderSize + kInfoHeaderSize) return bad("too short");
  const std::uint8_t* f = file.data();
  if (le16(f + file_off::kType) != kTypeBM) return bad("not a bitmap");
  const std::uint8_t* info = f + kFileHeaderSize;
  std::uint32_t info_size = le32(info + info_off::kSize);
  // Keeping the header inside the file also keeps table_at inside it.
  if (info_size < kInfoHeaderSize || info_size > file.size() - kFileHeaderSize) return bad("bad header size");

  std::int32_t width = static_cast<std::int32_t>(le32(info + info_off::kWidth));
  std::int32_t raw_height = static_cast<std::int32_t>(le32(info + info_off::kHeight));
  unsigned bits = le16(info + info_off::kBitCount);
  std::uint32_t compression = le32(info + info_off::kCompression);
  if (le16(info + info_off::kPlanes) != 1) return bad("planes");
  // INT32_MIN has no positive int32, so it cannot be negated.
  if (raw_height == INT32_MIN) return bad("height");
  bool top_down = raw_height < 0;
  std::int32_t height = top_down ? -raw_height : raw_height;

  // Red, green and blue order; without BI_BITFIELDS, 32-bit pixels use these masks.
  std::uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  std::size_t table_at = kFileHeaderSize + info_size;
  if (compression == kBiBitfields && bits == 32) {
    // The masks follow a 40-byte header, or are part of a larger one.
    std::size_t at = kFileHeaderSize + info_off::kRedMask;
    // Three 4-byte masks.
    if (at + 12 > file.size()) return bad("masks");
    for (int i = 0; i < 3; ++i) masks[i] = le32(f + at + 4 * static_cast<std::size_t>(i));
    if (info_size == kInfoHeaderSize) table_at += 12;
  } else if (compression != kBiRgb) {
    return bad("compression " + std::to_string(compression));
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return bad("bit count");

  std::vector<ColorRef> palette;
  if (bits <= 8) {
    std::uint32_t used = le32(info + info_off::kClrUsed);
    std::uint32_t max = 1u << bits;
    // A zero or oversized count means the full 2^bits entries.
    std::uint32_t count = used == 0 || used > max ? max : used;
    // Computed in 64 bits so a large count cannot wrap.
    if (table_at + std::uint64_t{count} * kPaletteEntrySize > file.size()) return bad("colour table");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = f + table_at + i * kPaletteEntrySize;
      palette.push_back(rgb(e[2], e[1], e[0]));
    }
    // Padding to 2^bits makes every index a pixel can hold valid.
    palette.resize(max, 0);  // indices past the table are black
  }

  // create rejects zero, negative or oversized sides, covering a bad width read from the header.
  auto out = Bitmap::create(width, height);
  if (!out) return out;
  std::uint64_t stride = row_bytes(static_cast<std::uint64_t>(width), bits);
  std::uint64_t off = le32(f + file_off::kOffBits);
  // off is bounded first so file.size() - off cannot wrap.
  if (off > file.size() || stride * static_cast<std::uint64_t>(height) > file.size() - off) {
    return bad("pixel data");
  }
  for (std::int32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last picture row first: y = 0 reads stored row height - 1.
    const std::uint8_t* src = f + off + stride * static_cast<std::uint64_t>(top_down ? y : height - 1 - y);
    for (std::int32_t x = 0; x < width; ++x) {
      ColorRef c = 0;
      auto ux = static_cast<std::size_t>(x);
      switch (bits) {
        // Most significant bit first: x = 10 reads byte 1, bit 5.
        case 1: c = palette[(src[ux / 8] >> (7 - ux % 8)) & 1]; break;
        // Even x takes the high nibble.
        case 4: c = palette[(src[ux / 2] >> (ux % 2 ? 0 : 4)) & 0xF]; break;
        case 8: c = palette[src[ux]]; break;
        case 24: c = rgb(src[3 * ux + 2], src[3 * ux + 1], src[3 * ux]); break;
        default: {
          std::uint32_t v = le32(src + 4 * ux);
          c = rgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
        }
      }
      out->set_pixel(x, y, c);
    }
  }
  return out;
}

Result<Bitmap> load_bmp(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error{ENOENT, "bmp: cannot open " + path};
  auto size = static_cast<std::streamoff>(in.tellg());
  // File size is capped before the buffer is allocated.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxBmpFileSize) return bad("file size");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return Error{EIO, "bmp: cannot read " + path};
  auto bitmap = decode_bmp(bytes);
  // Errors pass through, and a nonpositive width or height keeps the decoded size.
  if (!bitmap || width <= 0 || height <= 0) return bitmap;
  return stretch(*bitmap, width, height);
}

}  // namespace qbx::gdi
