/*
 * Reads a process's socket table and open descriptors from /proc; a test matches ProcSocket::inode
 * against socket_inodes to pick the process's own sockets out of its namespace's.
 */
#include "testkit/proc_net.h"

#include <filesystem>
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
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    ProcSocket p;
    p.local_addr = static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    p.local_port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    p.listening = state == "0A";
    p.inode = inode;
    out.push_back(p);
  }
  return out;
}

std::set<unsigned long> socket_inodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(e.path(), link_ec).string();
    if (link_ec || target.rfind("socket:[", 0) != 0) continue;
    // A link such as socket:[12345] leaves 12345], and stoul stops at the bracket.
    inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

}  // namespace qbx::testkit
