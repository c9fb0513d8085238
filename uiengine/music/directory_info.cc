/*
 * Builds the item list for one media browser view and saves it as Temp/tmpitem_list.xml under the
 * work folder. PrepareDirectoryInfo picks the source from the folder argument. An empty folder
 * gives the start view, an XML file is a music-database view filtered through AdjustXMLContent,
 * and a playlist is expanded in file order. Any other folder is scanned and filtered by the
 * extensions of the media kind. The navigation helpers compare the slash-separated parts of the
 * view path with pair names and with the ItemName pairs of list files in the database folder.
 */
#include "uiengine/music/directory_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/favorites/favorites.h"
#include "common/utility/utility.h"
#include "platform/base/text.h"
#include "platform/share/mount_table.h"
#include "platform/sys/folders.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {
namespace {

namespace fs = std::filesystem;
using common::CUtility;
using common::CXML;
using common::CXMLItem;

// Upper-cases ASCII only and passes other bytes through unchanged, so "mp3" becomes "MP3" and the
// case-sensitive extension lists below still match.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Extension(const std::string& path) {
  std::string out;
  CUtility::SplitPathToString(out, path, common::kSplitExtension);
  return Upper(out);
}

std::string BaseName(const std::string& path) {
  std::string out;
  CUtility::SplitPathToString(out, path, common::kSplitBaseName);
  return out;
}

std::string LastComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits at every slash and keeps empty parts: "a//b/" gives "a", "", "b", "", and an empty path
// gives one empty part. The callers skip part 0.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Avoids a doubled slash when the folder already ends in one; an empty folder gives "/name".
std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The first pair of that name takes the value; later ones go.
void SetPair(CXML& list, const char* name, const std::string& value) {
  bool seen = false;
  for (auto it = list.pairs.begin(); it != list.pairs.end();) {
    if (it->name != name) {
      ++it;
    } else if (!seen) {
      it->value = value;
      seen = true;
      ++it;
    } else {
      // erase returns the next element, so the loop does not advance here.
      it = list.pairs.erase(it);
    }
  }
  if (!seen) list.AddPair(name, value);
}

bool Among(const std::string& extension, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return extension == n; });
}

// A live-TV channel file holds its title as UTF-16 text.
std::string ChannelTitle(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  // One read takes at most kMaxChannelTitleUnits UTF-16 units, and a longer title is cut there.
  char bytes[kMaxChannelTitleUnits * 2];
  ssize_t got = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (got <= 0) return {};
  std::u16string units;
  // Each unit is built low byte first, and a trailing odd byte is ignored. A zero unit ends the
  // title, and a leading byte-order mark is dropped. For example, bytes 41 00 42 00 00 00 give
  // "AB".
  for (ssize_t i = 0; i + 1 < got; i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    if (unit == 0xFEFF && units.empty()) continue;
    units.push_back(unit);
  }
  return base::utf16_to_utf8(units);
}

// Appends the folder's children sorted by file name. Subfolders are always added; non-empty
// regular files are added only when their extension fits the media kind. An entry whose size or
// time cannot be read is skipped, and an iteration error ends the scan with the entries gathered
// so far.
void ListFolder(CXML& list, int kind, const std::string& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;  // hidden
    const std::string path = entry.path().string();
    std::error_code type_error;
    const bool is_folder = entry.is_directory(type_error);
    const bool is_file = !is_folder && entry.is_regular_file(type_error);
    if (!is_folder && !is_file) continue;  // FIFOs, sockets, devices, dangling links
    std::int64_t size = 0, time = 0;
    if (!CUtility::GetFileSizeAndTime(path, &size, &time)) continue;
    if (is_folder) {
      list.AddFile(common::kKindFolder, path, 0, name.c_str(), &size, &time);
      continue;
    }
    if (size == 0) continue;
    const std::string ext = Extension(path);
    const std::string title = BaseName(path);
    std::int32_t item_kind = common::kKindNone;
    std::string item_title = title;
    // Each kind accepts only its own extensions. Music takes both tracks and playlists. Radio
    // takes QBX stations, titled with a prefix, and CHN channel files, titled from their content,
    // which may be empty. Any other file is skipped below.
    if (kind == common::kMediaPictures && Among(ext, {"JPG", "JPEG", "GIF", "PNG", "BMP"})) {
      item_kind = common::kKindPicture;
    } else if (kind == common::kMediaVideos && Among(ext, {"MPG", "MPEG", "AVI", "WMV", "MP2", "DVR-MS", "DAT"})) {
      item_kind = common::kKindVideo;
    } else if (kind == common::kMediaMusic && Among(ext, {"MP3", "WMA"})) {
      item_kind = common::kKindMusic;
    } else if (kind == common::kMediaMusic && Among(ext, {"M3U", "ASX", "B4S", "PLS"})) {
      item_kind = common::kKindPlaylist;
    } else if (kind == common::kMediaRadio && ext == "QBX") {
      item_kind = common::kKindRadio;
      item_title = "Internet Radio: " + title;
    } else if (kind == common::kMediaRadio && ext == "CHN") {
      item_kind = common::kKindRadio;
      item_title = ChannelTitle(path);
    }
    if (item_kind == common::kKindNone) continue;
    list.AddFile(item_kind, path, 0, item_title.c_str(), &size, &time);
  }
}

