/*
 * Picks random ports that a bind shows free for TCP and UDP, and turns them into settings lines.
 * free_port binds each candidate on every address and closes the socket at once. pick draws
 * distinct candidates, and settings writes the chosen ports out.
 */
#include "testkit/server_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>

#include "platform/net/adapters.h"

namespace qbx::testkit {
namespace {

bool free_port(std::uint16_t port) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ServerPorts ServerPorts::pick() {
  // Seeded once per process; XOR with the pid keeps separate test processes on different
  // sequences.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> dist(20000, 59999);
  std::set<std::uint16_t> used;
  auto next = [&]() {
    for (;;) {
      auto p = static_cast<std::uint16_t>(dist(rng));
      // The used set keeps all 13 ports of one pick distinct. The loop draws again until a port is
      // both unused and free.
      if (!used.count(p) && free_port(p)) {
        used.insert(p);
        return p;
      }
    }
  };
  ServerPorts s;
  s.id = next();
  s.id_reply = next();
  s.name = next();
  s.name_reply = next();
  for (auto& t : s.tftp) t = next();
  s.stream = next();
  s.reg = next();
  s.reg_reply = next();
  s.console = next();
  s.gui = next();
  return s;
}

std::string ServerPorts::settings() const {
  std::ostringstream o;
  // Paired values share a line: id 21000 and name 21002 give "DC_RPORT=21000,21002".
  o << "DC_RPORT=" << id << "," << name << "\n"
    << "DC_APORT=" << id_reply << "," << name_reply << "\n"
    << "DC_FLPORT=" << tftp[0] << "," << tftp[1] << "," << tftp[2] << "," << tftp[3] << "\n"
    << "SSRV_PORT=" << stream << "\n"
    << "RSRV_DPORT=" << reg << "\n"
    << "RSRV_CPORT=" << reg_reply << "\n"
    << "CONS_PORT=" << console << "\n"
    << "GUI_PORT=" << gui << "\n";
  return o.str();
}

bool has_ethernet_ipv4() {
  auto adapters = net::adapter_list();
  auto rows = net::address_table();
  if (!adapters || !rows) return false;
  for (const auto& a : adapters.value()) {
    if (a.type != net::kAdapterTypeEthernet) continue;
    for (const auto& r : rows.value()) {
      // Adapters and addresses are joined by index. An address of 0 does not count, and failure of
      // either query gives false.
      if (r.index == a.index && r.addr != 0) return true;
    }
  }
  return false;
}

}  // namespace qbx::testkit
