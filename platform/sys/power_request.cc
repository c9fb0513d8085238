/*
 * Each thread's last continuous request lives in a thread-local record; a call that moves the
 * thread from no system or display request to one opens the system bus, calls logind's Inhibit and
 * keeps a private copy of the returned descriptor, while a call asking for neither closes it.
 * Failures still record the flags and are traced only the first time per process.
 */
#include "platform/sys/power_request.h"

#include <errno.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <atomic>

#include "platform/base/debug_log.h"
#include "platform/sys/unique_fd.h"

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kWhat[] = "sleep:idle";
constexpr char kWhy[] = "A box is playing from this computer";
constexpr char kMode[] = "block";
// A bus that does not answer must not hold up the caller for long.
constexpr std::uint64_t kBusCallTimeoutUs = 2'000'000;
constexpr EXECUTION_STATE kRequests = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

// exchange returns the old value, so of all threads only the first failure gets past it.
std::atomic<bool> g_absence_traced{false};

struct ThreadRequest {
  EXECUTION_STATE flags = ES_CONTINUOUS;
  qbx::sys::UniqueFd inhibitor;  // closing it releases logind's inhibitor
};
thread_local ThreadRequest t_request;

void trace_absence(const char* step, int error) {
  if (g_absence_traced.exchange(true)) return;
  qbx::base::trace("SetThreadExecutionState: no logind inhibitor (%s: %d): the system may sleep\n", step, error);
}

// Gives an invalid descriptor on any failure; error, reply and bus are released on every path once
// the bus is open.
qbx::sys::UniqueFd take_inhibitor() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    trace_absence("system bus", -r);
    return {};
  }
  sd_bus_set_method_call_timeout(bus, kBusCallTimeoutUs);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kLogindService, kLogindPath, kLogindManager, "Inhibit", &error, &reply, "ssss", kWhat,
                         program_invocation_short_name, kWhy, kMode);
  qbx::sys::UniqueFd held;
  if (r < 0) {
    trace_absence(error.name ? error.name : "Inhibit", -r);
  } else {
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    // The descriptor belongs to the reply: keep a copy of our own.
    if (r >= 0 && fd >= 0) held.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!held.valid()) trace_absence("Inhibit reply", r < 0 ? -r : errno);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return held;
}

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  ThreadRequest& t = t_request;
  const EXECUTION_STATE previous = t.flags;
  // Without ES_CONTINUOUS the request only resets idle timers once: logind has none to reset.
  if (!(flags & ES_CONTINUOUS)) return previous;
  const EXECUTION_STATE wanted = flags & kRequests;
  if (wanted == 0) {
    t.inhibitor.reset();
  } else if ((t.flags & kRequests) == 0) {
    t.inhibitor = take_inhibitor();
  }
  t.flags = ES_CONTINUOUS | wanted;
  return previous;
}
