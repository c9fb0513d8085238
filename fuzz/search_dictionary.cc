// The search tool's dictionary: any bytes, then a language and a text looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/search/search_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbx::search::SearchDictionary d;
  if (d.LoadBytes(reinterpret_cast<const char*>(data), size, "fuzz") == 1) {
    for (const char* language : {"ENGLISH", "GERMAN"}) {
      if (d.SelectDictionaryLanguage(language)) {
        const char* t = d.LookupDictionaryString("STR_0001");
        if (t) (void)std::string(t).size();
      }
    }
  }
  return 0;
}
