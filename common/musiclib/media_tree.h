#pragma once
// The music library: the songs of the music favourites sorted into genre, artist and
// album lists in the library folder, with the name map beside them. A tree lives for one
// command; it holds the favourites' lock from Initialize or LoadTree until SaveTree.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/musiclib/library_node.h"
#include "common/musiclib/rule_node.h"
#include "common/shared_names.h"
#include "platform/sys/named_mutex.h"

namespace qbx::common {

// The lock every writer of the favourites and the library holds.
inline constexpr const char* kFavoritesMutexName = names::kFavoritesMutex;

class MediaTree {
 public:
  MediaTree();
  ~MediaTree();
  MediaTree(const MediaTree&) = delete;
  MediaTree& operator=(const MediaTree&) = delete;

  int Initialize(const std::string& folder);
  void AddPlayList(FolderNode& parent, const std::string& title, const std::string& key);
  // 0 when the favourites file does not load.
  int Rebuild(const std::string& folder, const std::string& favorites_path);
  int LoadTree(const std::string& folder);
  // A folder joins the root list; a regular file is filed as a song; anything else is
  // left out.
  void AddSong(const std::string& path);
  void AddNode(SongNode& song, std::string_view attribute, int foldermode, std::string_view third);
  int SaveTree();
  // Appends the MP3, ASX and WMA files below folder; the list's length, 0 when the
  // folder cannot be searched. Links are followed, but no folder is entered twice.
  int ScanFolder(const std::string& folder, std::vector<std::string>& list, int recurse);
  int FindFileLists(const std::string& folder, std::vector<std::string>& list, std::string_view extension);
  void MapSet(std::string_view a, std::string_view b);
  std::string MapGetId(std::string_view text);
  void MapSave(const std::string& path);

  // The node stored under index, or null.
  RuleNode* Node(std::string_view index);
  std::size_t NodeCount() const { return nodes_.size(); }

 private:
  // Ordered as UTF-16 code units compare, the order the rules run in.
  using NodeMap = std::map<std::u16string, std::unique_ptr<RuleNode>>;

  void Store(const std::string& index, std::unique_ptr<RuleNode> node);
  void Unindex(NodeMap::iterator it);
  void Clear();
  bool Hold();
  void LetGo();
  int ScanInto(const std::string& folder, std::vector<std::string>& list, int recurse,
               std::set<std::pair<std::uint64_t, std::uint64_t>>& entered);

  std::string name_;
  NodeMap nodes_;
  // Only a rule whose second is "*" or equals the song's value can take a song: the
  // rules by first and second, so that a song meets only those.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<NodeMap::iterator>>> by_rule_;
  std::vector<NodeMap::iterator> match_all_;

  std::optional<sys::NamedMutex> mutex_;
  bool holding_ = false;
};

}  // namespace qbx::common
