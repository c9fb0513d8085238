/*
 * Maps menu language ids to fixed upper-case names and back. It also reads the user's language
 * from the locale that the environment names, through glibc's locale identification data.
 */
#include "uiengine/language.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/base/text.h"

namespace qbx::uiengine {
namespace {

constexpr std::string_view kLanguages[] = {"ENGLISH", "GERMAN", "FRENCH", "ITALIAN", "DUTCH", "SWEDISH",
                                           "NORWEGIAN", "DANISH", "CHS", "CHT", "KOREAN", "JAPANESE"};
// The country name that selects simplified Chinese.
constexpr std::string_view kPrcName = "People's Republic of China";

// The first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty wins; the result is empty
// when none is.
std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

// The English country name as the Chinese choice needs it; glibc names CN "China".
std::string CountryName(locale_t locale) {
  std::string_view code = nl_langinfo_l(_NL_ADDRESS_COUNTRY_AB2, locale);
  if (code == "CN") return std::string(kPrcName);
  return nl_langinfo_l(_NL_IDENTIFICATION_TERRITORY, locale);
}

}  // namespace

std::string UserLocaleLanguage() {
  std::string name = LocaleName();
  if (name.empty()) return {};
  // Only the identification and address categories are loaded, which is enough for the language
  // and country queries below.
  locale_t locale = ::newlocale(LC_IDENTIFICATION_MASK | LC_ADDRESS_MASK, name.c_str(), nullptr);
  if (!locale) return {};
  std::string language = nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, locale);
  // The comparison ignores case. A locale whose two-letter country code is CN yields CHS, and any
  // other Chinese locale yields CHT.
  if (base::ci_equal(language, "CHINESE")) language = CountryName(locale) == kPrcName ? "CHS" : "CHT";
  ::freelocale(locale);
  return language;
}

std::string GetLanguageName(int id) {
  if (id == -1) return UserLocaleLanguage();
  // Ids out of range, such as 12 or -2, fall back to ENGLISH at index 0.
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
