#include "uiengine/settings/language.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/language/locale_language.h"
#include "testkit/scoped_env.h"
#include "uiengine/tests/locale_fixture.h"

namespace qbx::uiengine {
namespace {

TEST(Language, TableNamesAndIds) {
  const char* names[] = {"ENGLISH", "GERMAN", "FRENCH", "ITALIAN", "DUTCH", "SWEDISH",
                         "NORWEGIAN", "DANISH", "CHS", "CHT", "KOREAN", "JAPANESE"};
  for (int id = 0; id < 12; ++id) {
    EXPECT_EQ(GetLanguageName(id), names[id]);
    EXPECT_EQ(GetLanguageId(names[id]), id);
  }
  EXPECT_EQ(GetLanguageName(12), "ENGLISH");
  EXPECT_EQ(GetLanguageName(-2), "ENGLISH");
  EXPECT_EQ(GetLanguageId("german"), -1) << "exact comparison";
  EXPECT_EQ(GetLanguageId("SPANISH"), -1);
}

TEST(Language, UserLocaleFromTheEnvironmentInItsOrder) {
  if (!testing::LocaleEnvironment::Ready()) GTEST_SKIP() << "localedef cannot build the test locales";
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", "CHS"},
      {nullptr, nullptr, "zh_TW.UTF-8", "CHT"},
      {nullptr, "zh_TW.UTF-8", "zh_CN.UTF-8", "CHT"},
      {"zh_CN.UTF-8", "zh_TW.UTF-8", "es_ES.UTF-8", "CHS"},
      {"", "", "zh_CN.UTF-8", "CHS"},  // empty values do not count
      {nullptr, nullptr, "xx_YY.UTF-8", ""},
      {nullptr, nullptr, "C", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  // Each comes back as it was.
  testkit::ScopedEnv lc_all("LC_ALL", std::nullopt), lc_messages("LC_MESSAGES", std::nullopt), lang("LANG", std::nullopt);
  for (const auto& c : cases) {
    auto set = [](const char* var, const char* value) { value ? ::setenv(var, value, 1) : ::unsetenv(var); };
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(GetLanguageName(-1), c.language) << (c.lang ? c.lang : "(none)");
  }
}

// The language's own English name, whatever the country: English in America and Britain,
// German in Austria; the plain name "Chinese" before the country picks CHS or CHT; a
// language outside the menus' table by its ISO 639 name.
TEST(Language, EnglishNameOfTheLocaleLanguage) {
  if (!testing::LocaleEnvironment::Ready()) GTEST_SKIP() << "localedef cannot build the test locales";
  struct Case {
    const char* lang;
    const char* user_language;
    const char* name;
  } cases[] = {
      {"en_US.UTF-8", "English", "English"},  {"en_GB.UTF-8", "English", "English"},
      {"de_AT.UTF-8", "German", "German"},    {"es_ES.UTF-8", "Spanish", "Spanish"},
      {"zh_CN.UTF-8", "Chinese", "CHS"},      {"zh_TW.UTF-8", "Chinese", "CHT"},
      {"fi_FI.UTF-8", "Finnish", "Finnish"},  {"ast_ES.UTF-8", "Asturian", "Asturian"},  // no two-letter code
  };
  for (const auto& c : cases) {
    testing::LocaleEnvironment::Use(c.lang);
    EXPECT_EQ(common::UserLocaleLanguage(), c.user_language) << c.lang;
    EXPECT_EQ(GetLanguageName(-1), c.name) << c.lang;
  }
}

}  // namespace
}  // namespace qbx::uiengine
