#pragma once
// Text helpers: ASCII case folding as Windows' runtime does it, and UTF-8/UTF-16.
#include <cstddef>
#include <string>
#include <string_view>

namespace qbx::base {

// 0 when equal without regard to letter case, else the difference of the first
// differing folded characters (as _stricmp).
int ci_compare(std::string_view a, std::string_view b);
// As ci_compare over at most count characters; 0 when count is 0 (as _strnicmp).
int ci_ncompare(std::string_view a, std::string_view b, std::size_t count);
bool ci_equal(std::string_view a, std::string_view b);
// Position of the first case-insensitive occurrence of pattern, or npos;
// an empty pattern is found at 0.
std::size_t ci_find(std::string_view text, std::string_view pattern);

// Invalid input is replaced by U+FFFD; never fails.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace qbx::base
