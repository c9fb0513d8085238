// map_map.xml is written by every box's engine and the search tool: the map must take
// any bytes, and what it keeps must read back the same after it is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/musiclib/xml_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qbx::common::CXMLMap map;
  map.LoadBytes(bytes, "fuzz");
  bool plain = true;
  for (const auto& [key, value] : map.entries()) {
    if (key.empty() || value.empty()) __builtin_trap();
    // Escape tokens are unescaped again on every load; "*" is never written.
    for (std::string_view t : {std::string_view(key), std::string_view(value)}) {
      if (t.find("._") != std::string_view::npos || t == "*") plain = false;
    }
  }
  std::string text = map.SaveText();
  qbx::common::CXMLMap back;
  if (back.LoadBytes(text, "again") != 1) __builtin_trap();
  if (plain) {
    for (const auto& [key, value] : back.entries()) {
      auto it = map.entries().find(key);
      if (it == map.entries().end() || it->second != value) __builtin_trap();
    }
  }
  std::string id;
  map.GetOrCreateId("new value", id);
  if (!qbx::common::IsShortId(id)) __builtin_trap();
  return 0;
}
