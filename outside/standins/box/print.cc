/*
 * Turns server bytes into text for display: hex gives two upper-case digits per byte, and
 * printable escapes line feeds as \n and every other byte outside 0x20..0x7E as \xHH.
 */
#include "outside/standins/box/print.h"

#include <cstdio>

namespace qbx::box {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto v : bytes) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      // Room for a backslash, x, two digits and the terminator.
      char b[5];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qbx::box
