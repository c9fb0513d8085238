/*
 * Falls back to the default when QBX_WINDOWS_VERSION is unset, empty, not wholly decimal, negative
 * or above INT_MAX.
 */
#include "platform/sys/os_version.h"

#include <stdlib.h>

#include <cerrno>
#include <climits>

namespace qbx::sys {

namespace {
constexpr int kDefaultWindowsVersion = 6;  // Vista and later
}

int windows_major_version() {
  const char* v = ::getenv("QBX_WINDOWS_VERSION");
  if (!v || !*v) return kDefaultWindowsVersion;
  // strtol reports overflow only through errno, so a stale value must not be read as one.
  errno = 0;
  char* end = nullptr;
  long n = ::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0 || n > INT_MAX) return kDefaultWindowsVersion;
  return static_cast<int>(n);
}

}  // namespace qbx::sys
