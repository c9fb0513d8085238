/*
 * held_ makes both calls idempotent: repeated holds issue one request, and release acts only after
 * a hold.
 */
#include "server/stream/keep_awake.h"

#include "platform/sys/power_request.h"

namespace zelsms {

void KeepAwake::hold() {
  if (held_) return;
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  held_ = true;
}

void KeepAwake::release() {
  if (!held_) return;
  SetThreadExecutionState(ES_CONTINUOUS);
  held_ = false;
}

}  // namespace zelsms
