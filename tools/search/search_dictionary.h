#pragma once
// The localised texts of QbxSearch: QbxSearchDictionary.xml holds, anywhere below its
// document element, one element per language ("ENGLISH", "GERMAN"...), whose child
// elements are the texts by id.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace qbx::search {

// Larger dictionaries are refused.
constexpr std::uint64_t kMaxDictionaryBytes = 4u << 20;

class SearchDictionary {
 public:
  // 1 when the file was read as XML, else 0 (and no document is held).
  int LoadDictionary(const std::string& path);
  // 1 when the element of that name exists; its texts become the pairs.
  int SelectDictionaryLanguage(const std::string& language);
  // The text of id, or null.
  const char* LookupDictionaryString(const std::string& id) const;
  // LoadDictionary's work on bytes.
  int LoadBytes(const char* data, std::size_t size, const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& language() const { return language_; }

 private:
  std::string path_;
  std::string language_ = "English";
  pugi::xml_document doc_;
  bool loaded_ = false;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The one dictionary of the program.
SearchDictionary& Dictionary();

}  // namespace qbx::search
