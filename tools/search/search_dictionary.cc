/*
 * Holds one parsed XML dictionary and the id/text pairs of a chosen language element. Loading
 * resets everything, and selecting a language fills the pairs that lookups scan.
 */
#include "tools/search/search_dictionary.h"

#include <fstream>

namespace qbx::search {

int SearchDictionary::LoadBytes(const char* data, std::size_t size, const std::string& path) {
  // Clearing everything first means a failed load leaves no document, no pairs and loaded_ false;
  // path_ keeps the earlier path.
  doc_.reset();
  loaded_ = false;
  pairs_.clear();
  if (size > kMaxDictionaryBytes) return 0;
  if (!doc_.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto) || !doc_.document_element()) {
    doc_.reset();
    return 0;
  }
  loaded_ = true;
  path_ = path;
  return 1;
}

int SearchDictionary::LoadDictionary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A size over the limit makes LoadBytes clear the state and return 0 without reading data, so
    // an unopenable file also drops the old dictionary.
    LoadBytes(nullptr, kMaxDictionaryBytes + 1, path);
    return 0;
  }
  // Reading one byte past the limit lets an oversized file arrive as kMaxDictionaryBytes + 1
  // bytes, which LoadBytes refuses.
  std::string bytes(kMaxDictionaryBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return LoadBytes(bytes.data(), bytes.size(), path);
}

int SearchDictionary::SelectDictionaryLanguage(const std::string& language) {
  pairs_.clear();
  if (!loaded_ || language.empty()) return 0;
  // Found by name: the locale's name never becomes a query.
  pugi::xml_node found;
  const pugi::xml_node top = doc_.document_element();
  // Document order without recursion: a deep document cannot exhaust the stack.
  for (pugi::xml_node n = top.first_child(); n && n != top;) {
    if (n.type() == pugi::node_element && language == n.name()) {
      found = n;
      break;
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n != top) n = n.next_sibling();
  }
  if (!found) return 0;
  language_ = language;
  for (pugi::xml_node child : found.children()) {
    if (child.type() == pugi::node_element) pairs_.emplace_back(child.name(), child.text().get());
  }
  return 1;
}

const char* SearchDictionary::LookupDictionaryString(const std::string& id) const {
  for (const auto& [name, text] : pairs_) {
    // When ids repeat, the first pair wins.
    if (name == id) return text.c_str();
  }
  return nullptr;
}

SearchDictionary& Dictionary() {
  static SearchDictionary dictionary;
  return dictionary;
}

}  // namespace qbx::search
