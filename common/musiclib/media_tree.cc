/*
 * Builds the music library's lists from rule nodes kept in a map under a UTF-16 index. Initialize
 * or LoadTree fills the map and takes the favourites named mutex; AddSong then files each song by
 * letting candidate rules Parse it and records in the XmlMap which list files took it; SaveTree
 * has every node save itself, empties the tree, writes the map and lets the mutex go. Store keeps
 * two indexes of map iterators, by_rule_ by first attribute and exact second value and match_all_
 * for a second of "*", so AddSong tries only rules that can match.
 */
#include "common/musiclib/media_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/musiclib/bounded_file.h"
#include "common/musiclib/map_format.h"
#include "common/musiclib/xml_map.h"
#include "common/utility/utility.h"
#include "platform/base/text.h"

namespace qbx::common {
namespace {

constexpr const char* kRootIndex = "ROOT";
constexpr const char* kPlaylistIndex = "PLAYLIST";
constexpr const char* kRootFile = names::kMusicFavoritesFile;
constexpr const char* kPlaylistFile = "PLAYLIST.XML";
constexpr const char* kSongExtensions[] = {"MP3", "ASX", "WMA"};

// Closes the directory on every return path of the scans.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The part after the last "." of a name, upper-cased; empty without a dot.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : upper(name.substr(dot + 1));
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Hidden entries are those whose name starts with "."; "." and ".." with them.
bool hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

}  // namespace

MediaTree::MediaTree() = default;

// Nodes still held are dropped unsaved, and the mutex is released even when SaveTree never ran.
MediaTree::~MediaTree() {
  Clear();
  LetGo();
}

// Nested calls take the mutex once, and a single LetGo releases it for all of them; the named
// mutex is opened on first use and kept, and the wait is unbounded.
bool MediaTree::Hold() {
  if (holding_) return true;
  if (!mutex_) {
    auto opened = sys::NamedMutex::open(kFavoritesMutexName);
    if (!opened.ok()) {
      CUtility::Trace("MediaTree: lock %s: %s\n", kFavoritesMutexName, opened.error().message.c_str());
      return false;
    }
    mutex_.emplace(std::move(opened.value()));
  }
  holding_ = mutex_->lock(sys::kInfinite) == sys::WaitResult::Signaled;
  return holding_;
}

void MediaTree::LetGo() {
  if (holding_ && mutex_) mutex_->unlock();
  holding_ = false;
}

// Removes the iterator from whichever index holds it; it reads the node's first and second, so it
// must run before the node is replaced.
void MediaTree::Unindex(NodeMap::iterator it) {
  RuleNode& node = *it->second;
  auto drop = [&](std::vector<NodeMap::iterator>& v) { v.erase(std::remove(v.begin(), v.end(), it), v.end()); };
  if (node.second == map_format::kAllValues) {
    drop(match_all_);
    return;
  }
  auto by_first = by_rule_.find(node.first);
  if (by_first == by_rule_.end()) return;
  auto by_second = by_first->second.find(node.second);
  if (by_second != by_first->second.end()) drop(by_second->second);
}

void MediaTree::Store(const std::string& index, std::unique_ptr<RuleNode> node) {
  std::u16string key = base::utf8_to_utf16(index);
  auto it = nodes_.find(key);
  if (it != nodes_.end()) {
    // The old node is unindexed while still in place; the map slot and its iterator stay, only the
    // node behind them changes.
    Unindex(it);
    it->second = std::move(node);
  } else {
    it = nodes_.emplace(std::move(key), std::move(node)).first;
  }
  // A folder node takes no songs: it never needs to meet one.
  RuleNode& stored = *it->second;
  // Folder nodes stay in the map but in neither index.
  if (dynamic_cast<FolderNode*>(&stored)) return;
  if (stored.second == map_format::kAllValues) match_all_.push_back(it);
  else by_rule_[stored.first][stored.second].push_back(it);
}

void MediaTree::Clear() {
  by_rule_.clear();
  match_all_.clear();
  nodes_.clear();
}

// Null when no node has that index.
RuleNode* MediaTree::Node(std::string_view index) {
  auto it = nodes_.find(base::utf8_to_utf16(index));
  return it == nodes_.end() ? nullptr : it->second.get();
}

int MediaTree::Initialize(const std::string& folder) {
  Hold();
  name_ = folder;
  CUtility::Trace("MediaTree::Initialize\n");
  // The root lists the playlist folder, which in turn lists the Favorites playlist that
  // AddPlayList adds.
  auto root = std::make_unique<FolderNode>(kRootFile, "Favorites", map_format::kAllValues, kRootIndex);
  root->AddItem(kPlaylistIndex, kPlaylistFile);
  Store(kRootIndex, std::move(root));
  MapSet("PLAYLIST", "PlayList");
  auto playlists = std::make_unique<FolderNode>(kPlaylistFile, "PLAYLIST", map_format::kAllValues, "PLAY_LIST");
  FolderNode& parent = *playlists;
  Store(kPlaylistIndex, std::move(playlists));
  AddPlayList(parent, "Favorites", "FAVORITES");
  return 1;
}

void MediaTree::AddPlayList(FolderNode& parent, const std::string& title, const std::string& key) {
  MapSet(title, key);
  // Example: key "FAVORITES" gives "PLAYLIST_FAVORITES.XML", which the parent lists under the
  // title.
  std::string file = "PLAYLIST_" + key + ".XML";
  parent.AddItem(title, file);
  Store(title, std::make_unique<FolderNode>(file, "PLAYLIST", MapGetId(title), title));
}

int MediaTree::Rebuild(const std::string& folder, const std::string& favorites_path) {
  // On failure the mutex is released only when this call took it; on success SaveTree releases it.
  bool held_before = holding_;
  Hold();
  CUtility::Trace("***REBUILD XML TREE\n");
  CXML favorites;
  if (!FileWithinLimit(favorites_path, map_format::kMaxFileBytes) || favorites.Load(favorites_path) != 1) {
    if (!held_before) LetGo();
    return 0;
  }
  std::vector<std::string> paths;
  // Every favourite folder is scanned, subfolders included, before Initialize sets up the tree.
  for (const CXMLItem& item : favorites.items) ScanFolder(item.PATH, paths, 1);
  Initialize(folder);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    CUtility::Trace("[%d]%s\n", static_cast<int>(i), paths[i].c_str());
    AddSong(paths[i]);
  }
  // Each favourite itself also goes through AddSong: a folder becomes an item of the root list and
  // a file is filed as a song.
  for (const CXMLItem& item : favorites.items) AddSong(item.PATH);
  SaveTree();
  return 1;
}

