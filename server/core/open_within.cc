/*
 * Opens a named file only after checking, on one O_PATH descriptor, that it is a regular file
 * whose resolved path lies below a root. The read-only open then reopens that same descriptor
 * through /proc/self/fd, so renaming or replacing the name after the check changes nothing.
 * canonical_folder yields the root in the form the prefix test expects.
 */
#include "server/core/open_within.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sys/unique_fd.h"

namespace zelsms {

std::string canonical_folder(const std::string& folder) {
  char real[PATH_MAX];
  if (folder.empty() || !::realpath(folder.c_str(), real)) return {};
  std::string out = real;
  // Drops a trailing '/' but keeps "/" itself.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

int open_regular_within(const std::string& path, const std::string& root) {
  if (path.empty()) return -ENOENT;
  qbx::sys::UniqueFd where(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) return -errno;
  struct stat st {};
  if (::fstat(where.get(), &st) != 0) return -errno;
  std::string self = "/proc/self/fd/" + std::to_string(where.get());
  if (!root.empty()) {
    char real[PATH_MAX];
    ssize_t n = ::readlink(self.c_str(), real, sizeof real - 1);
    if (n <= 0) return -EACCES;
    std::string_view resolved(real, static_cast<std::size_t>(n));
    // A root of "/" accepts anything but "/" itself. Otherwise the root must be followed by '/':
    // root "/srv/a" accepts "/srv/a/x" but refuses "/srv/ab" and "/srv/a".
    bool below = root == "/" ? resolved.size() > 1
                             : resolved.size() > root.size() && resolved.substr(0, root.size()) == root &&
                                   resolved[root.size()] == '/';
    if (!below) return -EACCES;
  }
  if (!S_ISREG(st.st_mode)) return -EINVAL;
  // The same file the check saw, whatever the path names by now.
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -errno;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace zelsms
