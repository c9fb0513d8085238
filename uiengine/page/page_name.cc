/*
 * Turns a document URL into its upper-case page name, cutting query and fragment before folders so
 * that slashes or dots inside them are ignored.
 */
#include "uiengine/page/page_name.h"

namespace qbx::uiengine {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string PageNameOfUrl(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.find_last_of("/\\");
  if (slash != std::string_view::npos) url.remove_prefix(slash + 1);
  auto dot = url.rfind('.');
  if (dot != std::string_view::npos) url = url.substr(0, dot);
  return UpperAscii(url);
}

}  // namespace qbx::uiengine
