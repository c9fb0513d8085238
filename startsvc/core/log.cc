#include "startsvc/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/base/debug_log.h"
#include "platform/base/paths.h"
#include "platform/sys/folders.h"
#include "platform/sys/named_mutex.h"
#include "startsvc/core/path_part.h"

namespace qbx::startsvc {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Process-wide: the file, and the named mutex that keeps lines whole across processes.
// The local mutex keeps dbglog_close from pulling them away under a writer.
struct LogState {
  std::mutex local;
  int fd = -1;
  std::optional<sys::NamedMutex> mutex;
};
LogState& state() {
  static LogState s;
  return s;
}

void close_locked(LogState& s) {
  s.mutex.reset();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string log_path_in(const std::string& folder) { return folder + "/" + kLogFileName; }

std::string program_log_path() {
  // A service logs into its state folder: its program folder is writable by no service.
  std::string state = sys::state_folder();
  if (!state.empty()) return log_path_in(state);
  auto program = base::program_path();
  if (!program) return kLogFileName;  // no /proc: the current folder
  return log_path_in(path_part(*program, PathPart::Parent));
}

std::string format_log_line(const std::tm& utc, std::string_view message) {
  char stamp[64];
  int n = std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d:%02d:%02d:%02d ", utc.tm_year + 1900 - 2000,
                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line(stamp, static_cast<std::size_t>(n));
  // The message stays as its caller wrote it, its own line feed included: readers of the
  // file expect LF CR LF after most lines.
  std::size_t room = kMaxLogLine - line.size() - kLineEnd.size();
  if (message.size() > room) {
    // Cut on a character boundary, not inside a UTF-8 sequence (at most three
    // continuation bytes follow a lead byte; anything longer is no sequence to keep whole).
    for (int back = 0; back < 3 && room > 0 && is_continuation(message[room]); ++back) --room;
    message = message.substr(0, room);
  }
  line += message;
  line += kLineEnd;
  return line;
}

int dbglog_init(const std::string& path, Disposition disposition) {
  LogState& s = state();
  std::lock_guard local(s.local);
  close_locked(s);

  auto mutex = sys::NamedMutex::open(kLogMutexName);
  if (!mutex) {
    std::fprintf(stderr, "dbglog_init:initmutex failed\n");
    return -1;
  }

  // Keep the previous run's log. Nothing here follows a link: the names are only ever
  // our own files, and a link planted at one must not lend our rights to its target. A
  // read-only backup goes anyway (unlinking asks nothing of the file's own mode).
  auto slash = path.rfind('/');
  std::string backup = slash == std::string::npos
                           ? std::string(kBackupFileName)
                           : path.substr(0, slash) + "/" + kBackupFileName;
  ::unlink(backup.c_str());
  ::rename(path.c_str(), backup.c_str());  // moves a link itself, never its target

  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (disposition == Disposition::CreateAlways) {
    // Whatever still has the name (the rename failed, or it came back) is replaced.
    ::unlink(path.c_str());
    flags |= O_EXCL;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    std::fprintf(stderr, "dbglog_init:CreateFile::err[%d]\n", errno);
    return -1;
  }
  s.mutex.emplace(std::move(mutex).value());
  s.fd = fd;
  return 0;
}

void LogMessage(const char* format, ...) {
  LogState& s = state();
  std::lock_guard local(s.local);
  if (s.fd < 0 || !s.mutex) return;
  sys::NamedMutexLock lock(*s.mutex, sys::kInfinite);
  if (!lock.owns()) return;

  char message[kMaxLogLine];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (n < 0) return;
  std::size_t length = std::min(static_cast<std::size_t>(n), sizeof message - 1);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  std::string line = format_log_line(utc, std::string_view(message, length));

  // The console gets one line end per line, whatever ends the message.
  std::string_view text = std::string_view(line).substr(0, line.size() - kLineEnd.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string console(text);
  console += '\n';
  write_all(STDERR_FILENO, console);
  if (::lseek(s.fd, 0, SEEK_END) >= 0) write_all(s.fd, line);
  base::debug_output(line);
}

void dbglog_close() {
  LogState& s = state();
  std::lock_guard local(s.local);
  close_locked(s);
}

}  // namespace qbx::startsvc
