/*
 * Validates outside text and converts text that is not UTF-8. Both checks run the same strict
 * decoder over the text and stop at the first failure, and eight_bit_to_utf8 uses valid_utf8 to
 * choose between keeping the text and re-encoding each byte as a Latin-1 character.
 */
#include "platform/base/utf8_check.h"

#include <cstdint>

namespace qbx::base {
namespace {

// Decodes one character at text[i]; the code point, or -1 when malformed. Advances i.
long decode(std::string_view text, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  int extra;
  long cp;
  long min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return -1;
    unsigned char d = static_cast<unsigned char>(text[i]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
    ++i;
  }
  // Rejects overlong forms such as C0 AF, values past U+10FFFF and surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (decode(text, i) < 0) return false;
  }
  return true;
}

bool xml_safe_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    long cp = decode(text, i);
    if (cp < 0) return false;
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
  }
  return true;
}

std::string eight_bit_to_utf8(std::string_view text) {
  // The choice is made for the whole text, so one stray byte makes every byte of 0x80 and up be
  // read as Latin-1.
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // A byte is its own Latin-1 code point, encoded in two bytes: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace qbx::base
