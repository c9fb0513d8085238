#pragma once
// Network namespaces made by a test, with veth pairs and addresses of the test's own
// choosing; all removed again. Needs root.
#include <string>
#include <vector>

#include "testkit/command.h"

namespace qbx::testkit {

bool is_root();

class NetNs {
 public:
  explicit NetNs(const std::string& tag);  // name: qbx-<tag>-<pid>
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;
  const std::string& name() const { return name_; }
  // Runs a command inside the namespace; its exit code.
  int exec(const std::string& command_line) const;
  // Brings loopback up (127.0.0.1 then exists).
  void loopback_up() const;

 private:
  std::string name_;
};

// A veth pair with one end in each namespace (an empty namespace name keeps that end in
// the test's own), each end brought up with the given address ("10.9.0.1/24", or "" for none).
void veth_pair(const NetNs* a, const std::string& a_if, const std::string& a_addr,
               const NetNs* b, const std::string& b_if, const std::string& b_addr);

}  // namespace qbx::testkit
