#pragma once
// libav*'s own messages go to our debugger output instead of the terminal: warnings and
// worse only, each kind (the message's format) once per stream (the libav* object that
// logs it), so a damaged file cannot flood the log either.

namespace qbx::dshow::av {

// Installs the route; once per process, later calls do nothing. The module that installs
// it stays loaded for the life of the process.
void route_av_log();

// A stream's libav* object (one that starts with its AVClass) is about to be freed: one
// made later at its address logs its own messages again.
void forget_av_log_context(const void* context);

}  // namespace qbx::dshow::av
