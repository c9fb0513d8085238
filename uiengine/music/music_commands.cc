/*
 * Carries out the menu page's commands on the music library's XML lists, the custom and system
 * playlists and the favourites files. Handle splits "name:argument" and dispatches it. Split then
 * cuts list:item arguments at the first colon, and PlainFileName reduces the list part to a bare
 * file name that InM joins to the music_db folder. Where a command takes FavoritesLock, it holds
 * it from before the load until after the save, so the load, edit and save happen as one step.
 * Playing or rating a song goes through UpdateSongAndLists, which updates SONG.XML and then three
 * system lists through UpdateSystemList. Besides its folders, the object keeps only the active
 * playlist name between calls.
 */
#include "uiengine/music/music_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/favorites/favorites.h"
#include "common/musiclib/media_tree.h"
#include "common/musiclib/rule_node.h"
#include "common/musiclib/xml_map.h"
#include "common/shared_names.h"
#include "common/utility/utility.h"
#include "common/xml/xml.h"
#include "platform/base/number.h"
#include "platform/base/text.h"
#include "platform/sys/named_mutex.h"

namespace qbx::uiengine {
namespace {

using common::CUtility;
using common::CXML;
using common::CXMLItem;

// Both names start with a slash because they are appended directly to a work folder path, as in
// work + kStateInfoFile.
constexpr char kStateInfoFile[] = "/Temp/tmpstateinfo.xml";
constexpr char kItemListFile[] = "/Temp/tmpitem_list.xml";
constexpr char kMapFile[] = "map_map.xml";
// MusicDbAdd treats this file's absence in music_db as a library that was never built.
constexpr const char* kLibraryRootFile = names::kMusicFavoritesFile;
// Custom playlist files are this prefix, a number and ".XML"; NewCustomPlaylist makes such names
// and IsCustomPlaylist recognises them.
constexpr char kCustomPrefix[] = "PLAYLIST_CUS";
constexpr char kListExtension[] = ".XML";

// The favourites' lock, held for the life of the object.
class FavoritesLock {
 public:
  // If the named mutex cannot be opened, mutex_ stays empty and owns_ stays false. owns_ becomes
  // true only when the unbounded wait returns Signaled, so callers test owns() and give up
  // otherwise.
  FavoritesLock() {
    auto opened = sys::NamedMutex::open(common::kFavoritesMutex);
    if (!opened.ok()) return;
    mutex_.emplace(std::move(opened.value()));
    owns_ = mutex_->lock(sys::kInfinite) == sys::WaitResult::Signaled;
  }
  // Unlocks only after a successful wait, so a failed open or wait never releases a mutex this
  // object does not hold.
  ~FavoritesLock() {
    if (owns_) mutex_->unlock();
  }
  // Copies are deleted because two copies would both unlock the same mutex.
  FavoritesLock(const FavoritesLock&) = delete;
  FavoritesLock& operator=(const FavoritesLock&) = delete;
  bool owns() const { return owns_; }

