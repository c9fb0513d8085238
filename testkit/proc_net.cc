#include "testkit/proc_net.h"

#include <fstream>
#include <sstream>
#include <string>

namespace qbx::testkit {

std::vector<ProcSocket> proc_sockets(pid_t pid, bool tcp) {
  std::vector<ProcSocket> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + (tcp ? "tcp" : "udp"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state;
    s >> slot >> local >> remote >> state;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    ProcSocket p;
    p.local_addr = static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    p.local_port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    p.listening = state == "0A";
    out.push_back(p);
  }
  return out;
}

}  // namespace qbx::testkit
