#pragma once

namespace qbx::sys {

// Results of every timed wait, with the values the callers test (1, 0, -1).
enum class WaitResult : int { Failed = -1, Timeout = 0, Signaled = 1 };

constexpr int kInfinite = -1;  // time-out meaning "wait for ever"

}  // namespace qbx::sys
