/*
 * Starts a program from a ProgramFolder as a child process and sends its standard output and error
 * to NAME.out and NAME.err in the folder's work directory. It also offers /proc probes that work
 * on any pid. The command is built and spawned by start() inside the member initialiser list, so
 * the two paths must already be set by then. wait_exit, running and the destructor all ask the
 * same sys::Process. out() and err() reread the files on every call, so they show whatever has
 * been written so far.
 */
#include "testkit/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "testkit/proc_net.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::testkit {
namespace {

sys::Process start(const ProgramFolder& folder, const std::string& name, const StartOptions& o,
                   const std::string& out_path, const std::string& err_path) {
  sys::SpawnOptions s;
  std::vector<std::string> command;
  // The command is prefix words followed by the program: with netns "t1" and run_under {"setpriv",
  // "--"}, the spawned program is /usr/sbin/ip with the arguments netns exec t1 setpriv -- PATH,
  // and then o.args.
  if (!o.netns.empty()) command = {"/usr/sbin/ip", "netns", "exec", o.netns};
  command.insert(command.end(), o.run_under.begin(), o.run_under.end());
  command.push_back(folder.path(name).string());
  s.program = command.front();
  s.args.assign(command.begin() + 1, command.end());
  s.args.insert(s.args.end(), o.args.begin(), o.args.end());
  s.cwd = folder.work().string();
  s.env_set = folder.environment();
  s.env_set.insert(s.env_set.end(), o.env.begin(), o.env.end());
  // O_TRUNC empties the files left by an earlier run of the same name in this folder.
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  s.inherit = {{1, out}, {2, err}};
  if (o.stdin_fd >= 0) s.inherit.push_back({0, o.stdin_fd});
  // The parent's copies are closed right after spawn and before the error check, so a failed start
  // does not leave them open.
  auto p = sys::Process::spawn(s);
  ::close(out);
  ::close(err);
  if (!p) throw std::runtime_error("cannot start " + name + ": " + p.error().message);
  return std::move(p).value();
}

}  // namespace

RunningProgram::RunningProgram(const ProgramFolder& folder, const std::string& name, StartOptions options)
    : out_path_((folder.work() / (name + ".out")).string()),
      err_path_((folder.work() / (name + ".err")).string()),
      process_(start(folder, name, options, out_path_, err_path_)) {}

RunningProgram::~RunningProgram() {
  if (running()) {
    process_.signal(SIGKILL);
    process_.wait(5000);
  }
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds timeout) {
  // Only a wait result of Signaled yields the exit code; a timeout or any other result gives
  // nullopt.
  if (process_.wait(static_cast<int>(timeout.count())) != sys::WaitResult::Signaled) return std::nullopt;
  return process_.exit_code();
}

// A zero-millisecond wait that times out means the process has not ended yet.
bool RunningProgram::running() { return process_.wait(0) == sys::WaitResult::Timeout; }

void RunningProgram::kill(int signo) { process_.signal(signo); }

std::string RunningProgram::out() const { return read_file(out_path_); }
std::string RunningProgram::err() const { return read_file(err_path_); }

Ran run_to_end(const ProgramFolder& folder, const std::string& name, std::vector<std::string> args,
               std::chrono::milliseconds limit) {
  StartOptions options;
  options.args = std::move(args);
  RunningProgram program(folder, name, std::move(options));
  // If the limit passes, the program still runs here and is killed by its destructor when it
  // leaves scope.
  const std::optional<int> code = program.wait_exit(limit);
  return {code.value_or(-1), program.out()};
}

bool wait_for_port(pid_t pid, bool tcp, int port, std::chrono::milliseconds timeout) {
  // /proc/PID/net lists the whole namespace: until "ip netns exec" has entered the test's
  // own, that is ours, where another copy of the servers may hold the port. Only a socket
  // the process holds itself counts.
  return wait_until(
      [&] {
        const auto sockets = proc_sockets(pid, tcp);
        const auto own = socket_inodes(pid);
        for (const auto& s : sockets) {
          // UDP sockets have no listening state, so for them a bound local port is enough. The
          // inode must also be one of the process's own descriptors.
          if (s.local_port == port && (!tcp || s.listening) && own.count(s.inode)) return true;
        }
        return false;
      },
      timeout);
}

int socket_count(pid_t pid) {
  int n = 0;
  std::error_code ec;
  // A process that is gone leaves ec set and the loop empty, so the count is 0. Links that cannot
  // be read are skipped.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

bool catches_signal(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // SigCgt is a hex mask with bit N-1 for signal N: SIGTERM (15) is bit 14, mask 0x4000. Only
    // the first SigCgt line is read, and a missing file gives false.
    const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
    return signo >= 1 && signo <= 64 && ((caught >> (signo - 1)) & 1);
  }
  return false;
}

}  // namespace qbx::testkit
