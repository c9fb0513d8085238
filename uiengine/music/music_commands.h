#pragma once
// What the menu page does to the music library, the playlists and the favourites: each
// command loads its lists, changes them and saves them within one call, holding the
// favourites' lock while it does, so that other boxes and the search tool lose nothing.
#include <functional>
#include <string>
#include <string_view>

#include "common/xml/xml.h"

namespace qbx::uiengine {

// Names the page may use for the active playlist, and the lists the page never deletes.
constexpr char kActivePlaylistName[] = "PLAYLIST_ACTIVE.XML";
constexpr char kPlaylistListFile[] = "PLAYLIST.XML";
constexpr char kSongListFile[] = "SONG.XML";
constexpr char kFavoritesList[] = "PLAYLIST_FAVORITES.XML";
constexpr char kRecentList[] = "PLAYLIST_RECENT.XML";
constexpr char kMost25List[] = "PLAYLIST_MOST25.XML";
constexpr char kAddedList[] = "PLAYLIST_ADDED.XML";
constexpr std::size_t kMost25Length = 25;
constexpr int kMaxCustomPlaylists = 99999;  // how far NewCustomPlaylist looks for a free number
constexpr int kMaxPathChars = 259;          // a longer part or folder is refused, not cut

// PlaylistOperation's modes.
enum : int { kAddSong = 1, kRemoveSong = 2, kDeletePlaylist = 3, kSetActive = 4 };

struct MusicFolders {
  std::string music_db;  // the shared folder's Temp/MusiDB
  std::string shared;    // the shared folder ("Default" beside the work folders)
  std::string work;      // the box's work folder
};

// The file-name part of a path; "" when it is "", "." or "..", which name no list.
std::string PlainFileName(std::string_view path);
// True when the text has at most 259 UTF-16 units, the engine's path buffers.
bool FitsPath(std::string_view text);
// A readable regular file.
bool Readable(const std::string& path);

class MusicCommands {
 public:
  // The state machine's play of a library list: folder and file name.
  using PlayList = std::function<int(const std::string& folder, const std::string& file)>;

  explicit MusicCommands(MusicFolders folders) : folders_(std::move(folders)) {}
  void SetFolders(MusicFolders folders) { folders_ = std::move(folders); }
  const std::string& ActivePlaylist() const { return active_; }
  void ClearActivePlaylist() { active_.clear(); }

  int FileAdd(const std::string& text);
  int FileRemove(const std::string& text);
  // name:argument; 0 for a name it does not know.
  int Handle(const std::string& text, const PlayList& play);
  int NewCustomPlaylist();
  int PlaylistOperation(int mode, const std::string& text);
  int RateSong(const std::string& text);
  int PlaySong(const std::string& text);
  int BuildMusicDb();
  int FavoritesAdd(int kind, const std::string& text);
  int FavoritesRemove(int kind, const std::string& text);
  int MusicDbAdd(int kind, const std::string& folder);
  int MusicDbDel(int kind, const std::string& folder);
  int SaveStateInfo(const std::string& folder);

 private:
  int FileChange(const std::string& text, bool add);
  int FavoritesChange(int kind, const std::string& text, bool add);
  // Raises the song's values in SONG.XML (adding the song first when missing) and
  // updates the three system lists; false when SONG.XML could not be changed.
  bool UpdateSongAndLists(const std::string& song, int flags, bool from_rating);
  std::string InM(std::string_view name) const;
  bool MakeMusicDb() const;

  MusicFolders folders_;
  std::string active_;
};

// The work folder's current item list; 1 or 0 (with its trace).
int LoadItemList(const std::string& work_folder, common::CXML& list);
// Sorts the loaded item list by kind and direction, marks the sort in its pairs and
// saves it back; 1 or 0.
int SortItemList(const std::string& work_folder, common::CXML& list, int kind, int ascending);

}  // namespace qbx::uiengine
