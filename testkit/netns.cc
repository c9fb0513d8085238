/*
 * Wraps the ip command to create, use and remove network namespaces and to join them with veth
 * pairs. A NetNs owns one namespace for its lifetime, named by tag and process id so concurrent
 * test processes differ; veth_pair leaves an end in the caller's namespace when its NetNs pointer
 * is null.
 */
#include "testkit/netns.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace qbx::testkit {

bool is_root() { return ::geteuid() == 0; }

NetNs::NetNs(const std::string& tag) : name_("qbx-" + tag + "-" + std::to_string(::getpid())) {
  // Removes a leftover namespace of the same name first, so a reused process id does not make the
  // add fail.
  run_command("ip netns del " + name_ + " 2>/dev/null");
  if (run_command("ip netns add " + name_) != 0) throw std::runtime_error("ip netns add " + name_);
}

NetNs::~NetNs() { run_command("ip netns del " + name_ + " 2>/dev/null"); }

int NetNs::exec(const std::string& command_line) const {
  return run_command("ip netns exec " + name_ + " " + command_line);
}

void NetNs::loopback_up() const { exec("ip link set lo up"); }

void veth_pair(const NetNs* a, const std::string& a_if, const std::string& a_addr,
               const NetNs* b, const std::string& b_if, const std::string& b_addr) {
  auto in = [](const NetNs* ns) { return ns ? "ip -n " + ns->name() + " " : std::string("ip "); };
  // The pair is made in the caller's namespace; only this step throws, and the exit codes of the
  // later steps are ignored.
  if (run_command("ip link add " + a_if + " type veth peer name " + b_if) != 0) {
    throw std::runtime_error("ip link add " + a_if);
  }
  if (a) run_command("ip link set " + a_if + " netns " + a->name());
  if (b) run_command("ip link set " + b_if + " netns " + b->name());
  if (!a_addr.empty()) run_command(in(a) + "addr add " + a_addr + " brd + dev " + a_if);
  if (!b_addr.empty()) run_command(in(b) + "addr add " + b_addr + " brd + dev " + b_if);
  run_command(in(a) + "link set " + a_if + " up");
  run_command(in(b) + "link set " + b_if + " up");
}

}  // namespace qbx::testkit
