#pragma once
// The sockets of a process's network namespace as /proc/PID/net shows them: every
// process's there, not only PID's (see socket_inodes).
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <vector>

namespace qbx::testkit {

struct ProcSocket {
  std::uint32_t local_addr = 0;  // network order
  int local_port = 0;
  bool listening = false;
  unsigned long inode = 0;
};

std::vector<ProcSocket> proc_sockets(pid_t pid, bool tcp);
// The inodes of the sockets the process holds open itself.
std::set<unsigned long> socket_inodes(pid_t pid);

}  // namespace qbx::testkit
