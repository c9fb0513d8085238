/*
 * Checks the byte layout of the record. Fields start at byte offsets 0, 520, 1040 and 1560, text
 * is cut to 259 units, packing and unpacking give back the same texts, and reading never goes past
 * a field or a record of the wrong length.
 */
#include "script_call_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"

namespace qbx::browser {
namespace {

// Decodes the little-endian units by hand, apart from the library's own reader, and scans the
// whole kFieldUnits-unit field.
std::u16string FieldAt(const ScriptCallBytes& r, std::size_t offset) {
  std::u16string out;
  for (std::size_t i = 0; i < script_call::kFieldUnits; ++i) {
    char16_t u = static_cast<char16_t>(r[offset + 2 * i] | r[offset + 2 * i + 1] << 8);
    if (!u) break;
    out += u;
  }
  return out;
}

TEST(ScriptCallRecord, FieldsSitAtTheirOffsetsAndAreCutAt259Units) {
  std::string long_text(300, 'x');
  // The two-byte UTF-8 sequences each come out as a single UTF-16 unit.
  auto r = PackScriptCall("onKeyDownMenu", "\xc3\xa9t\xc3\xa9", long_text, "");
  EXPECT_EQ(FieldAt(r, 0), u"onKeyDownMenu");
  EXPECT_EQ(FieldAt(r, 520), u"\u00e9t\u00e9");
  // The 300 'x' characters are cut to 259 units.
  EXPECT_EQ(FieldAt(r, 1040), std::u16string(259, u'x'));
  EXPECT_EQ(r[1040 + 2 * 259], 0);  // terminated within its field
  EXPECT_EQ(r[1040 + 2 * 259 + 1], 0);
  EXPECT_EQ(FieldAt(r, 1560), u"");

  auto back = UnpackScriptCall(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->function, "onKeyDownMenu");
  EXPECT_EQ(back->arguments[0], "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(back->arguments[1], std::string(259, 'x'));
  EXPECT_EQ(back->arguments[2], "");
}

TEST(ScriptCallRecord, ReadingIsBoundedByTheRecord) {
  ScriptCallBytes full;
  // Every unit reads as 0x4141, never zero, so each field is read to its 259-unit limit.
  full.fill('A');  // no terminator anywhere
  auto call = UnpackScriptCall(full);
  ASSERT_TRUE(call);
  for (const auto* field : {&call->function, &call->arguments[0], &call->arguments[1], &call->arguments[2]}) {
    EXPECT_EQ(base::utf8_to_utf16(*field).size(), 259u);
  }
  // A record one byte short is refused as a whole.
  EXPECT_FALSE(UnpackScriptCall(std::span(full.data(), full.size() - 1)));
}

}  // namespace
}  // namespace qbx::browser
