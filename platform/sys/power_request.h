#pragma once
// SetThreadExecutionState on logind: a continuous request for the system (or the display)
// holds a "sleep:idle" inhibitor in block mode for the calling thread, until the thread
// asks again with ES_CONTINUOUS alone or ends. Where logind cannot be reached the request
// is still kept (and the absence traced once per process): the caller goes on as before.
#include <cstdint>

using EXECUTION_STATE = std::uint32_t;

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// The thread's previous state (ES_CONTINUOUS alone when it asked for nothing).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
