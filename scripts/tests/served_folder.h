#pragma once
// scripts/serve as a person starts it with sudo: root, with SUDO_USER naming a user of
// the test's own (a passwd line bind-mounted over /etc/passwd in a mount namespace of the
// script's own, so nothing of the machine changes), in a network namespace joined to a
// box's by a veth pair.
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/sys/process.h"
#include "testkit/netns.h"
#include "testkit/program_folder.h"

namespace qbx::scripts::testing {

class ServedFolder {
 public:
  // subnet: the first three numbers of the /24 of the PC (.1) and the box (.2).
  // connected false: the PC's namespace has loopback alone until connect().
  explicit ServedFolder(const std::string& subnet, bool connected = true);
  ~ServedFolder();  // stops the script as Ctrl-C would

  // Joins the PC to the box by a veth pair with their addresses; pc_addressed false: the
  // PC's end is up without one until address_pc().
  void connect(bool pc_addressed = true);
  void address_pc();
  // Gives the program folder this name; its old name stays, as a link to it.
  void rename_program_folder(const std::string& name);

  const testkit::ProgramFolder& folder() const { return folder_; }
  const testkit::NetNs& pc() const { return *pc_; }
  const testkit::NetNs& box() const { return *box_; }
  std::string pc_address() const { return subnet_ + ".1"; }
  uid_t uid() const { return uid_; }
  const std::filesystem::path& home() const { return home_; }

  void start();
  // The signal (SIGTERM: as Ctrl-C would), then the script's exit code (nullopt: it did
  // not end in time).
  std::optional<int> stop(int signo = SIGTERM);
  std::string err() const;
  std::string debug_log() const;

  // The running copy of an installed program (by its executable), 0 when none.
  pid_t pid_of(const std::string& program) const;
  // A zelsms other than not_this that listens on the streaming port; 0 on time-out.
  pid_t wait_for_zelsms(pid_t not_this, std::chrono::seconds limit) const;
  // Runs a command line as the test's user with an empty environment but for env.
  int run_as_user(const std::string& env, const std::string& command_line) const;

 private:
  testkit::ProgramFolder folder_;
  std::string subnet_;
  std::unique_ptr<testkit::NetNs> pc_, box_;
  bool connected_ = false;
  std::string pc_if_;
  std::string user_;
  uid_t uid_ = 0;
  std::filesystem::path home_, passwd_;
  std::optional<sys::Process> script_;
};

// A field of /proc/PID/status ("Uid", "CapAmb", ...), "" when the process is gone.
std::string status_field(pid_t pid, const std::string& name);
// A variable of /proc/PID/environ, "" when unset.
std::string environment_of(pid_t pid, const std::string& name);

}  // namespace qbx::scripts::testing