int MediaTree::LoadTree(const std::string& folder) {
  Hold();
  name_ = folder;
  XmlMapLoad(join(folder, map_format::kFileName));
  std::vector<std::string> files;
  FindFileLists(folder, files, "XML");
  CUtility::Trace("***Root Folder : %s\n", folder.c_str());
  // Directory order differs between file systems; the name order is the same everywhere.
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    std::string file_name = path.substr(path.rfind('/') + 1);
    // Names are compared upper-cased, so the special lists are found whatever their letter case.
    std::string key = upper(file_name);
    // The map file was read by XmlMapLoad above and is no rule.
    if (key == "MAP_MAP.XML") continue;
    std::unique_ptr<RuleNode> node;
    std::string index;
    // The music favourites file and every file starting with PLAYLIST become folder nodes; the
    // rest are rule nodes, stored under the index each reads from its file.
    if (key == "MUSI_FAVS.XML" || key.compare(0, 8, "PLAYLIST") == 0) {
      auto folder_node = std::make_unique<FolderNode>();
      folder_node->LoadRule(path);
      // Written back under the name it has on disk, whatever its letter case.
      folder_node->FileName = file_name;
      // A list that did not load is left as it is rather than replaced by an empty one.
      if (!folder_node->loaded()) folder_node->Touched = false;
      node = std::move(folder_node);
      // The favourites list is always stored as the root, under ROOT, whatever index it carries.
      index = key == "MUSI_FAVS.XML" ? std::string(kRootIndex) : node->GetIndex();
    } else {
      node = std::make_unique<RuleNode>();
      node->LoadRule(path);
      index = node->GetIndex();
    }
    CUtility::Trace("index : %s,%s,%s\n", index.c_str(), path.c_str(), node->ListFileName().c_str());
    Store(index, std::move(node));
  }
  return 1;
}

