// Radio playlists (PLS and ASX) as they come from a download or a station file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transcoder/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbx::transcoder::CPlaylist playlist;
  playlist.LoadPlaylistText("fuzz.pls", std::string_view(reinterpret_cast<const char*>(data), size));
  for (int i = -1; i <= playlist.GetEntryCount(); ++i) {
    (void)playlist.GetEntryLink(i);
    (void)playlist.GetEntryTitle(i);
  }
  return 0;
}
