#include "testkit/command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/sys/process.h"
#include "platform/sys/unique_fd.h"

namespace qbx::testkit {
namespace {

using Clock = std::chrono::steady_clock;

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path && *path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // fails to start, as the command would
}

int left_ms(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Ran run(const std::vector<std::string>& argv, const RunOptions& options) {
  Ran ran;
  if (argv.empty()) return ran;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ran;
  sys::UniqueFd read_end(fds[0]), write_end(fds[1]);
  sys::SpawnOptions s;
  s.program = find_program(argv[0]);
  s.args.assign(argv.begin() + 1, argv.end());
  s.env_set = options.env;
  s.inherit = {{1, write_end.get()}, {2, 2}};
  auto process = sys::Process::spawn(s);
  write_end.reset();  // the child's copy alone keeps the pipe open: its end is the end of the output
  if (!process) return ran;

  // Read until the output ends, or until the command has ended and left nothing unread (a
  // process it left behind may keep the pipe open), or until the limit.
  const auto end = Clock::now() + options.limit;
  for (;;) {
    pollfd p[2] = {{read_end.get(), POLLIN, 0}, {process->pidfd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, left_ms(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p[0].revents == 0) break;  // ended, all read
    char buffer[4096];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(n));
  }
  if (process->wait(left_ms(end)) == sys::WaitResult::Signaled) {
    ran.code = process->exit_code().value_or(-1);
  } else {
    process->signal(SIGKILL);
    process->wait(5000);
  }
  return ran;
}

Ran run_shell(const std::string& command, const RunOptions& options) {
  return run({"/bin/sh", "-c", command}, options);
}

int run_command(const std::string& command_line) { return run_shell(command_line).code; }

std::string capture_output(const std::vector<std::string>& argv) {
  Ran ran = run(argv);
  return ran.code == 0 ? std::move(ran.out) : std::string();
}

}  // namespace qbx::testkit
