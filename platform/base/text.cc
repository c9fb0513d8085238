/*
 * Implements the text helpers in two independent groups. Every case-insensitive function reduces
 * to ci_ncompare, which folds ASCII letters to lower case and reads any position past a text's end
 * as a zero byte, as with C strings. The converters decode and re-encode one code point at a time
 * and write U+FFFD for anything malformed, so neither reports failure.
 */
#include "platform/base/text.h"

#include <algorithm>

namespace qbx::base {
namespace {

// Windows' C runtime folds to lower case for its case-insensitive functions.
unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Only A to Z are folded; bytes of 0x80 and up pass unchanged, so the UTF-8 forms of Ä and ä
  // still differ.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

int ci_ncompare(std::string_view a, std::string_view b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A position past either text's end reads as 0, so "abc" against "ab" stops at index 2 with
    // 'c' - 0 = 99.
    int ca = i < a.size() ? fold(a[i]) : 0;
    int cb = i < b.size() ? fold(b[i]) : 0;
    if (ca != cb) return ca - cb;
    // Both sides are 0 here: both texts have ended or both hold a zero byte, and comparison stops
    // as at a C string's terminator.
    if (ca == 0) return 0;
  }
  return 0;
}

int ci_compare(std::string_view a, std::string_view b) {
  return ci_ncompare(a, b, std::max(a.size(), b.size()) + 1);
}

bool ci_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ci_ncompare(a, b, a.size()) == 0;
}

std::size_t ci_find(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (ci_ncompare(text.substr(i, pattern.size()), pattern, pattern.size()) == 0) return i;
  }
  return std::string_view::npos;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Starts as the replacement and stays so for a continuation byte or a lead byte of 0xF8 and
    // up, which keep len at 1.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool valid = i + len <= text.size();
      // 0x7F >> len keeps the lead byte's payload bits: 5 for len 2, 4 for len 3, 3 for len 4.
      char32_t v = c & (0x7F >> len);
      for (std::size_t k = 1; valid && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) valid = false;
        v = (v << 6) | (cc & 0x3F);
      }
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        // Only the lead byte is consumed, so the bytes after it are examined again as new
        // characters.
        len = 1;
      }
    }
    i += len;
    // Above the BMP the code point becomes a surrogate pair: U+1F3B5 less 0x10000 is 0xF3B5,
    // giving D83C and DFB5.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace qbx::base
