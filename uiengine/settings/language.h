#pragma once
// Language ids of the menus and the user's locale language.
#include <string>
#include <string_view>

namespace qbx::uiengine {

// Where iso-codes keeps the ISO 639 language names.
inline constexpr char kIsoLanguageNames[] = "/usr/share/xml/iso-codes/iso_639-3.xml";

// -1: the user's locale language in English (CHS or CHT for Chinese, by the locale's
// country); 0 to 11 the table's names; any other id ENGLISH.
std::string GetLanguageName(int id);
// Index of the name in the table (exact comparison), -1 when it is none of them.
int GetLanguageId(std::string_view name);

// The English name of the language of the user's locale (LC_ALL, LC_MESSAGES or LANG),
// as the original platform names it ("English", "German", "Chinese", ...); empty when
// the locale names no language.
std::string UserLocaleLanguage();

// The English name of an ISO 639 language (two-letter code, or else three-letter
// code); empty when neither is known.
std::string EnglishLanguageName(std::string_view code2, std::string_view code3,
                                const char* iso_names = kIsoLanguageNames);

}  // namespace qbx::uiengine
