/*
 * Size-limited reading of files that other processes write: FileWithinLimit only looks at a path,
 * while ReadBoundedFile checks type and size on the descriptor it reads from, so the check and the
 * read see the same file.
 */
#include "common/musiclib/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/unique_fd.h"

namespace qbx::common {

bool FileWithinLimit(const std::string& path, std::uint64_t max_bytes) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) <= max_bytes;
}

bool ReadBoundedFile(const std::string& path, std::uint64_t max_bytes, std::string& bytes) {
  // O_NONBLOCK keeps opening a FIFO from waiting before fstat can reject it.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return false;
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat yields what was read; one that grew is cut at the fstat size.
  out.resize(got);
  bytes.swap(out);
  return true;
}

}  // namespace qbx::common
