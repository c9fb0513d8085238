#pragma once
// The user's locale language, by its English name, for the engine and the search tool.
#include <string>
#include <string_view>

namespace qbx::common {

// Where iso-codes keeps the ISO 639 language names.
inline constexpr char kIsoLanguageNames[] = "/usr/share/xml/iso-codes/iso_639-3.xml";

// The language and country the user's locale (LC_ALL, LC_MESSAGES or LANG) names.
struct LocaleLanguage {
  std::string code2;    // ISO 639-1, may be empty
  std::string code3;    // ISO 639-2/T
  std::string country;  // ISO 3166 two letters
};
// False when no locale is set or the system does not know it.
bool ReadUserLocale(LocaleLanguage* out);

// The English name of the language of the user's locale, as Windows names
// it ("English", "German", "Chinese", ...); empty when the locale names no language.
std::string UserLocaleLanguage();

// The English name of an ISO 639 language (two-letter code, or else three-letter
// code); empty when neither is known.
std::string EnglishLanguageName(std::string_view code2, std::string_view code3,
                                const char* iso_names = kIsoLanguageNames);

}  // namespace qbx::common
