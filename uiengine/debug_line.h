/*
 * Formats a printf-style message into a 600-byte stack buffer and passes it to the platform debug
 * output; vsnprintf cuts longer text to fit.
 */
#pragma once
// printf-style line on the debugger output.
#include <cstdarg>
#include <cstdio>

#include "platform/base/debug_log.h"

namespace qbx::uiengine {

inline void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void DebugLine(const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  base::debug_output(line);
}

}  // namespace qbx::uiengine
