#pragma once
// What Windows's media player object tells about a file: the tags of a
// Windows Media file and the duration of any media file.
#include <optional>
#include <string>

namespace qbx::media {

// Each field is set only when the file has it (and it is not empty).
struct WmaTags {
  std::optional<std::string> title;   // "Title"
  std::optional<std::string> author;  // "Author"
  std::optional<std::string> album;   // "WM/AlbumTitle"
  std::optional<std::string> year;    // "WM/Year"
  std::optional<std::string> genre;   // "WM/Genre"
  std::optional<std::string> track;   // "WM/TrackNumber"
};

// nullopt when the file cannot be read as an ASF (Windows Media) file.
std::optional<WmaTags> read_wma_tags(const std::string& path);
// The media's duration in seconds; nullopt when it is not known.
std::optional<double> duration_seconds(const std::string& path);

}  // namespace qbx::media