void MediaTree::AddSong(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    CUtility::Trace("MediaTree::AddSong: %s cannot be read\n", path.c_str());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    RuleNode* root = Node(kRootIndex);
    if (!root) return;
    auto slash = path.rfind('/');
    std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in '/' leaves an empty last part, so the whole path is the title:
    // "/srv/music/" stays "/srv/music/".
    if (title.empty()) title = path;
    root->AddItem(title, path);
    return;
  }
  // A pipe or a device would block the tag reader, and is no song.
  if (!S_ISREG(st.st_mode)) return;
  SongNode song(path);
  // These rules are stored and indexed before the candidates are gathered below.
  AddNode(song, "GENRE", 1, "ARTIST");
  AddNode(song, "ARTIST", 1, "ALBUM");
  AddNode(song, "ALBUM", 0, "");
  // The rules that can take the song, in the order of the node map.
  std::vector<NodeMap::iterator> candidates = match_all_;
  for (auto& [first, by_second] : by_rule_) {
    std::string value;
    if (!song.GetAttribute(first, value)) continue;
    auto hit = by_second.find(value);
    if (hit != by_second.end()) candidates.insert(candidates.end(), hit->second.begin(), hit->second.end());
  }
  // Sorting by index puts the rules in map order, whichever index list they came from.
  std::sort(candidates.begin(), candidates.end(),
            [](const NodeMap::iterator& a, const NodeMap::iterator& b) { return a->first < b->first; });
  // Each rule that takes the song adds ':' and its list file, so two lists give ":A.XML:B.XML" and
  // none gives empty; the map keeps this under the song's path.
  std::string lists;
  for (NodeMap::iterator it : candidates) {
    if (it->second->Parse(song)) {
      lists += ':';
      lists += it->second->ListFileName();
    }
  }
  MapSet(path, lists);
}

void MediaTree::AddNode(SongNode& song, std::string_view attribute, int foldermode, std::string_view third) {
  std::string value;
  if (!song.GetAttribute(attribute, value)) return;
  std::string key(attribute);
  key += ':';
  key += value;
  // Example: "ARTIST" and "Abba" make the key "ARTIST:Abba"; a node already under that key, loaded
  // or added, is left as it is.
  if (nodes_.count(base::utf8_to_utf16(key))) return;
  CUtility::Trace("add new :%s\n", key.c_str());
  Store(key, std::make_unique<RuleNode>(attribute, value, key, foldermode, third));
}

int MediaTree::SaveTree() {
  // After this the tree is empty, so another Initialize or LoadTree is needed before more songs.
  for (auto& [key, node] : nodes_) node->SaveNodes(name_);
  Clear();
  MapSave(join(name_, map_format::kFileName));
  LetGo();
  return 1;
}

int MediaTree::ScanFolder(const std::string& folder, std::vector<std::string>& list, int recurse) {
  // The (device, inode) pairs already entered are remembered for one scan only.
  std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
  return ScanInto(folder, list, recurse, entered);
}

int MediaTree::ScanInto(const std::string& folder, std::vector<std::string>& list, int recurse,
                        std::set<std::pair<std::uint64_t, std::uint64_t>>& entered) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0) return 0;
  // A link back up the tree would otherwise be followed for ever.
  if (!entered.emplace(self.st_dev, self.st_ino).second) return static_cast<int>(list.size());
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (hidden(name)) continue;
    std::string path = join(folder, name);
    struct stat st {};
    // stat follows links, so a linked folder is scanned and a linked song file listed.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recurse) ScanInto(path, list, recurse, entered);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Only the part after the last dot counts, in any case: "a.mp3" and "b.tar.Wma" both match.
    std::string ext = extension_of(name);
    for (const char* song : kSongExtensions) {
      if (ext == song) {
        list.push_back(path);
        break;
      }
    }
  }
  // The count covers the whole list, including paths it held before this scan.
  return static_cast<int>(list.size());
}

// One level only; extension must be upper-case because extension_of upper-cases the name.
int MediaTree::FindFileLists(const std::string& folder, std::vector<std::string>& list,
                             std::string_view extension) {
  CUtility::Trace("MediaTree::FindFileLists\n");
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (hidden(name)) continue;
    std::string path = join(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (extension_of(name) == extension) list.push_back(path);
  }
  return static_cast<int>(list.size());
}

// The name map lives behind the XmlMap functions, not in MediaTree; these calls only forward to
// it.
void MediaTree::MapSet(std::string_view a, std::string_view b) { XmlMapSet(a, b); }

std::string MediaTree::MapGetId(std::string_view text) {
  std::string id;
  XmlMapGetId(text, id);
  return id;
}

void MediaTree::MapSave(const std::string& path) {
  CUtility::Trace("map_save %s\n", path.c_str());
  XmlMapSave(path);
}

}  // namespace qbx::common
