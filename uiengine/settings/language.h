#pragma once
// Language ids of the menus. The user's locale language is common/language's.
#include <string>
#include <string_view>

namespace qbx::uiengine {

// -1: the user's locale language in English (CHS or CHT for Chinese, by the locale's
// country); 0 to 11 the table's names; any other id ENGLISH.
std::string GetLanguageName(int id);
// Index of the name in the table (exact comparison), -1 when it is none of them.
int GetLanguageId(std::string_view name);

}  // namespace qbx::uiengine
