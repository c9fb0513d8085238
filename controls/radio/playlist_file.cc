/*
 * Creates a uniquely named file with mkostemps, where 4 keeps the ".txt" suffix out of the XXXXXX
 * replacement; on failure the path is cleared, so the destructor unlinks nothing.
 */
#include "controls/radio/playlist_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/base/debug_log.h"
#include "platform/sys/folders.h"

namespace radio {

PlaylistFile::PlaylistFile() {
  path_ = qbx::sys::runtime_folder() + "/qbx-iradio-XXXXXX.txt";
  fd_ = ::mkostemps(path_.data(), 4, O_CLOEXEC);
  if (fd_ < 0) path_.clear();
}

PlaylistFile::~PlaylistFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

void PlaylistFile::clear() {
  if (::ftruncate(fd_, 0) != 0) qbx::base::debug_output("playlist: truncate failed");
}

}  // namespace radio
