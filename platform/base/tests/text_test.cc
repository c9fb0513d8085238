/*
 * Checks the text helpers: case-insensitive comparison and search fold only ASCII letters, and the
 * UTF-8/UTF-16 converters round-trip well-formed text and put U+FFFD in place of malformed input.
 */
#include <gtest/gtest.h>

#include "platform/base/text.h"

namespace qbx::base {
namespace {

TEST(CaseInsensitive, CompareFoldsAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Dongle.BIN", "dongle.bin", 0}, {"abc", "abd", -1}, {"abc", "ab", 1},
      {"", "", 0},                     {"Z", "a", 1},      {"\xC3\x84", "\xC3\xA4", -1},
  };
  for (const auto& c : cases) {
    int r = ci_compare(c.a, c.b);
    // ci_compare returns a raw difference, such as 'z' - 'a' = 25 for "Z" against "a", so only its
    // sign is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(ci_ncompare("ABCx", "abcy", 3), 0);
  EXPECT_EQ(ci_ncompare("x", "y", 0), 0);
  EXPECT_TRUE(ci_equal("@ZEL_SMS@", "@zel_sms@"));
  EXPECT_FALSE(ci_equal("abc", "abcd"));
}

TEST(CaseInsensitive, FindsPatternAnywhere) {
  EXPECT_EQ(ci_find("/media/clip.mpeg", "MPEG"), 12u);
  EXPECT_EQ(ci_find("abc", ""), 0u);
  EXPECT_EQ(ci_find("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(ci_find("xxDvRxx", "dvr"), 2u);
}

TEST(Unicode, RoundTripsAndReplacesInvalidInput) {
  std::string text = "Caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x82\xAC";
  std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, u"Caf\u00e9 \U0001F3B5 \u20ac");
  EXPECT_EQ(utf16_to_utf8(wide), text);
  // Truncated sequence, overlong form and a lone surrogate all become U+FFFD.
  EXPECT_EQ(utf8_to_utf16("a\xC3"), u"a\ufffd");
  // C0 AF is rejected as overlong, only its lead byte is consumed, and the stray continuation byte
  // then fails on its own: two replacements.
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\ufffd\ufffd");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qbx::base

