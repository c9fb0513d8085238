/*
 * Wraps a POSIX descriptor in the move-only SFile for read-only access. sfopen opens with
 * close-on-exec and turns folders away. sfread loops over read until it has the count, reaches end
 * of file or hits a hard error. sfseek joins two 32-bit halves into one 64-bit lseek offset. A
 * descriptor of -1 marks an invalid SFile, and each function taking one checks it before any
 * system call.
 */
#include "server/core/sfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/debug_log.h"

namespace zelsms {

SFile& SFile::operator=(SFile&& other) noexcept {
  // Without the self check, assigning a file to itself would close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SFile::~SFile() {
  if (fd_ >= 0) ::close(fd_);
}

SFile sfopen(const char* path) {
  if (!path) return SFile();
  int fd;
  // Retried while a signal interrupts the open.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SFile();
  struct stat st;
  // A folder opens read-only on Linux but is no file to stream.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return SFile();
  }
  return SFile(fd);
}

int sfclose(SFile& file) {
  if (file.fd_ < 0) return 1;
  int rc = ::close(file.fd_);
  // Cleared even when close fails, so the destructor never closes the same number a second time.
  file.fd_ = -1;
  return rc == 0 ? 0 : 1;
}

uint32_t sfread(const SFile& file, void* buffer, uint32_t count) {
  if (!file.valid()) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  // A regular file gives everything up to its end in one call unless a signal cuts in.
  while (done < count) {
    ssize_t n = ::read(file.fd(), out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      qbx::base::trace("sfread:ReadFile::err[%d]\n", errno);
      // Bytes already read are kept and counted, so a failure after a partial read returns a short
      // nonzero count.
      return done;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int sfseek(const SFile& file, int32_t low, int32_t high, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default:
      qbx::base::trace("sfseek failed: err[%d]\n", EINVAL);
      return -1;
  }
  int64_t offset;
  // Example: low -100, high 0, origin 1 gives -100; the same halves with origin 0 give 4294967196,
  // and low -1 with high -1 forms -1 either way.
  if (origin != 0 && low < 0 && high == 0) {
    offset = low;
  } else {
    offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                  static_cast<uint32_t>(low));
  }
  if (!file.valid() || ::lseek(file.fd(), static_cast<off_t>(offset), whence) < 0) {
    qbx::base::trace("sfseek failed: err[%d]\n", errno);
    return -1;
  }
  return 0;
}

int sftell(const SFile& file, int64_t* position) {
  if (!file.valid() || !position) return -1;
  off_t pos = ::lseek(file.fd(), 0, SEEK_CUR);
  if (pos < 0) return -1;
  *position = static_cast<int64_t>(pos);
  return 0;
}

qbx::Result<int64_t> sfsize_checked(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) return qbx::errno_error("stat");
  return static_cast<int64_t>(st.st_size);
}

int64_t sfsize(const char* path) {
  auto size = sfsize_checked(path);
  if (!size) {
    qbx::base::trace("sfsize: get size failed\n");
    ::_exit(-1);
  }
  return size.value();
}

}  // namespace zelsms
