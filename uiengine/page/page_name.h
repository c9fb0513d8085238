#pragma once
#include <string>
#include <string_view>

namespace qbx::uiengine {

// The page name of a document URL: its file name without folder, extension, query or
// fragment, in upper case (".../Music.HTM?x=1" gives MUSIC).
std::string PageNameOfUrl(std::string_view url);

// ASCII upper case, as the page names and element ids are compared.
std::string UpperAscii(std::string_view text);

}  // namespace qbx::uiengine
