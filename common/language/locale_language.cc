/*
 * Finds the user's locale name in the environment, asks glibc for the ISO 639 codes of that
 * locale's address category, and turns them into an English language name, first from a fixed
 * table by two-letter code and then from the iso-codes XML file. UserLocaleLanguage chains
 * ReadUserLocale and EnglishLanguageName.
 */
#include "common/language/locale_language.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <pugixml.hpp>

namespace qbx::common {
namespace {

// Names Windows gives where ISO 639 says otherwise or more; the menus'
// own languages are all here, so they never depend on iso-codes.
struct KnownName {
  std::string_view code;
  std::string_view name;
};
// Looked up by the two-letter code only; a lookup with only a three-letter code goes to the file.
constexpr KnownName kKnownNames[] = {
    {"en", "English"},   {"de", "German"},    {"fr", "French"},    {"it", "Italian"},     {"nl", "Dutch"},
    {"sv", "Swedish"},   {"no", "Norwegian"}, {"nb", "Norwegian"}, {"nn", "Norwegian"},   {"da", "Danish"},
    {"zh", "Chinese"},   {"ko", "Korean"},    {"ja", "Japanese"},  {"es", "Spanish"},     {"pt", "Portuguese"},
    {"el", "Greek"},
};

std::string LocaleName() {
  // Checked in this order, LC_ALL first; an unset or empty variable passes on to the next.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

// iso-codes qualifies some names ("Malay (macrolanguage)"); the language is the rest.
std::string WithoutQualifier(std::string name) {
  // Example: "Malay (macrolanguage)" becomes "Malay"; a name with no " (" before its closing
  // parenthesis, or starting with it, stays whole.
  if (!name.empty() && name.back() == ')') {
    std::size_t open = name.rfind(" (");
    if (open != std::string::npos && open > 0) name.resize(open);
  }
  return name;
}

}  // namespace

bool ReadUserLocale(LocaleLanguage* out) {
  std::string name = LocaleName();
  if (name.empty()) return false;
  // Only the address category is loaded because the _NL_ADDRESS_* items read below come from it.
  locale_t locale = ::newlocale(LC_ADDRESS_MASK, name.c_str(), nullptr);
  if (!locale) return false;
  // The strings are copied before freelocale, which ends the life of what nl_langinfo_l returned.
  out->code2 = nl_langinfo_l(_NL_ADDRESS_LANG_AB, locale);
  out->code3 = nl_langinfo_l(_NL_ADDRESS_LANG_TERM, locale);
  out->country = nl_langinfo_l(_NL_ADDRESS_COUNTRY_AB2, locale);
  ::freelocale(locale);
  return true;
}

std::string EnglishLanguageName(std::string_view code2, std::string_view code3, const char* iso_names) {
  if (code2.empty() && code3.empty()) return {};
  for (const KnownName& known : kKnownNames) {
    if (known.code == code2) return std::string(known.name);
  }
  pugi::xml_document names;
  // A missing or unreadable file gives empty, after the table had its chance.
  if (!names.load_file(iso_names)) return {};
  for (pugi::xml_node entry : names.document_element().children("iso_639_3_entry")) {
    // With a two-letter code only part1_code is compared; id is used only when code2 is empty, as
    // with "ast".
    const bool found = code2.empty() ? code3 == entry.attribute("id").value()
                                     : code2 == entry.attribute("part1_code").value();
    if (found) return WithoutQualifier(entry.attribute("name").value());
  }
  return {};
}

std::string UserLocaleLanguage() {
  LocaleLanguage locale;
  if (!ReadUserLocale(&locale)) return {};
  return EnglishLanguageName(locale.code2, locale.code3);
}

}  // namespace qbx::common
