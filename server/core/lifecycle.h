#pragma once
// The server marker atom and the ways zelsms ends. Every end of the process removes the
// marker this process added, so nobody waits on a server that is gone.
#include "common/shared_names.h"

namespace zelsms {

using qbx::names::kServerMarker;

// Adds one reference to "@ZEL_SMS@" for this process.
void server_marker_add();
// Removes this process's reference (at most once).
void server_marker_remove();
// Removes the marker, flushes standard output and error and ends the process.
[[noreturn]] void sms_terminate(int code);
// Ends the process on SIGTERM and SIGINT. A thread of its own takes the signal, runs
// before_end (when given), removes the marker and ends the process by that signal.
void install_stop_signals(void (*before_end)());

}  // namespace zelsms
