#include "uiengine/settings/language.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <pugixml.hpp>

#include "platform/base/text.h"

namespace qbx::uiengine {
namespace {

constexpr std::string_view kLanguages[] = {"ENGLISH", "GERMAN", "FRENCH", "ITALIAN", "DUTCH", "SWEDISH",
                                           "NORWEGIAN", "DANISH", "CHS", "CHT", "KOREAN", "JAPANESE"};
// Names the original platform gives where ISO 639 says otherwise or more; the menus'
// own languages are all here, so they never depend on iso-codes.
struct KnownName {
  std::string_view code;
  std::string_view name;
};
constexpr KnownName kKnownNames[] = {
    {"en", "English"},   {"de", "German"},    {"fr", "French"},    {"it", "Italian"},     {"nl", "Dutch"},
    {"sv", "Swedish"},   {"no", "Norwegian"}, {"nb", "Norwegian"}, {"nn", "Norwegian"},   {"da", "Danish"},
    {"zh", "Chinese"},   {"ko", "Korean"},    {"ja", "Japanese"},  {"es", "Spanish"},     {"pt", "Portuguese"},
    {"el", "Greek"},
};

std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

// iso-codes qualifies some names ("Malay (macrolanguage)"); the language is the rest.
std::string WithoutQualifier(std::string name) {
  if (!name.empty() && name.back() == ')') {
    std::size_t open = name.rfind(" (");
    if (open != std::string::npos && open > 0) name.resize(open);
  }
  return name;
}

struct LocaleLanguage {
  std::string code2;    // ISO 639-1, may be empty
  std::string code3;    // ISO 639-2/T
  std::string country;  // ISO 3166 two letters
};

bool ReadLocale(LocaleLanguage* out) {
  std::string name = LocaleName();
  if (name.empty()) return false;
  locale_t locale = ::newlocale(LC_ADDRESS_MASK, name.c_str(), nullptr);
  if (!locale) return false;
  out->code2 = nl_langinfo_l(_NL_ADDRESS_LANG_AB, locale);
  out->code3 = nl_langinfo_l(_NL_ADDRESS_LANG_TERM, locale);
  out->country = nl_langinfo_l(_NL_ADDRESS_COUNTRY_AB2, locale);
  ::freelocale(locale);
  return true;
}

}  // namespace

std::string EnglishLanguageName(std::string_view code2, std::string_view code3, const char* iso_names) {
  if (code2.empty() && code3.empty()) return {};
  for (const KnownName& known : kKnownNames) {
    if (known.code == code2) return std::string(known.name);
  }
  pugi::xml_document names;
  if (!names.load_file(iso_names)) return {};
  for (pugi::xml_node entry : names.document_element().children("iso_639_3_entry")) {
    const bool found = code2.empty() ? code3 == entry.attribute("id").value()
                                     : code2 == entry.attribute("part1_code").value();
    if (found) return WithoutQualifier(entry.attribute("name").value());
  }
  return {};
}

std::string UserLocaleLanguage() {
  LocaleLanguage locale;
  if (!ReadLocale(&locale)) return {};
  return EnglishLanguageName(locale.code2, locale.code3);
}

std::string GetLanguageName(int id) {
  if (id == -1) {
    LocaleLanguage locale;
    if (!ReadLocale(&locale)) return {};
    std::string language = EnglishLanguageName(locale.code2, locale.code3);
    // Only the country the original platform calls "People's Republic of China" (CN)
    // picks simplified Chinese.
    if (base::ci_equal(language, "CHINESE")) return locale.country == "CN" ? "CHS" : "CHT";
    return language;
  }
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
