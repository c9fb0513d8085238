/*
 * Emulates the Windows service-control calls on top of systemd. StartServiceCtrlDispatcher checks
 * for NOTIFY_SOCKET, turns SIGTERM into a readable signal descriptor and, when a system bus is
 * reachable, subscribes to logind's sleep and shutdown signals. It then runs service_main on its
 * own thread while the calling thread polls and turns those inputs into handler calls.
 * RegisterServiceCtrlHandlerEx and SetServiceStatus reach the single live Dispatcher through
 * g_dispatcher, so they succeed only while the dispatcher runs. SetServiceStatus forwards each
 * state through sd_notify and records the accepted controls, and the poll loop rebuilds its
 * descriptor set from that mask after every wake.
 */
#include "startsvc/service/service_control.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/sys/unique_fd.h"
#include "platform/sys/event.h"

namespace qbx::startsvc::scm {

// Only its address matters: SetServiceStatus accepts a handle only when it equals the address of
// the live dispatcher's member.
struct StatusHandleImpl {
  int unused = 0;
};

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr std::uint64_t kBusCallTimeoutUs = 2'000'000;  // a bus that does not answer must not hold up the start
constexpr int kErrorInvalidHandle = 6;

// Per thread: a failing call here writes it on the calling thread, and last_error() reads it back
// on that same thread.
thread_local int t_last_error = 0;

// Present while StartServiceCtrlDispatcher runs.
struct Dispatcher {
  // Guards handler, context and accepted, which the service thread writes while the dispatch
  // thread reads them.
  std::mutex mutex;
  HandlerFunction handler = nullptr;
  void* context = nullptr;
  // Bit mask of kAccept* values as last reported; zero until the service reports one, and set back
  // to zero when it reports kStopped.
  std::uint32_t accepted = 0;
  StatusHandleImpl handle;
  // Set by SetServiceStatus and at the end of service_main, so the dispatch loop leaves poll and
  // rebuilds its descriptor set.
  sys::Event wake;
  std::atomic<bool> service_done{false};
  // Null when no system bus was reachable or after it was lost; then no power or shutdown controls
  // arrive.
  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> slots;

  explicit Dispatcher(sys::Event w) : wake(std::move(w)) {}
  // drop_bus nulls bus and empties slots, so this releases only what is still held and nothing is
  // freed twice.
  ~Dispatcher() {
    for (auto* s : slots) sd_bus_slot_unref(s);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  std::uint32_t accepted_now() {
    std::lock_guard lock(mutex);
    return accepted;
  }

  // Hands a control to the service's handler, as the service manager's thread does.
  void deliver(std::uint32_t control, std::uint32_t event_type) {
    // Copied under the lock and called without it: the handler may call SetServiceStatus, which
    // takes this same mutex.
    HandlerFunction h;
    void* ctx;
    {
      std::lock_guard lock(mutex);
      h = handler;
      ctx = context;
    }
    if (h) h(control, event_type, nullptr, ctx);
  }
};

// Non-null only while StartServiceCtrlDispatcher runs, pointing at the Dispatcher on its stack.
std::atomic<Dispatcher*> g_dispatcher{nullptr};

int on_prepare_for_sleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* d = static_cast<Dispatcher*>(userdata);
  int start = 0;
  // PrepareForSleep carries one boolean: true before sleeping, false after waking. A message that
  // cannot be read is ignored.
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  if (d->accepted_now() & kAcceptPowerEvent) {
    d->deliver(kControlPowerEvent, start ? kPbtSuspend : kPbtResumeAutomatic);
  }
  return 0;
}

int on_prepare_for_shutdown(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* d = static_cast<Dispatcher*>(userdata);
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  // Only the true form of PrepareForShutdown becomes a shutdown control; the false form is
  // dropped.
  if (start && (d->accepted_now() & kAcceptShutdown)) d->deliver(kControlShutdown, 0);
  return 0;
}

// Sleep and shutdown news from logind, when there is a system bus.
void connect_logind(Dispatcher& d) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    base::trace("QbxStart: no system bus (%d): no power events\n", -r);
    return;
  }
  sd_bus_set_method_call_timeout(bus, kBusCallTimeoutUs);
  d.bus = bus;
  for (auto [member, callback] : {std::pair{"PrepareForSleep", &on_prepare_for_sleep},
                                  std::pair{"PrepareForShutdown", &on_prepare_for_shutdown}}) {
    sd_bus_slot* slot = nullptr;
    // A failed match for one signal is logged and skipped so the other can still be watched; the
    // userdata is the Dispatcher, whose destructor closes the bus.
    r = sd_bus_match_signal(bus, &slot, kLogindService, kLogindPath, kLogindManager, member, callback, &d);
    if (r < 0) {
      base::trace("QbxStart: cannot watch logind's %s (%d)\n", member, -r);
      continue;
    }
    d.slots.push_back(slot);
  }
}

// Called when sd_bus_process fails; afterwards d.bus is null, so the loop stops polling the bus
// and power controls stop arriving.
void drop_bus(Dispatcher& d) {
  for (auto* s : d.slots) sd_bus_slot_unref(s);
  d.slots.clear();
  sd_bus_flush_close_unref(d.bus);
  d.bus = nullptr;
}

