#pragma once
// Playlist files (M3U, B4S, PLS, ASX): the media files they name, found on disk.
#include <string>
#include <vector>

namespace qbx::uiengine {

constexpr std::size_t kMaxPlaylistFileBytes = 4u << 20;  // more is no playlist
constexpr std::size_t kB4sPathOffset = 24;  // tag, '=', '"' and "file:"
constexpr std::size_t kMaxPlaylistPath = 259;  // longer entries name no file we could send

// True when path names a regular file that opens for reading, without blocking on
// FIFOs or devices.
bool IsReadableRegularFile(const std::string& path);
// The raw entries of the file's lines, by its extension (upper case; other extensions
// give none).
std::vector<std::string> PlaylistEntries(const std::string& path);
// The same for the file's text; kind is the upper-case extension.
std::vector<std::string> PlaylistEntriesOfText(const std::string& kind, const std::string& text);
// An entry as a file on disk: absolute entries as they are, others against the
// playlist's folder, letter case ignored; empty when no regular file is found.
std::string ResolvePlaylistEntry(const std::string& playlist_folder, const std::string& entry);

}  // namespace qbx::uiengine
