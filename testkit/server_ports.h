#pragma once
// Ports for a zelsms under test, free when chosen, so that tests can run side by side
// in one network namespace; and the settings.dat lines that put them in force.
#include <cstdint>
#include <string>

namespace qbx::testkit {

struct ServerPorts {
  std::uint16_t id = 0, id_reply = 0, name = 0, name_reply = 0;  // DC_RPORT / DC_APORT pairs
  std::uint16_t tftp[4] = {};
  std::uint16_t stream = 0, reg = 0, reg_reply = 0, console = 0, gui = 0;

  // Picks ports that are free for TCP and UDP on every address.
  static ServerPorts pick();
  std::string settings() const;
};

// True when this machine has an Ethernet adapter with an IPv4 address (zelsms serves
// nothing without one).
bool has_ethernet_ipv4();

}  // namespace qbx::testkit
