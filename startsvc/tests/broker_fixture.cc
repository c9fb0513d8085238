/*
 * Starts QbxStart in a private program folder and reads back what it logged. The constructor
 * decides whether a test can run at all. As root it gives each broker a network namespace of its
 * own. Otherwise it takes an exclusive flock on a shared lock file, kept until destruction, and
 * checks that the UI port can be bound, recording a skip reason when either fails. start() must
 * come before pid() or program(), which dereference the program it creates. log() and the wait
 * helpers reparse QbxStart.log on every call.
 */
#include "startsvc/tests/broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::startsvc::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPortLock[] = "/tmp/qbx-ui-port-5906.lock";
constexpr int kUiPort = 5906;

// Binds the UI port on any address and releases it at once; true only when bind succeeds. If
// socket fails, bind on -1 fails too, so the port counts as taken.
bool port_free() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kUiPort);
  bool free = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return free;
}

}  // namespace

// Copies the host program to QbxMedia, removing any earlier file first because copy_file refuses
// to overwrite.
Broker::Broker() {
  // The broker's tests need no browser: the host program is the stand-in.
  std::filesystem::remove(folder_.path("QbxMedia"));
  std::filesystem::copy_file(HOST_STANDIN_PATH, folder_.path("QbxMedia"));
  if (testkit::is_root()) {
    // Each root broker in this process gets a fresh namespace name: qs0, qs1, and so on. The early
    // return leaves lock_fd_ at -1, so no lock is taken.
    static int serial = 0;
    ns_ = std::make_unique<testkit::NetNs>("qs" + std::to_string(serial++));
    ns_->loopback_up();
    return;
  }
  // flock needs no write access; another user's file in /tmp is opened without O_CREAT,
  // which protected_regular would refuse.
  lock_fd_ = ::open(kPortLock, O_RDONLY | O_CLOEXEC);
  if (lock_fd_ < 0) lock_fd_ = ::open(kPortLock, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    skip_ = std::string("cannot open ") + kPortLock;
    return;
  }
  // Polls a non-blocking flock for up to 120 s. The lock lasts until lock_fd_ is closed in the
  // destructor, even when the port check below fails.
  const bool locked = testkit::wait_until([&] { return ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0; }, 120s);
  if (!locked) {
    skip_ = "another test held the UI port for too long";
  } else if (!port_free()) {
    skip_ = "TCP port 5906 is in use on this machine (run as root to test in a namespace of its own)";
  }
}

Broker::~Broker() {
  // The program object goes first, before the stdin pipe and the port lock are released.
  program_.reset();
  if (input_ >= 0) ::close(input_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

int Broker::in_broker_netns(const std::function<int()>& fn) const {
  if (!ns_) return fn();
  // setns moves only the calling thread, so fn runs on a fresh thread and the caller keeps its own
  // namespace. Sockets fn creates stay in the broker's namespace. Returns -1000 when the namespace
  // cannot be entered.
  return std::async(std::launch::async, [&] {
           int fd = ::open(("/run/netns/" + ns_->name()).c_str(), O_RDONLY | O_CLOEXEC);
           if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return -1000;
           ::close(fd);
           return fn();
         }).get();
}

void Broker::start(BrokerOptions options) {
  testkit::StartOptions o;
  o.args = options.args;
  o.env = options.env;
  if (ns_) o.netns = ns_->name();
  int pipe_fds[2] = {-1, -1};
  // When the pipe cannot be made, o.stdin_fd is left as StartOptions sets it and input_ stays -1,
  // so type() does nothing.
  if (options.stdin_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    o.stdin_fd = pipe_fds[0];
    input_ = pipe_fds[1];
  }
  program_ = std::make_unique<testkit::RunningProgram>(folder_, "QbxStart", o);
  // Closes the parent's copy of the read end, so that closing input_ is what gives the program end
  // of input.
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
}

void Broker::type(const std::string& keys) {
  if (input_ >= 0) {
    ssize_t n = ::write(input_, keys.data(), keys.size());
    (void)n;
  }
}

void Broker::close_input() {
  if (input_ >= 0) ::close(input_);
  // Marked closed so that type() and the destructor leave the descriptor alone.
  input_ = -1;
}

std::vector<std::string> Broker::log() const {
  std::vector<std::string> out;
  std::string text = testkit::read_file(folder_.path("QbxStart.log"));
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    // Each CR LF-ended line loses its first 18 characters, and lines shorter than that are
    // dropped. Text after the last CR LF is ignored. For example, 18 stamp characters followed by
    // "Main==> Finish\n\r\n" yield "Main==> Finish\n", which is why the patterns keep their "\n".
    if (end - start >= 18) out.push_back(text.substr(start + 18, end - start - 18));
    start = end + 2;
  }
  return out;
}

bool Broker::wait_log(const std::string& pattern, std::chrono::milliseconds timeout) const {
  return wait_count(pattern, 1, timeout);
}

bool Broker::wait_count(const std::string& pattern, int count, std::chrono::milliseconds timeout) const {
  // Rereads and reparses the whole log on each poll.
  return testkit::wait_until([&] { return count_matching(log(), pattern) >= count; }, timeout);
}

std::string Broker::debug_output() const { return testkit::read_file(folder_.debug_log()); }

// Greedy: each pattern is searched only after the message that matched the one before it. For
// messages {a, b, a} and patterns {a, a}, the result is empty. For patterns {b, b}, it reports the
// second b. regex_match needs the whole message to match.
std::string in_order(const std::vector<std::string>& messages, const std::vector<std::string>& patterns) {
  std::size_t at = 0;
  for (const auto& p : patterns) {
    std::regex re(p);
    while (at < messages.size() && !std::regex_match(messages[at], re)) ++at;
    if (at == messages.size()) return "not found in order: " + p;
    ++at;
  }
  return {};
}

int count_matching(const std::vector<std::string>& messages, const std::string& pattern) {
  std::regex re(pattern);
  int n = 0;
  for (const auto& m : messages) n += std::regex_match(m, re) ? 1 : 0;
  return n;
}

}  // namespace qbx::startsvc::testing
