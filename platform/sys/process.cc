#include "platform/sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "platform/sys/folders.h"
#include "platform/sys/unique_fd.h"

extern char** environ;

namespace qbx::sys {
namespace {

constexpr int kMaxChildFd = 1024;  // highest descriptor number a child may be given

// What the child reports through the status pipe when it cannot start the program.
enum class Step : int { Dup = 1, DevNull, Chdir, Exec };
struct ChildFailure {
  int step;
  int error;
};

const char* step_name(int step) {
  switch (static_cast<Step>(step)) {
    case Step::Dup: return "hand over descriptors";
    case Step::DevNull: return "open /dev/null";
    case Step::Chdir: return "change folder";
    case Step::Exec: return "start";
  }
  return "start";
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Everything the child needs, made before fork: the child may only make
// async-signal-safe calls, so it must not allocate.
struct ChildPlan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* program = nullptr;
  const char* cwd = nullptr;
  std::vector<std::pair<int, int>> inherit;  // child <- parent
  std::vector<int> temp;                     // parent's copies moved above every child number
  std::vector<int> keep;                     // sorted; room for the status pipe
  int base = 3;                              // first number above every child number
  unsigned close_limit = 0;                  // fallback when close_range is missing
  bool named[3] = {false, false, false};
};

[[noreturn]] void child_fail(int status_fd, Step step, int error) {
  ChildFailure f{static_cast<int>(step), error};
  ssize_t n;
  do n = ::write(status_fd, &f, sizeof f);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

void close_from(int first, int last, unsigned limit) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  unsigned end = std::min(static_cast<unsigned>(last), limit);
  for (unsigned fd = static_cast<unsigned>(first); fd <= end; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(ChildPlan& plan, int status_write) {
  // Signal handlers and masks are the parent's business, not the program's.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
  int status_fd = ::fcntl(status_write, F_DUPFD_CLOEXEC, plan.base);
  if (status_fd < 0) child_fail(status_write, Step::Dup, errno);
  int null_fd = -1;
  if (!plan.named[0] || !plan.named[1] || !plan.named[2]) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) child_fail(status_fd, Step::DevNull, errno);
    null_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, plan.base);
    if (null_fd < 0) child_fail(status_fd, Step::Dup, errno);
    ::close(fd);
  }
  // First every chosen descriptor goes above all child numbers, so that handing one to
  // its number cannot overwrite another still to be handed over.
  for (std::size_t i = 0; i < plan.inherit.size(); ++i) {
    plan.temp[i] = ::fcntl(plan.inherit[i].second, F_DUPFD_CLOEXEC, plan.base);
    if (plan.temp[i] < 0) child_fail(status_fd, Step::Dup, errno);
  }
  for (std::size_t i = 0; i < plan.inherit.size(); ++i) {
    if (::dup2(plan.temp[i], plan.inherit[i].first) < 0) child_fail(status_fd, Step::Dup, errno);
  }
  for (int k = 0; k < 3; ++k) {
    if (!plan.named[k] && ::dup2(null_fd, k) < 0) child_fail(status_fd, Step::Dup, errno);
  }
  // Close everything else; the status pipe closes itself at exec.
  std::size_t n = plan.keep.size() - 1;
  std::size_t pos = n;
  while (pos > 0 && plan.keep[pos - 1] > status_fd) {
    plan.keep[pos] = plan.keep[pos - 1];
    --pos;
  }
  plan.keep[pos] = status_fd;
  int next = 0;
  for (int fd : plan.keep) {
    close_from(next, fd - 1, plan.close_limit);
    next = fd + 1;
  }
  close_from(next, INT32_MAX, plan.close_limit);