void AddFolder(CXML& list, const std::string& path, const std::string& title) {
  list.AddFile(common::kKindFolder, path, 0, title.c_str(), nullptr, nullptr);
}

// Lists the user's and the shared folder for the media kind, then the desktop, then every drive
// root titled by its own path.
void StartView(CXML& list, int kind) {
  using sys::SpecialFolder;
  std::string user, shared, user_title, shared_title;
  switch (kind) {
    case common::kMediaMusic:
      user = sys::special_folder(SpecialFolder::MyMusic, true);
      shared = sys::special_folder(SpecialFolder::CommonMusic, true);
      user_title = "My Music";
      shared_title = "Shared Music";
      break;
    case common::kMediaVideos:
      user = sys::special_folder(SpecialFolder::MyVideos, true);
      shared = sys::special_folder(SpecialFolder::CommonDocuments, true);
      user_title = "My Videos";
      shared_title = "Shared Documents";
      break;
    case common::kMediaPictures:
      user = sys::special_folder(SpecialFolder::MyPictures, true);
      shared = sys::special_folder(SpecialFolder::CommonPictures, true);
      user_title = "My Pictures";
      shared_title = "Shared Pictures";
      break;
    case common::kMediaRadio: {
      std::string documents = sys::special_folder(SpecialFolder::Personal, true);
      user = documents.empty() ? std::string() : documents + "/My Radio";
      shared = sys::shared_radio_folder();
      user_title = "My Radio";
      shared_title = "Shared Radio";
      break;
    }
    default:
      break;
  }
  // When either folder is unknown, or the kind is none of the four, both fall back to the personal
  // and shared documents folders.
  if (user.empty() || shared.empty()) {
    user = sys::special_folder(SpecialFolder::Personal, true);
    shared = sys::special_folder(SpecialFolder::CommonDocuments, true);
    user_title = "My Documents";
    shared_title = "Shared Documents";
  }
  if (!user.empty()) AddFolder(list, user, user_title);
  // A shared folder equal to the user's folder, ignoring case, is listed only once.
  if (!shared.empty() && !base::ci_equal(shared, user)) AddFolder(list, shared, shared_title);
  std::string desktop = sys::special_folder(SpecialFolder::Desktop, true);
  if (!desktop.empty()) AddFolder(list, desktop, "Desktop");
  for (const std::string& root : share::drive_roots()) AddFolder(list, root, root);
}

}  // namespace

