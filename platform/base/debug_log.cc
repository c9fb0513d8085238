/*
 * Sends debug text either to a file named in the environment or to syslog, and gates printf-style
 * traces on another environment variable, read on every call.
 */
#include "platform/base/debug_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qbx::base {

void debug_output(std::string_view text) {
  // The variable is read on each message, so setting or clearing it at run time takes effect at
  // once, as the test relies on.
  const char* path = std::getenv("QBX_DEBUG_LOG");
  if (path && *path) {
    // One append-mode write per message keeps lines of several processes whole.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string line(text);
      // Exactly one newline ends each line: "Starting..." gets one, while "shown 2\n" keeps its
      // own.
      if (line.empty() || line.back() != '\n') line.push_back('\n');
      ssize_t n = ::write(fd, line.data(), line.size());
      (void)n;
      ::close(fd);
      return;
    }
  }
  // The view need not be NUL-terminated, so its length is passed through "%.*s".
  syslog(LOG_DEBUG, "%.*s", static_cast<int>(text.size()), text.data());
}

bool trace_enabled() {
  const char* v = std::getenv("QBX_TRACE");
  // Only the exact value "1" enables traces; "true" or "01" do not.
  return v && std::strcmp(v, "1") == 0;
}

void trace(const char* format, ...) {
  if (!trace_enabled()) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  debug_output(buf);
}

}  // namespace qbx::base
