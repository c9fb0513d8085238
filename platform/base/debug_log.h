#pragma once
// Debugger output and traces. Debugger output goes to the file named by QBX_DEBUG_LOG,
// else to syslog. Traces reach the same sink only when QBX_TRACE=1.
#include <string_view>

namespace qbx::base {

void debug_output(std::string_view text);
bool trace_enabled();
// printf-style trace; does nothing unless traces are enabled.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qbx::base
