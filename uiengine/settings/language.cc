/*
 * Converts between menu language ids, the indexes of a fixed twelve-name table, and those names.
 * Id -1 instead asks common/language for the user's locale and returns its English language name.
 */
#include "uiengine/settings/language.h"

#include "common/language/locale_language.h"
#include "platform/base/text.h"

namespace qbx::uiengine {
namespace {

constexpr std::string_view kLanguages[] = {"ENGLISH", "GERMAN", "FRENCH", "ITALIAN", "DUTCH", "SWEDISH",
                                           "NORWEGIAN", "DANISH", "CHS", "CHT", "KOREAN", "JAPANESE"};

}  // namespace

std::string GetLanguageName(int id) {
  if (id == -1) {
    common::LocaleLanguage locale;
    // No readable user locale gives an empty name.
    if (!common::ReadUserLocale(&locale)) return {};
    std::string language = common::EnglishLanguageName(locale.code2, locale.code3);
    // Only the country Windows calls "People's Republic of China" (CN)
    // picks simplified Chinese.
    if (base::ci_equal(language, "CHINESE")) return locale.country == "CN" ? "CHS" : "CHT";
    return language;
  }
  // Any id outside 0 to 11 other than -1, such as 12 or -2, falls back to ENGLISH.
  if (id >= 0 && id < static_cast<int>(std::size(kLanguages))) return std::string(kLanguages[id]);
  return std::string(kLanguages[0]);
}

int GetLanguageId(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
    if (kLanguages[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace qbx::uiengine
