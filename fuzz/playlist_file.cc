// Playlist file text of every kind; the first byte picks the kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "uiengine/music/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kKinds[] = {"M3U", "B4S", "PLS", "ASX"};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const std::string& entry : qbx::uiengine::PlaylistEntriesOfText(kKinds[data[0] % 4], text)) {
    if (entry.size() > text.size()) __builtin_trap();
  }
  return 0;
}
