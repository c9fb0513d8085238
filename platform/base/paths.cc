/*
 * Finds the running program's path through the proc link and cuts a path back to its folder.
 */
#include "platform/base/paths.h"

#include <limits.h>
#include <unistd.h>

namespace qbx::base {

std::optional<std::string> program_path() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the returned length n bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> folder_of(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return std::nullopt;
  // "/usr/bin/qbx" gives "/usr/bin/", keeping the trailing slash.
  return path.substr(0, pos + 1);
}

}  // namespace qbx::base
