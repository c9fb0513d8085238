#include "server/stream/keep_awake.h"

#include "platform/sys/power_request.h"
#include "server/stream/stream_limits.h"

namespace zelsms {

void KeepAwake::hold() {
  last_read_ = std::chrono::steady_clock::now();
  if (held_) return;
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  held_ = true;
}

void KeepAwake::idle_turn() {
  if (held_ && std::chrono::steady_clock::now() - last_read_ >= kAwakeIdle) release();
}

void KeepAwake::release() {
  if (!held_) return;
  SetThreadExecutionState(ES_CONTINUOUS);
  held_ = false;
}

}  // namespace zelsms
