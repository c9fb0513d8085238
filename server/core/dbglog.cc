/*
 * Opens zelsms's debug log. dbglog_init takes a named mutex, opens the file and writes one
 * timestamped first line built by dbglog_line, then forces it to disk. Any failure is reported on
 * standard error and ends the process through sms_terminate. The mutex and the descriptor stay in
 * file-scope globals for the life of the process.
 */
#include "server/core/dbglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/sys/named_mutex.h"
#include "server/core/lifecycle.h"

namespace zelsms {
namespace {

constexpr const char* kLogMutex = "/MUTEX/ZelDgl/LogFileMutex";

// Held for the life of the process: every line takes the same lock and file.
std::optional<qbx::sys::NamedMutex> g_log_mutex;
int g_log_fd = -1;

}  // namespace

std::string dbglog_line(std::time_t now, const std::string& text) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  asctime_r(&tm, stamp);  // "Www Mmm dd hh:mm:ss yyyy\n"
  // Keeps the 24 characters before asctime's line feed.
  std::string line(stamp, 24);
  line += "::";
  line += "0::";
  line += text;
  line += "\n";
  return line;
}

void dbglog_init(const std::string& path, Disposition disposition, const char* first_text) {
  auto mutex = qbx::sys::NamedMutex::open(kLogMutex);
  if (!mutex) {
    std::fputs("dbglog_init:initmutex failed\n", stderr);
    sms_terminate(-1);
  }
  g_log_mutex.emplace(std::move(mutex).value());

  // O_NOFOLLOW refuses a link as the final name. Without O_APPEND, OpenAlways writes from offset 0
  // over any old content, while CreateAlways truncates first.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (disposition == Disposition::CreateAlways ? O_TRUNC : 0);
  g_log_fd = ::open(path.c_str(), flags, 0644);
  if (g_log_fd < 0) {
    std::fprintf(stderr, "dbglog_init:CreateFile::err[%d]\n", errno);
    sms_terminate(-1);
  }
  if (!first_text) return;

  std::string line = dbglog_line(std::time(nullptr), first_text);
  line.push_back('\0');
  if (::write(g_log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "dbglog_init:WriteFile::err[%d]\n", errno);
    sms_terminate(-1);
  }
  // The first line is on disk before dbglog_init returns; a failed fsync ends the process like a
  // failed write.
  if (::fsync(g_log_fd) != 0) {
    std::fprintf(stderr, "dbglog_init:FlushFileBuffers::err[%d]\n", errno);
    sms_terminate(-1);
  }
}

}  // namespace zelsms
