#pragma once
// A radio station file ("NAME.qbx"): the stream link alone, as the broker and the radio
// control write it, or the text of a playlist. The readers that take a station file's
// text decide the same way which of the two it holds.
#include <string_view>

namespace qbx::common::station {

inline constexpr std::string_view kExtension = ".qbx";
// Starts of a playlist text, letter case ignored: playlists in the wild write "[Playlist]"
// and "<ASX" as often as the lower-case forms, and the playlist reader takes any case.
inline constexpr std::string_view kPlsStart = "[playlist]";
inline constexpr std::string_view kAsxStart = "<asx";

// True when the text (a station file's first bytes) is itself a playlist.
bool is_playlist_text(std::string_view text);

// The link that a station file's text holds: its first line, without the line end and the
// blanks before it. An HTTP client refuses a link that still has them, while an editor
// adds a line end to every file it saves.
std::string_view link_of(std::string_view text);

}  // namespace qbx::common::station
