/*
 * Derives names from a listed entry's file name: the output file's name and whether it is audio,
 * whether the entry is a station file, what the transcoder is given for a station, and a favourite
 * folder's menu label.
 */
#include "tools/offlinetranscode/entry_names.h"

#include <algorithm>

#include "common/station_file/station_file.h"
#include "platform/base/text.h"

namespace qbx::offline {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The earliest of the two suffixes, or npos.
std::size_t first_of(const std::string& name, std::string_view a, std::string_view b) {
  // npos is the largest size_t, so a missing suffix never wins: in "a.wmv.avi", ".wmv" at 1 beats
  // ".avi" at 5, which gives "a.mpg".
  return std::min(name.find(a), name.find(b));
}

}  // namespace

OutputName output_name(std::string_view entry) {
  const std::string name = lower(entry);
  if (auto at = first_of(name, ".avi", ".wmv"); at != std::string::npos) return {name.substr(0, at) + ".mpg", false};
  if (auto at = first_of(name, ".wma", ".qbx"); at != std::string::npos) return {name.substr(0, at) + ".mp3", true};
  return {};
}

bool is_station_file(std::string_view entry) { return base::ci_find(entry, ".qbx") != std::string_view::npos; }

// The transcoder reads a playlist station file itself; the playlist's text is no link.
std::string station_text(std::string_view head, const std::string& path) {
  if (common::station::is_playlist_text(head)) return path;
  return std::string(common::station::link_of(head));
}

std::string favorite_label(std::string_view folder) {
  if (folder == "/") return "/";
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // Example: "/home/u/Music/" loses its trailing slash and yields "Music"; a name without any
  // slash is returned whole.
  const auto slash = folder.rfind('/');
  return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

}  // namespace qbx::offline
