#pragma once
// Names derived from a listed entry: the output file's name, the text handed to the
// radio player for a station file, and a favourite folder's menu label.
#include <string>
#include <string_view>

namespace qbx::offline {

struct OutputName {
  std::string name;  // empty when the entry is no media file of ours
  bool audio = false;
};

// Lower case; the name up to its first ".avi" or ".wmv" + ".mpg", else up to its first
// ".wma" or ".qbx" + ".mp3" (audio).
OutputName output_name(std::string_view entry);

// A name containing ".qbx" in any letter case is a radio station file.
bool is_station_file(std::string_view entry);

// What the radio player is given for a station file whose first bytes are head: the link
// of its first line, or for a playlist the file's path, which the player reads itself.
std::string station_text(std::string_view head, const std::string& path);

// The folder's last component (one trailing "/" ignored); "/" stays "/".
std::string favorite_label(std::string_view folder);

}  // namespace qbx::offline
