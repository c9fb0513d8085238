// The picture a box asks for through the name of a TFTP read request.
#include "server/nameimage/name_image.h"

namespace zelsms {
namespace {

constexpr std::size_t kMinNameLength = 32;

// Field positions in the name.
constexpr std::size_t kWidthAt = 0, kWidthLen = 3;
constexpr std::size_t kHeightAt = 3, kHeightLen = 3;
constexpr std::size_t kForegroundAt = 6, kColourLen = 8;
constexpr std::size_t kBackgroundAt = 14;
constexpr std::size_t kSizeAt = 22, kSizeLen = 4;
static_assert(kSizeAt + kSizeLen == 26);

// Decimal digits only, else 0.
std::uint32_t decimal(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// Upper-case hexadecimal digits only, else 0.
std::uint32_t upper_hex(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<NameImageRequest> parse_name_image_name(std::string_view tftp_name) {
  if (tftp_name.size() < kMinNameLength) return std::nullopt;
  NameImageRequest r;
  r.width = static_cast<int>(decimal(tftp_name.substr(kWidthAt, kWidthLen)));
  r.height = static_cast<int>(decimal(tftp_name.substr(kHeightAt, kHeightLen)));
  r.foreground = upper_hex(tftp_name.substr(kForegroundAt, kColourLen));
  r.background = upper_hex(tftp_name.substr(kBackgroundAt, kColourLen));
  r.size = decimal(tftp_name.substr(kSizeAt, kSizeLen));
  return r;
}

}  // namespace zelsms
