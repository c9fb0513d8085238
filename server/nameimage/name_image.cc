/*
 * Renders a box's name picture. The text is read as little-endian UTF-16 from a name file in the
 * given folder, or taken from the host name when that file cannot be opened. A square logo, if
 * present, is drawn at the left and the text follows it. Drawing happens on a bitmap of the
 * requested size filled with the background colour, and convert_to_ycbcr422 then writes it into a
 * buffer of exactly the size the caller gave. name_image_bytes gives the size such a picture
 * takes.
 */
#include "server/nameimage/name_image.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/gdi/bmp.h"
#include "platform/gdi/text.h"
#include "server/nameimage/ycbcr422.h"

namespace zelsms {
namespace {

constexpr const char* kNameFile = "qbx_server.txt";
constexpr const char* kLogoFile = "qbx_server.bmp";
// 198 bytes hold 99 UTF-16 characters; the host name is cut to the same length.
constexpr std::size_t kNameFileBytes = 198;  // 99 UTF-16 characters
constexpr std::size_t kMaxNameChars = kNameFileBytes / 2;
constexpr const char* kFontFace = "Arial Unicode MS";
constexpr int kFontWeight = 800;
constexpr int kTextLeft = 3;      // without a logo
constexpr int kLogoGap = 2;       // between the logo and the text
constexpr int kCellExtra = 2;     // the font's cell is this much taller than the picture

std::string in_folder(const std::string& folder, const char* name) {
  // An empty folder means the working directory.
  return (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
}

std::u16string host_name() {
  // A zeroed buffer one byte longer than the length passed keeps the name terminated even if
  // gethostname truncates it.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name = buf;
  // A NetBIOS name has no domain part.
  name = name.substr(0, name.find('.'));
  std::u16string wide = qbx::base::utf8_to_utf16(name);
  if (wide.size() > kMaxNameChars) wide.resize(kMaxNameChars);
  return wide;
}

}  // namespace

// Only a file that cannot be opened falls back to the host name. An empty file gives empty text,
// and otherwise the characters up to the first zero are kept.
std::u16string name_image_text(const std::string& folder) {
  std::ifstream in(in_folder(folder, kNameFile), std::ios::binary);
  if (!in) return host_name();
  char bytes[kNameFileBytes] = {};
  in.read(bytes, sizeof bytes);
  auto got = static_cast<std::size_t>(in.gcount());
  std::u16string text;
  // An odd last byte stands alone as the low byte of a character, as in a zeroed buffer.
  for (std::size_t i = 0; i < got; i += 2) {
    auto lo = static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(i + 1 < got ? bytes[i + 1] : 0);
    char16_t c = static_cast<char16_t>(lo | (hi << 8));
    // A zero character ends the text, so the rest of the 198 bytes may be padding.
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Two bytes per pixel, plus one byte per row when the width is odd: 5x2 gives (10+1)*2 = 22 bytes.
// Non-positive sizes give 0.
std::size_t name_image_bytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  auto w = static_cast<std::size_t>(width);
  return (2 * w + (w % 2)) * static_cast<std::size_t>(height);
}

std::vector<std::uint8_t> render_name_image(const std::string& folder, int width, int height,
                                            std::uint32_t foreground_bgr, std::uint32_t background_bgr,
                                            std::size_t size) {
  // The buffer always has the caller's size and stays zeroed when the size is refused or no bitmap
  // can be made.
  std::vector<std::uint8_t> out(size, 0);
  if (width < 1 || height < 1 || width > kNameImageMaxWidth || height > kNameImageMaxHeight) {
    qbx::base::trace("name image: size %dx%d refused\n", width, height);
    return out;
  }
  auto canvas = qbx::gdi::Bitmap::create(width, height);
  if (!canvas) return out;
  qbx::gdi::fill_rect(*canvas, {0, 0, width, height}, background_bgr);

  std::u16string text = name_image_text(folder);
  int left = kTextLeft;
  // The logo is loaded at height by height. When it is present, text starts after it plus the gap,
  // at 22 for a height of 20.
  if (auto logo = qbx::gdi::load_bmp(in_folder(folder, kLogoFile), height, height)) {
    qbx::gdi::bit_blt(*canvas, 0, 0, *logo);
    left = height + kLogoGap;
  }
  qbx::gdi::Font font{kFontFace, height + kCellExtra, kFontWeight};
  auto drawn = qbx::gdi::draw_text_line(*canvas, text, font, {left, 0, width, height}, foreground_bgr,
                                        background_bgr);
  // A text failure is only traced; the background and logo are still converted and returned.
  if (!drawn) qbx::base::trace("name image: %s\n", drawn.error().message.c_str());

  // Fills out, whose size came from the caller rather than from name_image_bytes.
  convert_to_ycbcr422(*canvas, out);
  return out;
}

}  // namespace zelsms
