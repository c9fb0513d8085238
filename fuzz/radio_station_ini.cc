// Playlists as the radio control reads them: INI text, titles cleaned into names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "controls/radio/ini_file.h"
#include "controls/radio/station_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ini = radio::IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const long count = ini.get_int("playlist", "numberofentries");
  // At most 64 entries are read whatever the count claims, and a count of zero or less reads none.
  for (long n = 1; n <= count && n <= 64; ++n) {
    const std::string title = ini.get("playlist", "Title" + std::to_string(n));
    const std::string link = ini.get_whole("playlist", "File" + std::to_string(n));
    // An empty title falls back to a name taken from the link, and either way the cleaned name
    // must hold no path, wildcard or line-break characters.
    const std::string name = radio::clean_title(title.empty() ? radio::name_from_link(link) : title);
    if (name.find_first_of("\r\n/\\:*?\"|<") != std::string::npos) __builtin_trap();
  }
  (void)radio::IniFile::parse(ini.text());
  return 0;
}