  if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(status_fd, Step::Chdir, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv.data(), plan.envp.data());
  child_fail(status_fd, Step::Exec, errno);
}

// Blocks every signal for a scope, so no handler of ours runs in the child.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

Result<Process> Process::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return Error{EINVAL, "no program"};
  ChildPlan plan;
  plan.program = options.program.c_str();
  plan.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  // Arguments and environment: the strings must live until after fork.
  std::vector<std::string> args;
  args.reserve(options.args.size() + 1);
  args.push_back(options.program);
  for (const auto& a : options.args) args.push_back(a);
  for (auto& a : args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  // A child meets this process's named objects only in the same runtime folder; a folder
  // made in place of one that was not private is known here alone.
  std::vector<std::pair<std::string, std::string>> settings;
  if (std::string runtime = replacement_runtime_folder(); !runtime.empty())
    settings.emplace_back("RUNTIME_DIRECTORY", runtime);
  settings.insert(settings.end(), options.env_set.begin(), options.env_set.end());
  for (const auto& setting : settings) {
    const std::string& key = setting.first;
    const std::string& value = setting.second;
    if (key.empty() || key.find('=') != std::string::npos) return Error{EINVAL, "bad environment name " + key};
    std::string entry = key + "=" + value;
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& s) {
      return s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=';
    });
    if (same != env.end()) *same = entry;
    else env.push_back(entry);
  }
  for (auto& e : env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  std::set<int> child_fds;
  for (const auto& [child, parent] : options.inherit) {
    if (child < 0 || child > kMaxChildFd) return Error{EINVAL, "bad child descriptor " + std::to_string(child)};
    if (!child_fds.insert(child).second) return Error{EINVAL, "child descriptor named twice"};
    if (parent < 0 || ::fcntl(parent, F_GETFD) < 0) return Error{EBADF, "bad descriptor " + std::to_string(parent)};
    if (child < 3) plan.named[child] = true;
  }
  plan.inherit = options.inherit;
  plan.temp.assign(plan.inherit.size(), -1);
  for (int k = 0; k < 3; ++k) child_fds.insert(k);
  plan.keep.assign(child_fds.begin(), child_fds.end());
  plan.keep.push_back(INT32_MAX);  // room for the status pipe
  plan.base = *child_fds.rbegin() + 1;
  struct rlimit rl {};
  plan.close_limit = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                         ? static_cast<unsigned>(std::min<rlim_t>(rl.rlim_cur, 1u << 20))
                         : 65536u;

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return errno_error("pipe");
  UniqueFd status_read(status_pipe[0]);
  UniqueFd status_write(status_pipe[1]);

  pid_t pid;
  {
    SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) run_child(plan, status_write.get());
  }
  if (pid < 0) return errno_error("fork");
  status_write.reset();

  UniqueFd pidfd(pidfd_open(pid));
  int pidfd_error = errno;

  ChildFailure failure{};
  ssize_t got;
  do got = ::read(status_read.get(), &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  bool started = got == 0;
  if (!started || !pidfd.valid()) {
    // A child that reported its failure ends by itself; any other must not run on unseen.
    if (got != static_cast<ssize_t>(sizeof failure)) ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure))
      return Error{failure.error, std::string(step_name(failure.step)) + " " + options.program + ": " +
                                      std::strerror(failure.error)};
    if (!pidfd.valid()) return Error{pidfd_error, "pidfd_open: " + std::string(std::strerror(pidfd_error))};
    return Error{EIO, "start " + options.program + ": lost the child's report"};
  }
  return Process(pid, pidfd.release());
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      end_signal_(std::exchange(other.end_signal_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    end_signal_ = std::exchange(other.end_signal_, std::nullopt);
  }
  return *this;
}

Process::~Process() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

WaitResult Process::wait(int timeout_ms) {
  if (exit_code_) return WaitResult::Signaled;
  if (pidfd_ < 0) return WaitResult::Failed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<long>(left.count(), 0));
    }
    struct pollfd p {pidfd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return WaitResult::Failed;
    if (r == 0) return WaitResult::Timeout;
    break;
  }
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return WaitResult::Failed;
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    exit_code_ = 128 + WTERMSIG(status);
    end_signal_ = WTERMSIG(status);
  }
  else return WaitResult::Failed;
  return WaitResult::Signaled;
}

bool Process::signal(int signo) {
  if (pidfd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_, signo, nullptr, 0) == 0;
}

}  // namespace qbx::sys
