#include "testkit/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "testkit/proc_net.h"
#include "testkit/temp_dir.h"

namespace qbx::testkit {
namespace {

sys::Process start(const ProgramFolder& folder, const std::string& name, const StartOptions& o,
                   const std::string& out_path, const std::string& err_path) {
  sys::SpawnOptions s;
  std::vector<std::string> command;
  if (!o.netns.empty()) command = {"/usr/sbin/ip", "netns", "exec", o.netns};
  command.insert(command.end(), o.run_under.begin(), o.run_under.end());
  command.push_back(folder.path(name).string());
  s.program = command.front();
  s.args.assign(command.begin() + 1, command.end());
  s.args.insert(s.args.end(), o.args.begin(), o.args.end());
  s.cwd = folder.work().string();
  s.env_set = folder.environment();
  s.env_set.insert(s.env_set.end(), o.env.begin(), o.env.end());
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  s.inherit = {{1, out}, {2, err}};
  if (o.stdin_fd >= 0) s.inherit.push_back({0, o.stdin_fd});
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
  if (process_.wait(static_cast<int>(timeout.count())) != sys::WaitResult::Signaled) return std::nullopt;
  return process_.exit_code();
}

bool RunningProgram::running() { return process_.wait(0) == sys::WaitResult::Timeout; }

void RunningProgram::kill(int signo) { process_.signal(signo); }

std::string RunningProgram::out() const { return read_file(out_path_); }
std::string RunningProgram::err() const { return read_file(err_path_); }

bool wait_for_port(pid_t pid, bool tcp, int port, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& s : proc_sockets(pid, tcp)) {
      if (s.local_port == port && (!tcp || s.listening)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

int socket_count(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

}  // namespace qbx::testkit
