#pragma once
// A dbus-daemon of the test's own, listening on a socket in the test's folder, so that a
// test can stand in for the system bus. It ends with the object.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/process.h"

namespace qbx::testkit {

class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder);  // listens on folder/bus
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // The daemon runs and its socket is there.
  bool ready() const { return ready_; }
  // For DBUS_SYSTEM_BUS_ADDRESS and sd_bus_set_address.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::optional<sys::Process> daemon_;
  bool ready_ = false;
};

}  // namespace qbx::testkit
