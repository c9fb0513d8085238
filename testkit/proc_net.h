#pragma once
// The sockets of a process as /proc/PID/net shows them (in the process's namespace).
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace qbx::testkit {

struct ProcSocket {
  std::uint32_t local_addr = 0;  // network order
  int local_port = 0;
  bool listening = false;
};

std::vector<ProcSocket> proc_sockets(pid_t pid, bool tcp);

}  // namespace qbx::testkit
