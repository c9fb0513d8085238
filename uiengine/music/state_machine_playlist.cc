// The state machine's playlist: what plays next, the playlists the page and the music
// library start, and the files a playlist file names.
#include "uiengine/state_machine.h"

#include <mutex>
#include <string>
#include <vector>

#include "common/xml/xml.h"
#include "uiengine/music/playlist_file.h"

namespace qbx::uiengine {

// Each accessor reads under lock_; Playlist returns a copy.
int CStateMachine::PlaylistPosition() {
  std::lock_guard lock(lock_);
  return position_;
}
std::vector<std::string> CStateMachine::Playlist() {
  std::lock_guard lock(lock_);
  return playlist_;
}

// The caller holds lock_. A fresh list at position 0 also gives the first item; with 3 items,
// position 3 gives item 1.
std::string CStateMachine::NextItemLocked() {
  const int size = static_cast<int>(playlist_.size());
  if (size == 0) return {};
  // The position is the item that played; the one behind it comes next, the first
  // after the last.
  if (position_ < 1 || position_ >= size) {
    position_ = 1;
  } else {
    ++position_;
  }
  return playlist_[position_ - 1];
}

// First matches position_ to the path now playing, then steps. With 3 items and item 3 playing,
// direction 1 plays item 1. Direction 0 counts as backwards, so item 1 steps to item 3.
int CStateMachine::StepPlaylist(StateActions* main, int direction) {
  const int size = static_cast<int>(playlist_.size());
  if (size == 0) return 0;
  const std::string playing = CurrentMediaPath();
  for (int i = 0; i < size; ++i) {
    if (playlist_[i] == playing) {
      position_ = i + 1;
      break;
    }
  }
  if (position_ < 1 || position_ > size) position_ = 1;
  if (direction > 0) {
    position_ = position_ >= size ? 1 : position_ + 1;
  } else {
    position_ = position_ <= 1 ? size : position_ - 1;
  }
  Send(main, kCommandPlay, playlist_[position_ - 1]);
  return 1;
}

// Position 0 marks a list with nothing started; the create and add methods start the first item
// they accept when they see it.
void CStateMachine::PlayList_Clear() {
  std::lock_guard lock(lock_);
  playlist_.clear();
  position_ = 0;
}

int CStateMachine::PlayList_Init() {
  if (!Main()) return 0;
  PlayList_Clear();
  return 1;
}

int CStateMachine::StartItemLocked(StateActions* main, const std::string& path) {
  Send(main, kCommandPlay, path);
  position_ = 1;
  if (state_ == QUORVALE_STATE_PLAY && trick_mode_ != kTrickNormal) trick_mode_ = kTrickNormal;
  return 1;
}

int CStateMachine::PlayList_Create(const std::string& folder, const std::string& work_folder) {
  StateActions* main = Main();
  if (!main) return 0;
  std::lock_guard lock(lock_);
  PlayList_Clear();
  // With a non-empty folder, only the clearing happens.
  if (!folder.empty()) return 1;
  common::CXML list;
  if (!list.Load(work_folder + "/Temp/tmpitem_list.xml")) return 0;
  for (const common::CXMLItem& item : list.items) {
    if (!IsReadableRegularFile(item.PATH)) continue;
    playlist_.push_back(item.PATH);
    // Only the first readable item starts, because StartItemLocked sets position_ to 1.
    if (position_ == 0) StartItemLocked(main, item.PATH);
  }
  return 1;
}

int CStateMachine::PlayList_CreateFromList(const std::string& folder, const std::string& file) {
  StateActions* main = Main();
  if (!main) return 0;
  std::lock_guard lock(lock_);
  // A playlist that is already playing is kept, and 1 is returned.
  if (PlaylistPlaysLocked()) return 1;
  PlayList_Clear();
  common::CXML list;
  if (!list.Load(folder + "/" + file)) return 0;
  for (const common::CXMLItem& item : list.items) {
    if (!IsReadableRegularFile(item.PATH)) continue;
    playlist_.push_back(item.PATH);
    if (position_ == 0) StartItemLocked(main, item.PATH);
  }
  return 1;
}

int CStateMachine::StartPlayListFile(const std::string& path) {
  StateActions* main = Main();
  if (!main) return 0;
  std::vector<std::string> found;
  ParsePlayListFile(path, found);  // file reads stay outside the lock
  std::lock_guard lock(lock_);
  PlayList_Clear();
  playlist_ = std::move(found);
  // An empty result leaves the playlist cleared and returns 0.
  if (playlist_.empty()) return 0;
  Send(main, kCommandPlay, playlist_.front());
  position_ = 1;
  return 1;
}

// The first path added to an empty list starts playing. The continue flag and busy icon are set
// outside the lock on every successful add.
int CStateMachine::PlayList_Add(const std::string& path) {
  StateActions* main = Main();
  if (!main || !IsReadableRegularFile(path)) return 0;
  {
    std::lock_guard lock(lock_);
    playlist_.push_back(path);
    if (position_ == 0) {
      Send(main, kCommandPlay, path);
      position_ = 1;
      trick_mode_ = kTrickNormal;
    }
  }
  main->SetContinueFlag(1);
  Send(main, kCommandBusyIconOn);
  return 1;
}

void CStateMachine::ParsePlayListFile(const std::string& path, std::vector<std::string>& out) {
  std::size_t slash = path.rfind('/');
  // "/x.m3u" gives "", which becomes "/" below; a path with no slash resolves against ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  for (const std::string& entry : PlaylistEntries(path)) {
    std::string found = ResolvePlaylistEntry(folder.empty() ? std::string("/") : folder, entry);
    if (!found.empty()) out.push_back(std::move(found));
  }
}

}  // namespace qbx::uiengine
