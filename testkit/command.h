#pragma once
// A command run from a test to its end: its exit code and its standard output.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qbx::testkit {

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;  // on top of this process's environment
  std::chrono::milliseconds limit = std::chrono::minutes(5);  // then it is killed
};

struct Ran {
  // The exit code, 128 + the signal's number when a signal ended it; -1 when it could not
  // start or did not end within the limit.
  int code = -1;
  std::string out;  // standard output; standard error goes to the test's own
};

// No shell: argv[0] is looked up in PATH when it holds no "/". Standard input is empty.
Ran run(const std::vector<std::string>& argv, const RunOptions& options = {});
// The command line through /bin/sh -c, for tests that need its redirections and pipes.
Ran run_shell(const std::string& command, const RunOptions& options = {});

// run_shell's exit code; what the command prints is dropped.
int run_command(const std::string& command_line);
// The standard output of a command that exits 0, else "".
std::string capture_output(const std::vector<std::string>& argv);

}  // namespace qbx::testkit
