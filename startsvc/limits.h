#pragma once
// QbxStart's time-outs and limits, each with its unit.
#include <cstddef>
#include <cstdint>

#include "common/shared_names.h"

namespace qbx::startsvc {

using names::kUiPort;                              // the box's UI connection
constexpr std::size_t kMaxProcesses = 20;          // UI hosts at once, one per box
constexpr std::size_t kMaxParameters = 1023;       // characters of the joined command line we log
constexpr std::size_t kMaxPeerText = 32;           // bytes of a row's dotted address, terminator included
constexpr std::size_t kMaxIdentityText = 22;       // bytes of a row's box identity, terminator included
constexpr int kHostEndWaitMs = 3000;               // a host asked to end gets this long before it is killed
// Old hosts still being given their time after their box reconnected. Counted per box,
// so that one box reconnecting faster than its hosts end is refused before it can refuse
// any other; the total keeps the processes a burst of connections leaves bounded.
constexpr std::size_t kMaxEndingPerBox = 4;
constexpr std::size_t kMaxEndingHosts = kMaxProcesses;
static_assert(kMaxEndingPerBox < kMaxEndingHosts, "one box alone never fills the total");
constexpr int kHandoverChildFdLimit = 1024;        // highest descriptor number a host is given

// A failing accept is retried after a pause that doubles from the first to the last,
// so a broken listener neither spins nor floods the log.
constexpr int kAcceptBackoffFirstMs = 10;
constexpr int kAcceptBackoffMaxMs = 1000;
// An unexpected failure of the process watch's wait is retried after this pause.
constexpr int kWatchRetryMs = 100;

// Service status reports that keep failing while the service stops are given up after
// this many attempts.
constexpr int kStopReportAttempts = 3;

}  // namespace qbx::startsvc
