/*
 * Derives a recording's continuation and index names from its path, then opens and reads those
 * files with POSIX calls and reports open failures as Win32 codes. Name edits look only after the
 * last slash, so dots in directory names are left alone.
 */
#include "filters/zelfread/recording_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelfread {

namespace {

std::size_t name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Any errno not listed maps to the general failure code.
std::uint32_t win32_error(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    default: return kErrorGenFailure;
  }
}

}  // namespace

std::string continuation_base(const std::string& recording) {
  const std::size_t dot = recording.find('.', name_start(recording));
  // E.g. "/r/show.a.mpg" gives "/r/show".
  return dot == std::string::npos ? std::string() : recording.substr(0, dot);
}

std::string index_name(const std::string& recording) {
  const std::size_t mpg = recording.find(".mpg", name_start(recording));
  // E.g. "/r/show.mpg.bak" gives "/r/show.img".
  return mpg == std::string::npos ? std::string() : recording.substr(0, mpg) + ".img";
}

std::string part_name(const std::string& base, int number) {
  std::string name = base + "#" + std::to_string(number) + ".mpg";
  // An empty result, once passed to open_shared, is reported as path not found.
  return name.size() > kMaxNameBytes ? std::string() : name;
}

OpenedFile open_shared(const std::string& name) {
  OpenedFile r;
  if (name.size() > kMaxNameBytes) {
    r.error = kErrorFilenameTooLong;
    return r;
  }
  if (name.empty()) {
    r.error = kErrorPathNotFound;
    return r;
  }
  // Non-blocking so that a FIFO cannot hold the open; it is refused below.
  qbx::sys::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    r.error = win32_error(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.error = win32_error(errno);
    return r;
  }
  // A directory or device can open but is refused here as access denied.
  if (!S_ISREG(st.st_mode)) {
    r.error = kErrorAccessDenied;
    return r;
  }
  r.fd = std::move(fd);
  return r;
}

std::int64_t file_size(int fd) {
  struct stat st {};
  // A negative descriptor is refused before fstat is called.
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return st.st_size;
}

std::int64_t read_at(int fd, void* buffer, std::int64_t length, std::int64_t offset) {
  if (fd < 0 || offset < 0 || length < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(length - done), offset + done);
    if (n < 0) {
      // Interrupted reads are retried; a zero return is end of file and leaves a short count.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace zelfread