// Returns whatever Save returns. The CurrentFolder and WorkFolder pairs come first, and "System
// Folders" names the start view.
int PrepareDirectoryInfo(int kind, const std::string& work_folder, const std::string& folder,
                         const SettingsBlock& block, const BoxConfig& box, int sort_kind, int direction) {
  CXML list;
  const std::string current = folder.empty() ? std::string("System Folders") : folder;
  list.AddPair("CurrentFolder", current);
  list.AddPair("WorkFolder", work_folder);
  if (kind == common::kMediaPictures) list.AddPair("AspectRatio", std::to_string(box.byte(box_config::kAspectRatio)));
  list.AddPair("Thumbnails", block.VideoThumbnail == 1 ? "On" : "Off");

  bool sort = true;
  const std::string ext = Extension(folder);
  if (folder.empty()) {
    StartView(list, kind);
  } else if (ext == "XML") {
    if (kind == common::kMediaMusic) {
      std::string parent;
      CUtility::SplitPathToString(parent, work_folder, common::kSplitCutAtLast);
      const std::string music_db = parent + "/Default/Temp/MusiDB/";
      // The loaded file may carry its own CurrentFolder and WorkFolder pairs. SetPair puts this
      // view's values back and keeps one pair of each.
      list.Load(music_db + LastComponent(folder));
      SetPair(list, "CurrentFolder", current);
      SetPair(list, "WorkFolder", work_folder);
      AdjustXMLContent(list, folder, music_db);
    }
  } else if (Among(ext, {"M3U", "ASX", "B4S", "PLS"})) {
    // A playlist keeps its file order, so the final sort is skipped. Its entries become music
    // items titled by base name, with no size or time.
    sort = false;
    std::vector<std::string> entries;
    CStateMachine::ParsePlayListFile(folder, entries);
    for (const std::string& entry : entries) {
      list.AddFile(common::kKindMusic, entry, 0, BaseName(entry).c_str(), nullptr, nullptr);
    }
  } else {
    ListFolder(list, kind, folder);
  }
  if (sort) list.Sort(sort_kind, direction, 1);
  return list.Save(work_folder + "/Temp/tmpitem_list.xml");
}

// Rebuilds the items of the loaded list, keeping only the folders and music tracks that fit the
// navigation path and dropping every other kind. A MatchAll pair of "yes" keeps every folder and
// track.
void AdjustXMLContent(CXML& list, const std::string& navigation, const std::string& music_db) {
  std::vector<CXMLItem> items = std::move(list.items);
  list.items.clear();
  std::string match_all;
  const bool all = list.GetPair("MatchAll", &match_all) && match_all == "yes";
  for (CXMLItem& item : items) {
    if (item.Kind == common::kKindFolder) {
      if (all || HasNavigationPairs(music_db + item.PATH, navigation)) {
        // A kept folder item P under navigation N becomes N/P, so opening it goes one level
        // deeper.
        item.PATH = navigation + "/" + item.PATH;
        list.items.push_back(std::move(item));
      }
    } else if (item.Kind == common::kKindMusic) {
      if (all || MatchesNavigationPath(item, navigation, music_db)) list.items.push_back(std::move(item));
    }
  }
}

// Returns 1 when each navigation part after part 0 that starts with ARTIST, ALBUM, GENRE or YEAR
// matches the item. A part matches when the ItemName in that part's database list file equals the
// item's field. Other parts are ignored.
int MatchesNavigationPath(const CXMLItem& item, const std::string& navigation, const std::string& music_db) {
  std::vector<std::string> parts = Components(navigation);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::string* field = nullptr;
    if (part.rfind("ARTIST", 0) == 0) field = &item.ARTIST;
    else if (part.rfind("ALBUM", 0) == 0) field = &item.ALBUM;
    else if (part.rfind("GENRE", 0) == 0) field = &item.GENRE;
    else if (part.rfind("YEAR", 0) == 0) field = &item.YEAR;
    if (!field) continue;  // no field to compare against
    std::string expected;
    // A missing list file leaves expected empty, which matches only an empty field.
    GetListItemName(music_db, part, expected);
    if (expected != *field) return 0;
  }
  return 1;
}

// Returns 1 when the list file loads and has a pair named after each navigation part after part 0.
int HasNavigationPairs(const std::string& list_file, const std::string& navigation) {
  CXML list;
  if (!list.Load(list_file)) return 0;
  std::vector<std::string> parts = Components(navigation);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string unused;
    if (!list.GetPair(parts[i], &unused)) return 0;
  }
  return 1;
}

void GetListItemName(const std::string& folder, const std::string& list_file, std::string& out) {
  // Clearing first means a failed load leaves the name empty.
  out.clear();
  CXML list;
  if (list.Load(Join(folder, list_file))) list.GetPair("ItemName", &out);
}

}  // namespace qbx::uiengine
