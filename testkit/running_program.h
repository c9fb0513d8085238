#pragma once
// A program started from a ProgramFolder, its standard output and error kept in files.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/process.h"
#include "testkit/command.h"
#include "testkit/program_folder.h"

namespace qbx::testkit {

struct StartOptions {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // on top of the folder's settings
  std::string netns;     // run inside this network namespace (ip netns exec)
  std::vector<std::string> run_under;  // a command the program runs under (setpriv ... --)
  int stdin_fd = -1;     // -1: /dev/null
};

class RunningProgram {
 public:
  RunningProgram(const ProgramFolder& folder, const std::string& name, StartOptions options = {});
  ~RunningProgram();  // kills the program if it still runs

  pid_t pid() const { return process_.pid(); }
  // The exit code once the program ended within the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The signal that ended the program, once ended by one (not by an exit code).
  std::optional<int> end_signal() const { return process_.end_signal(); }
  bool running();
  void kill(int signo = 9);
  std::string out() const;
  std::string err() const;

 private:
  std::string out_path_, err_path_;  // before process_: it is started with them
  sys::Process process_;
};

// Runs the program with these arguments to its end: its exit code and standard output, code
// -1 when it did not end within the limit (it is then killed).
Ran run_to_end(const ProgramFolder& folder, const std::string& name, std::vector<std::string> args,
               std::chrono::milliseconds limit = std::chrono::minutes(2));

// Waits until the process holds a socket of its own bound to the port (TCP listening, or
// UDP), in the process's own network namespace. False on time-out.
bool wait_for_port(pid_t pid, bool tcp, int port, std::chrono::milliseconds timeout);
// Number of sockets the process has open.
int socket_count(pid_t pid);
// True once the process has a handler of its own for the signal.
bool catches_signal(pid_t pid, int signo);

}  // namespace qbx::testkit
