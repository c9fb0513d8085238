#pragma once
// Checks of outside text before it is kept or written, and the 8-bit fallback.
#include <string>
#include <string_view>

namespace qbx::base {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view text);
// True when text is valid UTF-8 holding only characters XML 1.0 allows
// (tab, line feed, carriage return, U+0020 up, without U+FFFE and U+FFFF).
bool xml_safe_text(std::string_view text);
// 8-bit text from outside: kept when it is valid UTF-8, else read as ISO-8859-1.
std::string eight_bit_to_utf8(std::string_view text);

}  // namespace qbx::base
