#pragma once
// Language ids of the menus and the user's locale language.
#include <string>
#include <string_view>

namespace qbx::uiengine {

// -1: the user's locale language (CHS or CHT for Chinese); 0 to 11 the table's names;
// any other id ENGLISH.
std::string GetLanguageName(int id);
// Index of the name in the table (exact comparison), -1 when it is none of them.
int GetLanguageId(std::string_view name);

// The English name of the user's locale language, from LC_ALL, LC_MESSAGES or LANG,
// as glibc names it; CHS or CHT for Chinese by the locale's country; empty when the
// locale names no language.
std::string UserLocaleLanguage();

}  // namespace qbx::uiengine
