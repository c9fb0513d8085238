/*
 * Runs a dbus-daemon child for the object's lifetime: the constructor spawns it and waits for its
 * socket, and the destructor stops it if it still runs.
 */
#include "testkit/private_bus.h"

#include <signal.h>

#include <chrono>

#include "testkit/wait.h"

namespace qbx::testkit {

PrivateBus::PrivateBus(const std::filesystem::path& folder) : address_("unix:path=" + (folder / "bus").string()) {
  sys::SpawnOptions o;
  o.program = "/usr/bin/dbus-daemon";
  o.args = {"--session", "--nofork", "--nopidfile", "--address=" + address_};
  o.inherit = {{2, 2}};
  auto p = sys::Process::spawn(o);
  if (!p) return;
  daemon_.emplace(std::move(p).value());
  const auto socket = folder / "bus";
  // Also stops waiting early if the daemon exits, so a failed start does not cost the full 5
  // seconds.
  wait_until([&] { return std::filesystem::exists(socket) || daemon_->wait(0) != sys::WaitResult::Timeout; },
             std::chrono::seconds(5));
  ready_ = std::filesystem::exists(socket);
}

PrivateBus::~PrivateBus() {
  if (daemon_ && daemon_->wait(0) == sys::WaitResult::Timeout) {
    daemon_->signal(SIGTERM);
    // Any result other than death by a signal within 5 seconds leads to SIGKILL.
    if (daemon_->wait(5000) != sys::WaitResult::Signaled) {
      daemon_->signal(SIGKILL);
      daemon_->wait(5000);
    }
  }
}

}  // namespace qbx::testkit
