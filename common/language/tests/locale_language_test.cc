/*
 * Checks EnglishLanguageName against the installed iso-codes file: a qualified name loses its
 * qualifier, a three-letter code alone is found by id, unknown codes give empty, and with a
 * missing file the fixed table still answers while other codes give empty.
 */
#include "common/language/locale_language.h"

#include <gtest/gtest.h>

namespace qbx::common {
namespace {

TEST(Language, IsoNamesWithoutTheirQualifierAndTheTableWithoutTheFile) {
  EXPECT_EQ(EnglishLanguageName("ms", "msa"), "Malay");  // "Malay (macrolanguage)"
  EXPECT_EQ(EnglishLanguageName("", "ast"), "Asturian");
  EXPECT_EQ(EnglishLanguageName("el", "ell"), "Greek");
  EXPECT_EQ(EnglishLanguageName("qq", "qqq"), "");
  EXPECT_EQ(EnglishLanguageName("", ""), "");
  EXPECT_EQ(EnglishLanguageName("nb", "nob", "/nonexistent.xml"), "Norwegian");
  EXPECT_EQ(EnglishLanguageName("fi", "fin", "/nonexistent.xml"), "");
}

}  // namespace
}  // namespace qbx::common
