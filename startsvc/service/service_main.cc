/*
 * Runs the QbxStart broker either as a service started by systemd or, when the dispatcher refuses,
 * as a console program. qbxstart_main logs the parameters and tries StartServiceCtrlDispatcher
 * with ServiceMain, and on failure clears service_mode and calls ServiceMain directly. ServiceMain
 * registers ServiceCtrlHandler, reports start-pending, initializes CQbxStart, creates the
 * terminate event and reports running with stop, shutdown and power controls accepted. It then
 * blocks until the handler sets that event or, in console mode, until a key or a signal arrives.
 * Every path then reports stop-pending, releases CQbxStart and reports stopped; all status writes
 * go through service_globals() under g_status_mutex.
 */
#include "startsvc/service/service_main.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/base/text.h"
#include "platform/sys/unique_fd.h"
#include "startsvc/core/log.h"
#include "startsvc/limits.h"
#include "startsvc/service/qbx_start.h"

namespace qbx::startsvc {
namespace {

// Serializes every read and write of the global status, the SetServiceStatus call included, since
// the control handler and ServiceMain run on different threads.
std::mutex g_status_mutex;

// The console's stop: the character that stopped it, if one did.
std::optional<char> g_stop_character;

// Records the state and reports it; in console mode there is nobody to report to.
bool update_status(std::uint32_t state, std::uint32_t check_point, std::uint32_t wait_hint) {
  // The state is recorded even in console mode; there the result is always false, and callers
  // treat false as failure only when service_mode is set.
  ServiceGlobals& g = service_globals();
  std::lock_guard lock(g_status_mutex);
  g.status.current_state = state;
  g.status.check_point = check_point;
  g.status.wait_hint = wait_hint;
  if (!g.service_mode) return false;
  return scm::SetServiceStatus(g.status_handle, g.status);
}

bool report_current_status() {
  ServiceGlobals& g = service_globals();
  std::lock_guard lock(g_status_mutex);
  // Reports the state as it stands, for controls that change nothing.
  if (!g.service_mode) return false;
  return scm::SetServiceStatus(g.status_handle, g.status);
}

void log_report_failure() { LogMessage("ServiceMain==> UpdateServiceStatus failed:Error %d\n", scm::last_error()); }

// Console mode: the first character typed stops the program. End of input is no
// character, and SIGINT or SIGTERM stop it as cleanly as a key would.
void wait_for_console_stop() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals were blocked in qbxstart_main before ServiceMain ran, so they wait in this
  // descriptor instead of ending the process.
  sys::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  bool input_open = true;
  for (;;) {
    // A negative descriptor makes poll skip that slot, so after end of input only the signal
    // descriptor is watched.
    pollfd fds[2] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0}, {signals.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A signal wins over input and leaves g_stop_character empty.
    if (fds[1].revents) return;
    if (fds[0].revents) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n == 1) {
        g_stop_character = c;
        return;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      input_open = false;  // end of input, or unreadable: only a signal can stop us now
    }
  }
}

// Joins argv[1..], each followed by a space, and sets visible when any argument equals /visible
// ignoring case: "a" and "/Visible" give "a /Visible " and visible true. The text is cut to
// kMaxParameters, but visible is judged on every argument.
std::string joined_parameters(int argc, char** argv, bool& visible) {
  std::string joined;
  visible = false;
  for (int i = 1; i < argc; ++i) {
    joined += argv[i];
    joined += ' ';
    if (base::ci_equal(argv[i], "/visible")) visible = true;
  }
  if (joined.size() > kMaxParameters) joined.resize(kMaxParameters);
  return joined;
}

// Guards ServiceGlobals::terminate between the control handler and ServiceMain.
std::mutex g_terminate_mutex;

}  // namespace

ServiceGlobals& service_globals() {
  static ServiceGlobals g;
  return g;
}

std::uint32_t ServiceCtrlHandler(std::uint32_t control, std::uint32_t event_type, void*, void*) {
  ServiceGlobals& g = service_globals();
  switch (control) {
    case scm::kControlShutdown:
      LogMessage("ServiceCtrlHandler:Received SERVICE_CONTROL_SHUTDOWN\n");
      // Shutdown logs its own line, then both lines of a stop, and acts exactly as a stop.
      [[fallthrough]];
    case scm::kControlStop:
      LogMessage("ServiceCtrlHandler:Received SERVICE_CONTROL_STOP\n");
      // Stop-pending is recorded before the event is set, so the state is already updated when
      // ServiceMain wakes.
      update_status(scm::kStopPending, 1, 5000);
      {
        // A stop may come while ServiceMain drops the event at its end.
        std::lock_guard lock(g_terminate_mutex);
        // terminate is empty before ServiceMain creates it and after it drops it; a stop then
        // changes only the status.
        if (g.terminate) g.terminate->Set();
      }
      return scm::kNoError;
    case scm::kControlPowerEvent: {
      LogMessage("ServiceCtrlHandler:Received SERVICE_CONTROL_POWEREVENT\n");
      const char* line = nullptr;
      switch (event_type) {
        case scm::kPbtQuerySuspend: line = "ServiceCtrlHandler:Received PBT_APMQUERYSUSPEND\n"; break;
        case scm::kPbtQuerySuspendFailed: line = "ServiceCtrlHandler:Received PBT_APMQUERYSUSPENDFAILED\n"; break;
        case scm::kPbtSuspend: line = "ServiceCtrlHandler:Received PBT_APMSUSPEND\n"; break;
        case scm::kPbtResumeCritical: line = "ServiceCtrlHandler:Received PBT_APMRESUMECRITICAL\n"; break;
        case scm::kPbtResumeSuspend: line = "ServiceCtrlHandler:Received PBT_APMRESUMESUSPEND\n"; break;
        case scm::kPbtBatteryLow: line = "ServiceCtrlHandler:Received PBT_APMBATTERYLOW\n"; break;
        case scm::kPbtPowerStatusChange: line = "ServiceCtrlHandler:Received PBT_APMPOWERSTATUSCHANGE\n"; break;
        case scm::kPbtOemEvent: line = "ServiceCtrlHandler:Received PBT_APMOEMEVENT\n"; break;
        case scm::kPbtResumeAutomatic: line = "ServiceCtrlHandler:Received PBT_APMRESUMEAUTOMATIC\n"; break;
      }
      if (line) {
        LogMessage("%s", line);
        report_current_status();
        return scm::kNoError;
      }
      // An unknown power type logs two lines and returns kErrorCallNotImplemented, like an unknown
      // control.
      LogMessage("ServiceCtrlHandler: unknown powerevent type\n");
      LogMessage("ServiceCtrlHandler:Received unknown service control\n");
      report_current_status();
      return scm::kErrorCallNotImplemented;
    }
    default:
      LogMessage("ServiceCtrlHandler:Received unknown service control\n");
      report_current_status();
      return scm::kErrorCallNotImplemented;
  }
}