 private:
  std::optional<sys::NamedMutex> mutex_;
  bool owns_ = false;
};

struct ListAndItem {
  std::string list;
  std::string item;
};

// list:item at the first colon; none when the colon is missing or a part is too long.
std::optional<ListAndItem> Split(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ListAndItem out{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  if (!FitsPath(out.list) || !FitsPath(out.item)) return std::nullopt;
  return out;
}

// Uses lstat, so a dangling symlink still counts as present. This lets callers tell a missing file
// from one that is present but unreadable, which Readable alone cannot do.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Matches only music items, comparing paths without regard to letter case.
bool IsMusicOf(const CXMLItem& item, std::string_view song) {
  return item.Kind == common::kKindMusic && base::ci_equal(item.PATH, song);
}

// Only a TAG element carries the play statistics: a song the tag reader found nothing
// in is given its title as its song name, so that its counts can be stored.
void KeepStatsRoom(CXMLItem& item) {
  if (item.SONG.empty() && item.ARTIST.empty()) item.SONG = item.TITLE;
}

// A song for SONG.XML or a system list, which keep its statistics.
void AppendCountedSong(CXML& list, const std::string& song) {
  list.AddFile(common::kKindMusic, song, 0, nullptr, nullptr, nullptr);
  // AddFile puts a song at the end.
  KeepStatsRoom(list.items.back());
}

// Unlike AppendCountedSong, this leaves the tag fields as AddFile set them. FileChange and the
// kAddSong mode use it.
void AppendSong(CXML& list, const std::string& song) {
  list.AddFile(common::kKindMusic, song, 0, nullptr, nullptr, nullptr);
}

// For example, "playlist_cus007.xml" passes: the prefix is 12 characters and the extension 4, so
// the size 19 exceeds 16 and the middle "007" is all digits. "PLAYLIST_CUS.XML" fails on its size
// of 16, and "PLAYLIST_CUS7a.XML" fails on its digits.
bool IsCustomPlaylist(std::string_view name) {
  const std::size_t prefix = sizeof kCustomPrefix - 1, ext = sizeof kListExtension - 1;
  if (name.size() <= prefix + ext) return false;
  if (!base::ci_equal(name.substr(0, prefix), kCustomPrefix)) return false;
  if (!base::ci_equal(name.substr(name.size() - ext), kListExtension)) return false;
  std::string_view digits = name.substr(prefix, name.size() - prefix - ext);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares the name, ignoring case, with the four system lists; kDeletePlaylist refuses these
// names.
bool IsSystemList(std::string_view name) {
  for (const char* list : {kAddedList, kMost25List, kRecentList, kFavoritesList}) {
    if (base::ci_equal(name, list)) return true;
  }
  return false;
}

// Replaces the value of the first pair whose name matches exactly, otherwise appends one. Repeated
// sorts therefore never stack SortType or SortOrder pairs.
void SetPair(CXML& list, std::string_view name, std::string_view value) {
  for (common::CXMLPair& pair : list.pairs) {
    if (pair.name == name) {
      pair.value = value;
      return;
    }
  }
  list.AddPair(name, value);
}

// append says whether a missing song, or a missing file, may be added to the list. sort_kind and
// ascending go unchanged to CXML::Sort.
struct SystemList {
  const char* name;
  bool append;
  int sort_kind;
  int ascending;
};

// Brings one system list up to date with the song's values. A list that exists but does
// not load is left as it is; a missing one is made only when the song may be appended.
void UpdateSystemList(const std::string& folder, const SystemList& which, const std::string& song,
                      const common::PlayStats& stats) {
  std::string path = folder + "/" + which.name;
  CXML list;
  if (Exists(path)) {
    if (!Readable(path) || list.Load(path) != 1) return;
  } else if (!which.append) {
    return;
  }
  // Computed before any change, so it tells whether the song was already listed.
  const bool found = std::any_of(list.items.begin(), list.items.end(),
                                 [&](const CXMLItem& i) { return IsMusicOf(i, song); });
  // FAVORITES is a string read with wtoi, so text that is not a number counts as 0 and removes the
  // song from the favourites list.
  const bool favorites = std::string_view(which.name) == kFavoritesList;
  if (favorites && base::wtoi(stats.FAVORITES) <= 0) {
    // A song rated down to nothing is no favourite any more.
    if (!found) return;
    std::erase_if(list.items, [&](const CXMLItem& i) { return IsMusicOf(i, song); });
  } else {
    if (!found) {
      if (!which.append) return;
      AppendCountedSong(list, song);
    }
    // Every matching entry gets the counts, so duplicates of one song stay equal.
    for (CXMLItem& item : list.items) {
      if (!IsMusicOf(item, song)) continue;
      KeepStatsRoom(item);
      item.PLAYCOUNTS = stats.PLAYCOUNTS;
      item.FAVORITES = stats.FAVORITES;
      item.LASTPLAYTIME = stats.LASTPLAYTIME;
    }
  }
  // Sorting comes before the cut so that the most-played list keeps its first 25 in sort order; a
  // 26th entry is dropped.
  list.Sort(which.sort_kind, which.ascending, 0);
  if (std::string_view(which.name) == kMost25List && list.items.size() > kMost25Length) {
    list.items.resize(kMost25Length);
  }
  list.Save(path);
}

}  // namespace

// Both slash kinds end a directory part: "..\\x\\SONG.XML" gives "SONG.XML", while "a/.." and
// "dir/" give "". The name InM joins thus never has a directory part.
std::string PlainFileName(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

// Counts UTF-16 units, not bytes: 259 characters of "é" take 518 bytes but fit.
bool FitsPath(std::string_view text) {
  return base::utf8_to_utf16(std::string(text)).size() <= static_cast<std::size_t>(kMaxPathChars);
}

// stat follows symlinks. Directories, devices and files the process may not read all give false.
bool Readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Only joins the strings; callers check music_db first, through MakeMusicDb or for emptiness.
std::string MusicCommands::InM(std::string_view name) const { return folders_.music_db + "/" + std::string(name); }

// Uses error_code overloads, so failure to create the folder gives false instead of throwing. A
// folder that already exists counts as success.
bool MusicCommands::MakeMusicDb() const {
  if (folders_.music_db.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(folders_.music_db, ec);
  return std::filesystem::is_directory(folders_.music_db, ec);
}

int MusicCommands::FileAdd(const std::string& text) { return FileChange(text, true); }
int MusicCommands::FileRemove(const std::string& text) { return FileChange(text, false); }

// text is "LIST.XML:song path". The list must already exist and load. A removal that finds nothing
// returns 0 and leaves the file unsaved.
int MusicCommands::FileChange(const std::string& text, bool add) {
  auto parts = Split(text);
  if (!parts) return 0;
  std::string name = PlainFileName(parts->list);
  if (name.empty() || !MakeMusicDb()) return 0;
  // The lock is taken before the load so that no other holder's save can fall between this load
  // and this save.
  FavoritesLock lock;
  if (!lock.owns()) return 0;
  std::string path = InM(name);
  CXML list;
  if (!Readable(path) || list.Load(path) != 1) return 0;
  if (add) {
    AppendSong(list, parts->item);
  } else if (!list.RemoveItem(common::kKindMusic, parts->item)) {
    return 0;
  }
  return list.Save(path) == 1 ? 1 : 0;
}

// Names match exactly and are case-sensitive. Commands without an argument still need the colon,
// as in "NEWCUSTOMPLAYLIST_MUSIC:".
int MusicCommands::Handle(const std::string& text, const PlayList& play) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return 0;
  std::string name = text.substr(0, colon);
  std::string argument = text.substr(colon + 1);
  if (name == "NEWCUSTOMPLAYLIST_MUSIC") return NewCustomPlaylist();
  if (name == "DELCUSTOMPLAYLIST_MUSIC") return PlaylistOperation(kDeletePlaylist, argument);
  if (name == "ADDLIST_SONG") return PlaylistOperation(kAddSong, argument);
  if (name == "DELLIST_SONG") return PlaylistOperation(kRemoveSong, argument);
  if (name == "ACTIVE_PLAYLIST") return PlaylistOperation(kSetActive, argument);
  if (name == "RATE_SONG") return RateSong(argument);
  if (name == "PLAY_SONG") return PlaySong(argument);
  if (name == "BUILD_MUSI_DB") return BuildMusicDb();
  if (name == "PLAYLIST_XMLFILE") {
    std::string file = PlainFileName(argument);
    // FitsPath checks the whole argument, not just the reduced name. An empty play function gives
    // 0.
    if (file.empty() || !FitsPath(argument) || !play) return 0;
    return play(folders_.music_db, file);
  }
  return 0;
}

int MusicCommands::NewCustomPlaylist() {
  if (!MakeMusicDb()) return 0;
  FavoritesLock lock;
  if (!lock.owns()) return 0;
  std::string index_path = InM(kPlaylistListFile);
  CXML index;
  // A list of playlists that is there but does not load is not replaced by a new one.
  if (Exists(index_path) && (!Readable(index_path) || index.Load(index_path) != 1)) return 0;
  int n = 1;
  char file[32];
  // Takes the first number whose file is missing. If 001 and 002 exist, n is 3 and the file is
  // "PLAYLIST_CUS003.XML". %03d only pads, so 1000 gives "PLAYLIST_CUS1000.XML", 20 characters,
  // which fits the 32-byte buffer.
  for (;; ++n) {
    if (n > kMaxCustomPlaylists) return 0;
    std::snprintf(file, sizeof file, "%s%03d%s", kCustomPrefix, n, kListExtension);
    if (!Exists(InM(file))) break;
  }
  std::string title = "My PlayList " + std::to_string(n);
  // Strips ".XML", giving "PLAYLIST_CUS003", the key that the map ties to the title "My PlayList
  // 3".
  std::string name(file, std::strlen(file) - (sizeof kListExtension - 1));

  std::string map_path = InM(kMapFile);
  common::XmlMapLoad(map_path);
  common::XmlMapSet(name, title);
  common::XmlMapSave(map_path);

  common::FolderNode node(file, "PLAYLIST", title, name);
  if (!node.SavebyMSXML(folders_.music_db)) return 0;
  std::int64_t size = 0, time = 0;
  CUtility::GetFileSizeAndTime(InM(file), &size, &time);
  index.AddFile(common::kKindFolder, file, 0, title.c_str(), &size, &time);
  // When PLAYLIST.XML was missing, the index started empty, and this save creates it with the one
  // new entry.
  return index.Save(index_path) == 1 ? 1 : 0;
}

// Returns 1 on every path, failures included, so callers cannot tell whether anything changed.
// kSetActive uses only the item part and keeps the previous name when the item reduces to "".
int MusicCommands::PlaylistOperation(int mode, const std::string& text) {
  auto parts = Split(text);
  if (!parts) return 1;
  if (mode == kSetActive) {
    std::string name = PlainFileName(parts->item);
    if (!name.empty()) active_ = name;
    return 1;
  }
  std::string list_name = PlainFileName(parts->list);
  // "PLAYLIST_ACTIVE.XML" stands for the name stored by kSetActive; if none is stored, the empty
  // name ends the call.
  if (list_name == kActivePlaylistName) list_name = active_;
  if (list_name.empty() || !MakeMusicDb()) return 1;
  FavoritesLock lock;
  if (!lock.owns()) return 1;
  std::string list_path = InM(list_name);
  CXML list;
  // For kDeletePlaylist, this list is the index that holds the playlist, as in
  // "PLAYLIST.XML:PLAYLIST_CUS003.XML".
  if (!Readable(list_path) || list.Load(list_path) != 1) return 1;
  switch (mode) {
    case kDeletePlaylist: {
      std::string name = PlainFileName(parts->item);
      // Only the user's own playlists: never the library's lists or the system ones.
      if (name.empty() || IsSystemList(name) || !IsCustomPlaylist(name)) return 1;
      std::string path = InM(name);
      ::chmod(path.c_str(), 0644);
      ::unlink(path.c_str());
      // The file is unlinked in any case; the index is saved only when it held an entry for it.
      if (list.RemoveItem(common::kKindFolder, name)) list.Save(list_path);
      break;
    }
    case kRemoveSong:
      if (list.RemoveItem(common::kKindMusic, parts->item)) list.Save(list_path);
      break;
    case kAddSong:
      AppendSong(list, parts->item);
      list.Save(list_path);
      break;
    default:
      break;
  }
  return 1;
}

// When the first update fails, the song is added only if SONG.XML is missing or loads without the
// song, and only if the song itself is a readable file. If the song is already listed, the failure
// stands and false is returned. After the append, the stats update is tried once more before the
// system lists.
bool MusicCommands::UpdateSongAndLists(const std::string& song, int flags, bool from_rating) {
  std::string songs_path = InM(kSongListFile);
  common::PlayStats stats;
  if (!CXML::UpdatePlayStats(songs_path, song, flags, &stats)) {
    // Either the song or the file is missing, or the file cannot be changed.
    CXML songs;
    if (Exists(songs_path)) {
      if (!Readable(songs_path) || songs.Load(songs_path) != 1) return false;
      for (const CXMLItem& item : songs.items) {
        if (IsMusicOf(item, song)) return false;
      }
    }
    if (!Readable(song)) return false;
    AppendCountedSong(songs, song);
    if (songs.Save(songs_path) != 1) return false;
    if (!CXML::UpdatePlayStats(songs_path, song, flags, &stats)) return false;
  }
  // When a song is played, the most-played and recent lists may gain it, while favourites are only
  // updated. A rating reverses this.
  const SystemList play_lists[] = {
      {kMost25List, true, 5, 0}, {kRecentList, true, 4, 0}, {kFavoritesList, false, 6, 1}};
  const SystemList rating_lists[] = {
      {kMost25List, false, 5, 0}, {kRecentList, false, 4, 0}, {kFavoritesList, true, 6, 1}};
  for (const SystemList& which : from_rating ? rating_lists : play_lists) {
    UpdateSystemList(folders_.music_db, which, song, stats);
  }
  return true;
}

// "ADD.XML:song" rates up and "DEL.XML:song" rates down, ignoring case; anything else does
// nothing. Nothing is changed unless the favourites list already exists. The result is always 1.
int MusicCommands::RateSong(const std::string& text) {
  auto parts = Split(text);
  if (!parts || folders_.music_db.empty()) return 1;
  int flags = 0;
  if (base::ci_equal(parts->list, "ADD.XML")) flags = common::kRatingUp;
  else if (base::ci_equal(parts->list, "DEL.XML")) flags = common::kRatingDown;
  if (!flags) return 1;
  FavoritesLock lock;
  if (!lock.owns() || !Exists(InM(kFavoritesList))) return 1;
  UpdateSongAndLists(parts->item, flags, true);
  return 1;
}

int MusicCommands::PlaySong(const std::string& text) {
  auto parts = Split(text);
  // An empty song path is refused here; RateSong has no such check.
  if (!parts || parts->item.empty() || !MakeMusicDb()) return 1;
  FavoritesLock lock;
  if (!lock.owns()) return 1;
  UpdateSongAndLists(parts->item, common::kPlayOneMore | common::kPlayedNow, false);
  return 1;
}

// The rebuild reads the favourites file in the shared folder's Temp. The result is 1 even when
// music_db cannot be made.
int MusicCommands::BuildMusicDb() {
  CUtility::Trace("Begin build db");
  if (MakeMusicDb()) {
    common::MediaTree tree;
    tree.Rebuild(folders_.music_db, folders_.shared + "/Temp/" + names::kMusicFavoritesFile);
  }
  CUtility::Trace("End build db");
  return 1;
}

int MusicCommands::FavoritesAdd(int kind, const std::string& text) { return FavoritesChange(kind, text, true); }
int MusicCommands::FavoritesRemove(int kind, const std::string& text) { return FavoritesChange(kind, text, false); }

int MusicCommands::FavoritesChange(int kind, const std::string& text, bool add) {
  // The folder is the text up to the first '?': "/media/music?x=1" gives "/media/music", and text
  // without '?' is taken whole.
  std::string folder = text.substr(0, text.find('?'));
  std::string file = common::FavoritesFileName(kind);
  if (!FitsPath(folder) || folder.empty() || file.empty() || folders_.shared.empty()) return 0;
  {
    // The block releases the lock before MusicDbAdd or MusicDbDel; MusicDbDel takes it again
    // itself.
    FavoritesLock lock;
    if (!lock.owns()) {
      CUtility::Trace("CXMLHandler::XMLFavoritesAdd==> Failure!:Adding %s", folder.c_str());
      return 0;
    }
    std::string path = folders_.shared + "/Temp/" + file;
    CXML favorites;
    if (!Readable(path) || favorites.Load(path) != 1) return 0;
    if (add) {
      favorites.AddFile(common::kKindFolder, folder, 0, nullptr, nullptr, nullptr);
    } else if (!favorites.RemoveItem(common::kKindFolder, folder)) {
      return 0;
    }
    if (favorites.Save(path) != 1) return 0;
  }
  // Only music favourites change the library; other kinds stop after the favourites file is saved.
  if (kind != common::kMediaMusic) return 1;
  return add ? MusicDbAdd(kind, folder) : MusicDbDel(kind, folder);
}

int MusicCommands::MusicDbAdd(int /*kind*/, const std::string& folder) {
  if (!MakeMusicDb()) return 0;
  common::MediaTree tree;
  // A library that was never built starts from its fixed lists.
  if (!Exists(InM(kLibraryRootFile))) tree.Initialize(folders_.music_db);
  tree.LoadTree(folders_.music_db);
  std::vector<std::string> songs;
  tree.ScanFolder(folder, songs, 1);
  // Each song the scan finds is added, and the tree is saved once at the end.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    CUtility::Trace("XMLMusiDBAdd:[%d]%s", static_cast<int>(i), songs[i].c_str());
    tree.AddSong(songs[i]);
  }
  tree.SaveTree();
  return 1;
}

// The map gives, for each song, the colon-separated names of the lists that hold it. The songs are
// grouped by list first.
int MusicCommands::MusicDbDel(int /*kind*/, const std::string& folder) {
  if (folders_.music_db.empty()) return 0;
  FavoritesLock lock;
  if (!lock.owns()) return 0;
  common::XmlMapLoad(InM(kMapFile));
  common::MediaTree scanner;
  std::vector<std::string> songs;
  scanner.ScanFolder(folder, songs, 1);
  // Each list is loaded once, whatever the number of its songs.
  std::map<std::string, std::vector<std::string>> by_list;
  for (const std::string& song : songs) {
    std::string lists;
    if (!common::XmlMapLookup(song, lists)) continue;
    std::size_t from = 0;
    // The loop runs while from <= size, so the piece after the last colon is read too.
    // "A.XML:B.XML" gives both names. Empty pieces, from a trailing colon or an empty string,
    // reduce to "" and are skipped.
    while (from <= lists.size()) {
      std::size_t to = lists.find(':', from);
      if (to == std::string::npos) to = lists.size();
      std::string name = PlainFileName(std::string_view(lists).substr(from, to - from));
      if (!name.empty()) by_list[name].push_back(song);
      from = to + 1;
    }
  }
  for (const auto& entry : by_list) {
    const std::vector<std::string>& in_list = entry.second;
    std::string path = InM(entry.first);
    CXML list;
    if (!Readable(path) || list.Load(path) != 1) continue;
    // Removes items of any kind whose path matches, ignoring case, any song mapped to this list.
    std::erase_if(list.items, [&](const CXMLItem& item) {
      return std::any_of(in_list.begin(), in_list.end(),
                         [&](const std::string& song) { return base::ci_equal(item.PATH, song); });
    });
    // A list left with no items is deleted, not saved empty.
    if (list.items.empty()) {
      CUtility::Trace("DEL : %s", path.c_str());
      ::unlink(path.c_str());
    } else {
      list.Save(path);
    }
  }
  return 1;
}

int MusicCommands::SaveStateInfo(const std::string& folder) {
  if (folders_.work.empty()) return 0;
  CXML state;
  // The state file is written fresh each time, with this one pair replacing whatever it held.
  state.AddPair("CurrentFolder", folder);
  return state.Save(folders_.work + kStateInfoFile) == 1 ? 1 : 0;
}

int LoadItemList(const std::string& work_folder, common::CXML& list) {
  std::string path = work_folder + kItemListFile;
  if (work_folder.empty() || !Readable(path) || list.Load(path) != 1) {
    CUtility::Trace("CQuorvaleDLLMain::XMLSort==> Failure! oXML.Load");
    return 0;
  }
  return 1;
}

// If the sort fails, the file is left untouched. Kind 1 is recorded as NAME, 2 as DATE and any
// other value as Shuffle; ascending 1 is ASC and any other value DESC.
int SortItemList(const std::string& work_folder, common::CXML& list, int kind, int ascending) {
  if (list.Sort(kind, ascending, 0) != 1) return 0;
  SetPair(list, "SortType", kind == 1 ? "NAME" : kind == 2 ? "DATE" : "Shuffle");
  SetPair(list, "SortOrder", ascending == 1 ? "ASC" : "DESC");
  return list.Save(work_folder + kItemListFile) == 1 ? 1 : 0;
}

}  // namespace qbx::uiengine
