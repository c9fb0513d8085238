#pragma once
// The playlist of one AddStation call: a private file (mode 0600) in the runtime folder,
// removed when its last owner (the call, or the dialog it opened) lets go.
#include <string>

namespace radio {

class PlaylistFile {
 public:
  PlaylistFile();
  ~PlaylistFile();
  PlaylistFile(const PlaylistFile&) = delete;
  PlaylistFile& operator=(const PlaylistFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A failed download leaves nothing to read.
  void clear();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace radio
