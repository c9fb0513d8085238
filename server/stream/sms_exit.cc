#include "server/stream/sms_exit.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "server/core/lifecycle.h"
#include "server/smdb/smdb.h"
#include "server/stream/box_locks.h"
#include "server/stream/sshtp_server.h"

namespace zelsms {

std::atomic<int> transcode_count{0};
std::atomic<std::uint32_t> transcode_tick{0};

void sms_keep_resume_points() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // The boxes whose streams end here find them where they were after the restart, as
  // after a lost connection; and nothing recorded is lost with the process.
  sshtp_record_live_streams();
  smdb_flush_now();
}

void sms_exit(int code) {
  mac_store_write();
  sms_keep_resume_points();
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
