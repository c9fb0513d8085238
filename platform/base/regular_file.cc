/*
 * Opens a path without blocking, checks it is a regular file with fstat, and then reads it whole
 * under a size limit or reads just its head. The reading functions share the opener, and FdCloser
 * closes the descriptor on every return path.
 */
#include "platform/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qbx::base {
namespace {

// Closes the descriptor when the reader returns, including on early error returns.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<int> open_regular_file(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO that has no writer return at once; the fstat check then
  // refuses it. Reads from a regular file are unaffected by the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_error("open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Symlinks are followed by open, so a link to a regular file passes.
    return Error{EINVAL, path + ": not a regular file"};
  }
  return fd;
}

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) return opened.error();
  const FdCloser closer{*opened};
  const int fd = closer.fd;
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("read " + path);
    if (n == 0) break;
    // The limit is checked before appending: with max_bytes 10, a 10-byte file passes and an
    // 11-byte one fails with EFBIG.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return Error{EFBIG, path + ": too large"};
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string> read_regular_file_head(const std::string& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) return opened.error();
  const FdCloser closer{*opened};
  // The buffer is sized to the bound up front and shrunk to what was read; with max_bytes 0
  // nothing is read and the result is empty.
  std::string text(max_bytes, '\0');
  std::size_t got = 0;
  // Short reads are repeated until the bound or end of file.
  while (got < max_bytes) {
    const ssize_t n = ::read(closer.fd, text.data() + got, max_bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("read " + path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace qbx::base
