/*
 * Table tests for wtoi's _wtoi-style parsing, plus checks of the UTF-8 and XML-text validators and
 * of eight-bit-to-UTF-8 conversion.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/base/number.h"
#include "platform/base/utf8_check.h"

namespace qbx::base {
namespace {

// Parsing stops at the first non-digit, so "\t 10 9" is 10 and "5/12" is 5; a sign alone gives 0;
// eleven nines saturate.
TEST(Wtoi, ReadsAsTheRuntimeDoes) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"", 0},       {"abc", 0},    {"12", 12},         {"  -7x", -7},   {"+5", 5},
               {"\t 10 9", 10}, {"0007", 7},  {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
               {"-", 0},      {"5/12", 5}};
  for (const auto& c : cases) EXPECT_EQ(wtoi(c.text), c.value) << c.text;
}

// Overlong, surrogate and truncated sequences are invalid UTF-8; NUL, control bytes other than tab
// and newline, and U+FFFF are not XML-safe.
TEST(Utf8Check, TellsValidAndXmlSafeText) {
  EXPECT_TRUE(valid_utf8("Caf\xC3\xA9 \xF0\x9F\x8E\xB5"));
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(valid_utf8("a\xE2\x82"));         // cut short
  EXPECT_TRUE(xml_safe_text("tab\tline\nok"));
  EXPECT_FALSE(xml_safe_text(std::string("nul\0", 4)));
  EXPECT_FALSE(xml_safe_text("bell\x07"));
  EXPECT_FALSE(xml_safe_text("\xEF\xBF\xBF"));   // U+FFFF
  // A lone high byte becomes a two-byte sequence, while text that is already valid UTF-8 passes
  // through unchanged.
  EXPECT_EQ(eight_bit_to_utf8("Caf\xE9"), "Caf\xC3\xA9");
  EXPECT_EQ(eight_bit_to_utf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

}  // namespace
}  // namespace qbx::base
