#pragma once
// The service control manager's side as systemd gives it: a service started by systemd
// (it hands us $NOTIFY_SOCKET) reports its states with sd_notify, is stopped by SIGTERM,
// and hears of sleep and shutdown from logind. The codes are Windows's.
#include <cstdint>

namespace qbx::startsvc::scm {

constexpr std::uint32_t kServiceWin32ShareProcess = 32;

// Service states.
constexpr std::uint32_t kStopped = 1;
constexpr std::uint32_t kStartPending = 2;
constexpr std::uint32_t kStopPending = 3;
constexpr std::uint32_t kRunning = 4;

// Controls and the bits that accept them.
constexpr std::uint32_t kControlStop = 1;
constexpr std::uint32_t kControlInterrogate = 4;
constexpr std::uint32_t kControlShutdown = 5;
constexpr std::uint32_t kControlPowerEvent = 13;
constexpr std::uint32_t kAcceptStop = 0x01;
constexpr std::uint32_t kAcceptShutdown = 0x04;
constexpr std::uint32_t kAcceptPowerEvent = 0x40;

// Power event types.
constexpr std::uint32_t kPbtQuerySuspend = 0;
constexpr std::uint32_t kPbtQuerySuspendFailed = 2;
constexpr std::uint32_t kPbtSuspend = 4;
constexpr std::uint32_t kPbtResumeCritical = 6;
constexpr std::uint32_t kPbtResumeSuspend = 7;
constexpr std::uint32_t kPbtBatteryLow = 9;
constexpr std::uint32_t kPbtPowerStatusChange = 10;
constexpr std::uint32_t kPbtOemEvent = 11;
constexpr std::uint32_t kPbtResumeAutomatic = 18;

// Handler results.
constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kErrorCallNotImplemented = 120;
// Why the dispatcher could not start: nobody started us as a service.
constexpr int kErrorFailedServiceControllerConnect = 1063;

struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32ShareProcess;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using HandlerFunction = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                          void* context);

// Opaque; null when registration failed.
struct StatusHandleImpl;
using StatusHandle = StatusHandleImpl*;

// Runs service_main on a thread of its own while this thread delivers controls to the
// registered handler; returns when service_main has returned. False at once, with
// last_error() set, when systemd did not start the program.
bool StartServiceCtrlDispatcher(const char* service_name, ServiceMainFunction service_main, int argc,
                               char** argv);
StatusHandle RegisterServiceCtrlHandlerEx(const char* service_name, HandlerFunction handler, void* context);
// Reports the status to systemd; false, with last_error() set, when that fails.
bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status);
int last_error();

}  // namespace qbx::startsvc::scm
