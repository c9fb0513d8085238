#pragma once
// A wait on the user-interface thread for something only its event loop brings.
#include <QEventLoop>

namespace qbx::host {

// Runs `loop` until it quits or `timeout_ms` pass. Events posted before the current
// dispatch began get no second look in a nested loop until something wakes it: the web
// engine posts its next turn once and asks for none while it is queued, so a wait
// started from a posted event would starve it (and every page answer) until it ended.
void RunNestedLoop(QEventLoop& loop, int timeout_ms);

}  // namespace qbx::host
