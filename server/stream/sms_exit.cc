#include "server/stream/sms_exit.h"

#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "server/core/lifecycle.h"
#include "server/smdb/smdb.h"
#include "server/stream/box_locks.h"

namespace zelsms {

std::atomic<int> transcode_count{0};
std::atomic<std::uint32_t> transcode_tick{0};

void sms_exit(int code) {
  mac_store_write();
  // A drop-off recorded just before the end must not be lost with the process.
  smdb_flush_now();
  server_marker_remove();
  delete_every_copy(kServerMarker);
  sms_terminate(code);
}

void sms_idle_check() {
  int count = transcode_count;
  std::uint32_t tick = transcode_tick;
  char text[64];
  std::snprintf(text, sizeof text, "SMS Idle state %d %u", count, tick);
  qbx::base::debug_output(text);
  if (count >= 1 && tick != 0) {
    std::uint32_t elapsed = qbx::base::tick_count() - tick;
    std::snprintf(text, sizeof text, "---%u", elapsed);
    qbx::base::debug_output(text);
    if (elapsed / 1000 > 5) {
      qbx::base::debug_output("---TIMEOUT");
      sms_exit(0);
    }
  }
}

}  // namespace zelsms
