/*
 * Gives each test a fresh folder made with mkdtemp under the TMPDIR the binary started with. It
 * saves a fixed set of environment variables and points them into that folder, then restores them
 * and deletes the folder after the test. Also provides helpers that run a program with its output
 * captured, read a descriptor until end of file or a deadline, and fork a function and reap it
 * with a time limit. Every wait is bounded, and a child that outlives its limit is killed and
 * reaped.
 */
#include "platform/sys/tests/sys_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sys/process.h"
#include "platform/sys/unique_fd.h"

namespace qbx::sys::testing {
namespace {

// TMPDIR as the test binary found it; the fixture moves TMPDIR into each test's folder.
const std::string& outer_temp() {
  // Computed once, on first use and before SetUp changes TMPDIR, so later tests do not nest their
  // folders inside an earlier test's folder. An empty TMPDIR counts as unset.
  static const std::string tmp = [] {
    const char* t = ::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
  }();
  return tmp;
}

}  // namespace

void SysTest::SetUp() {
  std::string pattern = outer_temp() + "/qbx-sys-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place in the string's buffer. On failure the assertion ends
  // SetUp, dir_ stays empty, and TearDown then removes nothing.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  // Each variable is saved before any is changed, including unset ones as nullopt, so TearDown can
  // restore every one to its exact prior state.
  for (const char* name : {"TMPDIR", "QBX_ATOMS", "QBX_ROOT", "QBX_WINDOWS_VERSION", "XDG_DATA_HOME", "HOME",
                           "XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY", "STATE_DIRECTORY", "QBX_DEBUG_LOG"}) {
    const char* v = ::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("TMPDIR", dir_.c_str(), 1);
  ::setenv("QBX_ATOMS", (dir_ + "/atoms").c_str(), 1);
  ::setenv("QBX_ROOT", (dir_ + "/root").c_str(), 1);
  ::setenv("QBX_DEBUG_LOG", (dir_ + "/debug.log").c_str(), 1);
  // The runtime folder's last fallbacks: the session's folder and the home, the test's own.
  ::setenv("HOME", (dir_ + "/home").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("RUNTIME_DIRECTORY");
  ::unsetenv("STATE_DIRECTORY");
}

void SysTest::TearDown() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing during teardown.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string read_all(int fd, int timeout_ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The remaining time is worked out again on each pass, so the total wait never exceeds
    // timeout_ms however many reads succeed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p {fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A result of 0 means the time ran out; any error other than EINTR also ends the read.
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file, meaning every writer has closed the pipe.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool read_byte(int fd, int timeout_ms) {
  struct pollfd p {fd, POLLIN, 0};
  int r;
  // Each retry after EINTR waits the full timeout_ms again.
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  char c;
  // Returns true only when poll reports the descriptor ready and exactly one byte is read.
  return r == 1 && ::read(fd, &c, 1) == 1;
}

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  return run(std::move(o));
}

RunResult run(SpawnOptions o) {
  RunResult result;
  int p[2];
  // If the pipe cannot be made, the result keeps exit_code -1 and empty output, and no failure is
  // reported.
  if (::pipe2(p, O_CLOEXEC) != 0) return result;
  UniqueFd read_end(p[0]), write_end(p[1]);
  // The child's standard output becomes the pipe's write end; its standard error stays the test's
  // own.
  o.inherit.push_back({1, write_end.get()});
  o.inherit.push_back({2, 2});
  auto proc = Process::spawn(o);
  if (!proc) {
    ADD_FAILURE() << proc.error().message;
    return result;
  }
  // The parent's copy of the write end must be closed, otherwise read_all would never see end of
  // file and would always wait out its full 10 s.
  write_end.reset();
  result.out = read_all(read_end.get(), 10000);
  // A child still running after reading is killed and reaped, and exit_code stays -1.
  if (proc->wait(10000) != WaitResult::Signaled) {
    proc->signal(SIGKILL);
    proc->wait(10000);
    ADD_FAILURE() << o.program << " did not end in time";
    return result;
  }
  result.exit_code = *proc->exit_code();
  return result;
}

RunResult qbxatom(const std::vector<std::string>& args) { return run(QBXATOM_PATH, args); }

pid_t fork_child(bool (*body)(void*), void* arg) {
  pid_t pid = ::fork();
  // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent. If fork
  // fails, -1 is returned to the caller.
  if (pid == 0) ::_exit(body(arg) ? 0 : 1);
  return pid;
}

int wait_child(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so the loop polls every 5 ms until the
    // deadline.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus the signal number, for example 137 for SIGKILL.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // -1 covers both a waitpid error and a time-out; after a time-out the child has been killed
      // and reaped.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qbx::sys::testing