void ServiceMain(int, char**) {
  ServiceGlobals& g = service_globals();
  LogMessage("ServiceMain==> Start\n");
  // Constructed before any step can fail, so the Release below runs on every path.
  CQbxStart oQbxStart;

  // Each early return leaves only this lambda and falls through to the stop sequence below.
  [&] {
    if (g.service_mode) {
      std::lock_guard lock(g_status_mutex);
      g.status = scm::ServiceStatus{};
      g.status_handle = scm::RegisterServiceCtrlHandlerEx(kServiceName, &ServiceCtrlHandler, nullptr);
      if (!g.status_handle) {
        LogMessage("ServiceMain==> RegisterServiceCtrlHandler failed:Error %d\n", scm::last_error());
        return;
      }
    }
    // In console mode update_status always returns false, so only a failure in service mode aborts
    // here.
    if (!update_status(scm::kStartPending, 1, 3000) && g.service_mode) {
      log_report_failure();
      return;
    }
    if (!oQbxStart.Initialize(g.visible)) {
      LogMessage("ServiceMain==> Failure! oQbxStart.Initialize\n");
      return;
    }
    auto terminate = sys::Event::pollable();
    if (!terminate) {
      LogMessage("ServiceMain==> hEventTerminate event could not be created. Error %d\n", terminate.error().code);
      return;
    }
    {
      std::lock_guard lock(g_terminate_mutex);
      g.terminate.emplace(std::move(terminate).value());
    }
    {
      std::lock_guard lock(g_status_mutex);
      // Set just before kRunning is reported, so the dispatcher delivers SIGTERM and logind events
      // only once the terminate event exists.
      g.status.controls_accepted = scm::kAcceptStop | scm::kAcceptShutdown | scm::kAcceptPowerEvent;
    }
    if (!update_status(scm::kRunning, 0, 0) && g.service_mode) {
      log_report_failure();
      return;
    }
    if (g.service_mode) {
      g.terminate->Wait(sys::kInfinite);
    } else {
      wait_for_console_stop();
    }
  }();

  // A status report that keeps failing must not keep the service from stopping.
  for (int attempt = 0; !update_status(scm::kStopPending, 2, 4000) && g.service_mode; ++attempt) {
    log_report_failure();
    if (attempt + 1 >= kStopReportAttempts) break;
  }
  // Released while terminate still exists; the event is dropped only afterwards, under the lock
  // the handler takes.
  oQbxStart.Release();
  {
    std::lock_guard lock(g_terminate_mutex);
    g.terminate.reset();
  }
  LogMessage("ServiceMain==> Finish\n");
  if (!update_status(scm::kStopped, 0, 0) && g.service_mode) log_report_failure();
}

int qbxstart_main(int argc, char** argv) {
  ServiceGlobals& g = service_globals();
  // Our sockets never raise SIGPIPE; standard error going away must not end us either.
  ::signal(SIGPIPE, SIG_IGN);
  std::string parameters = joined_parameters(argc, argv, g.visible);
  dbglog_init(program_log_path(), Disposition::CreateAlways);
  LogMessage("Main==> Start: Parameters:%s\n", parameters.c_str());

  // Set before the dispatcher starts, so ServiceMain on the service thread registers its handler;
  // cleared only when the dispatcher fails.
  g.service_mode = true;
  if (!scm::StartServiceCtrlDispatcher(kServiceName, &ServiceMain, argc, argv)) {
    g.service_mode = false;
    LogMessage("Main==> Running in console mode since StartServiceCtrlDispatcher failed\n");
    LogMessage("Main==> Note that to Stop Press any keyboard key\n");
    // Blocked before any thread starts, so the console wait alone receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ServiceMain(argc, argv);
  }
  LogMessage("Main==> Finish\n");
  dbglog_close();
  // The rest of a typed line; a lone line end (or a signal) leaves nothing to wait for.
  if (!g.service_mode && g_stop_character && *g_stop_character != '\n') {
    char c;
    // Reads one more byte, retrying only on EINTR; any other result ends the wait.
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

}  // namespace qbx::startsvc
