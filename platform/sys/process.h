#pragma once
// Child processes. Nothing is inherited but the descriptors named in inherit.
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/sys/wait_result.h"

namespace qbx::sys {

struct SpawnOptions {
  std::string program;                // path of the executable (no PATH search)
  std::vector<std::string> args;      // argv[1..]; argv[0] is program
  std::string cwd;                    // empty: the parent's
  // child descriptor <- parent descriptor (0, 1, 2 included). A descriptor not named
  // here is closed in the child; an unnamed 0, 1 or 2 becomes /dev/null.
  std::vector<std::pair<int, int>> inherit;
  // Added to the parent's environment, after RUNTIME_DIRECTORY when this process had to
  // replace its runtime folder (replacement_runtime_folder).
  std::vector<std::pair<std::string, std::string>> env_set;
};

class Process {
 public:
  static Result<Process> spawn(const SpawnOptions& options);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();  // never kills; reaps nothing unless waited for

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  // Signaled once the process has ended (it is then reaped and exit_code() is set).
  WaitResult wait(int timeout_ms);
  // Exit status once ended: the exit code, or 128 + signal number.
  std::optional<int> exit_code() const { return exit_code_; }
  // The signal that ended the process, once ended by one.
  std::optional<int> end_signal() const { return end_signal_; }
  bool signal(int signo);

 private:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
  std::optional<int> end_signal_;
};

}  // namespace qbx::sys