// Only kRunning sends READY=1 and only kStopPending sends STOPPING=1, so systemd sees readiness
// once the service reports running. Any other state shows as its number, e.g. 7 gives
// "STATUS=State 7".
std::string notify_text(const ServiceStatus& status) {
  switch (status.current_state) {
    case kStartPending: return "STATUS=Starting";
    case kRunning: return "READY=1\nSTATUS=Running";
    case kStopPending: return "STOPPING=1\nSTATUS=Stopping";
    case kStopped: return "STATUS=Stopped";
  }
  return "STATUS=State " + std::to_string(status.current_state);
}

// Turns sd-bus's absolute monotonic deadline in microseconds into a poll time-out in milliseconds,
// rounded up so poll never wakes early: a deadline 1500 µs ahead gives (1500+999)/1000 = 2 ms.
// Gives -1 with no bus or no deadline, 0 once it has passed, and never more than INT_MAX.
int poll_timeout_ms(sd_bus* bus) {
  std::uint64_t until = 0;
  if (!bus || sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= now_us) return 0;
  std::uint64_t ms = (until - now_us + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int last_error() { return t_last_error; }

bool StartServiceCtrlDispatcher(const char* /*service_name*/, ServiceMainFunction service_main, int argc,
                               char** argv) {
  // Without NOTIFY_SOCKET systemd did not start the program; the caller falls back to console mode
  // on this failure.
  const char* notify = ::getenv("NOTIFY_SOCKET");
  if (!notify || !*notify) {
    t_last_error = kErrorFailedServiceControllerConnect;
    return false;
  }
  auto wake = sys::Event::pollable();
  if (!wake) {
    t_last_error = wake.error().code;
    return false;
  }
  // Stop requests are read from a signal descriptor; every thread started from here on
  // inherits the blocked mask, so none of them takes SIGTERM's default action.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  sys::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals.valid()) {
    t_last_error = errno;
    return false;
  }

  Dispatcher d(std::move(wake).value());
  connect_logind(d);
  // Published before the service thread starts, so RegisterServiceCtrlHandlerEx called from
  // service_main finds it.
  g_dispatcher = &d;

  std::thread service([&] {
    service_main(argc, argv);
    d.service_done = true;
    d.wake.Set();
  });

  while (!d.service_done) {
    // A control not accepted yet stays pending: SIGTERM waits in the signal descriptor.
    std::uint32_t accepted = d.accepted_now();
    pollfd fds[3];
    int n = 0;
    fds[n++] = {d.wake.fd(), POLLIN, 0};
    int signal_at = -1, bus_at = -1;
    // Until stop is accepted the signal descriptor stays out of the set, so SIGTERM waits in it.
    if (accepted & kAcceptStop) {
      signal_at = n;
      fds[n++] = {signals.get(), POLLIN, 0};
    }
    // The bus is watched only when it exists and power or shutdown controls are accepted; POLLIN
    // is used when sd_bus_get_events fails.
    if (d.bus && (accepted & (kAcceptPowerEvent | kAcceptShutdown))) {
      int events = sd_bus_get_events(d.bus);
      bus_at = n;
      fds[n++] = {sd_bus_get_fd(d.bus), static_cast<short>(events < 0 ? POLLIN : events), 0};
    }
    // With the bus watched, sd-bus's own deadline bounds the wait so that its time-outs get
    // processed; otherwise poll waits until something is ready.
    int ready = ::poll(fds, static_cast<nfds_t>(n), bus_at >= 0 ? poll_timeout_ms(d.bus) : -1);
    if (ready < 0 && errno != EINTR) break;
    // Nothing ready and no bus: go round and rebuild the set. With a bus, a time-out still falls
    // through to sd_bus_process.
    if (ready <= 0 && bus_at < 0) continue;
    // Reset before acting, so a Set that comes during this round wakes the next poll.
    if (fds[0].revents) d.wake.Reset();
    if (signal_at >= 0 && fds[signal_at].revents) {
      signalfd_siginfo info;
      // Nonblocking descriptor: each full siginfo read delivers one stop, and the loop ends when a
      // read fails.
      while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        d.deliver(kControlStop, 0);
      }
    }
    if (bus_at >= 0) {
      int r;
      while ((r = sd_bus_process(d.bus, nullptr)) > 0) {
      }
      if (r < 0) {
        base::trace("QbxStart: system bus lost (%d)\n", -r);
        drop_bus(d);
      }
    }
  }
  // Reached also when poll failed; d must outlive service_main, which captures it by reference.
  service.join();
  g_dispatcher = nullptr;
  return true;
}

StatusHandle RegisterServiceCtrlHandlerEx(const char* /*service_name*/, HandlerFunction handler, void* context) {
  Dispatcher* d = g_dispatcher;
  if (!d) {
    t_last_error = kErrorFailedServiceControllerConnect;
    return nullptr;
  }
  std::lock_guard lock(d->mutex);
  d->handler = handler;
  d->context = context;
  return &d->handle;
}

bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  Dispatcher* d = g_dispatcher;
  if (!handle || !d || handle != &d->handle) {
    t_last_error = kErrorInvalidHandle;
    return false;
  }
  int r = sd_notify(0, notify_text(status).c_str());
  // sd_notify returns 0 when NOTIFY_SOCKET is not set, reported here as ENOTCONN.
  if (r <= 0) {
    t_last_error = r < 0 ? -r : ENOTCONN;
    return false;
  }
  {
    std::lock_guard lock(d->mutex);
    // A stopped service accepts nothing, so after kStopped SIGTERM is no longer taken from the
    // signal descriptor.
    d->accepted = status.current_state == kStopped ? 0 : status.controls_accepted;
  }
  d->wake.Set();
  return true;
}

}  // namespace qbx::startsvc::scm
