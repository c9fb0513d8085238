#pragma once
// QbxStart's entry: the service routine under systemd, or the console program when
// systemd did not start it; and the control handler.
#include <cstdint>
#include <optional>

#include "platform/sys/event.h"
#include "startsvc/service/service_control.h"

namespace qbx::startsvc {

constexpr char kServiceName[] = "QbxStart";

// The service's globals: its status as last reported, the handle to report it through,
// the terminate event and the mode.
struct ServiceGlobals {
  scm::ServiceStatus status;
  scm::StatusHandle status_handle = nullptr;
  std::optional<sys::Event> terminate;
  bool service_mode = true;
  bool visible = false;
};
ServiceGlobals& service_globals();

// The program: returns the process's exit code.
int qbxstart_main(int argc, char** argv);
void ServiceMain(int argc, char** argv);
std::uint32_t ServiceCtrlHandler(std::uint32_t control, std::uint32_t event_type, void* event_data, void* context);

}  // namespace qbx::startsvc
