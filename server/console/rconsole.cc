#include "server/console/rconsole.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/sys/process.h"
#include "server/core/exedir.h"
#include "server/core/lifecycle.h"
#include "server/core/settings.h"
#include "server/core/threads.h"
#include "server/net/socklib.h"

namespace zelsms {
namespace {

using qbx::base::trace;

constexpr const char* kConsoleProgram = "boxcon";
constexpr int kWatchPeriodMs = 1000;
// Every client costs a process: beyond this many at once a client is closed at once.
constexpr std::size_t kMaxConsoles = 64;
// The descriptor the console program finds its connection on.
constexpr int kChildSocket = 3;

struct ConsoleChild {
  qbx::sys::Process process;
  std::uint32_t addr;  // network order
  std::uint16_t port;
};

std::mutex g_children_mu;
std::list<ConsoleChild> g_children;  // newest first
ThreadRecord g_watcher;

std::size_t rcs_count() {
  std::lock_guard<std::mutex> g(g_children_mu);
  return g_children.size();
}

void rcs_add(qbx::sys::Process process, std::uint32_t addr, std::uint16_t port) {
  std::lock_guard<std::mutex> g(g_children_mu);
  g_children.push_front(ConsoleChild{std::move(process), addr, port});
}

// Removes the child whose process has the pid, reaping it; 1, or 0 when none has it.
int rcs_del(pid_t pid) {
  std::list<ConsoleChild> gone;
  {
    std::lock_guard<std::mutex> g(g_children_mu);
    auto it = g_children.begin();
    while (it != g_children.end() && it->process.pid() != pid) ++it;
    if (it == g_children.end()) {
      trace("rcs_del: lost rcs[0x%8.8X]\n", static_cast<unsigned>(pid));
      return 0;
    }
    gone.splice(gone.begin(), g_children, it);
  }
  ConsoleChild& child = gone.front();
  child.process.wait(0);
  int code = child.process.exit_code().value_or(-1);
  trace("R-Console for %s:%d Terminated %s[%d]\n", addr_text(child.addr).c_str(), child.port,
        code != 0 ? "Error" : "OK", code);
  return 1;
}

// Watches every console program at once (poll has no 64-handle limit).
void* waitforsunprocs(void*) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    {
      std::lock_guard<std::mutex> g(g_children_mu);
      for (const auto& c : g_children) {
        fds.push_back(pollfd{c.process.pidfd(), POLLIN, 0});
        pids.push_back(c.process.pid());
      }
    }
    if (fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPeriodMs));
      continue;
    }
    int r = ::poll(fds.data(), fds.size(), kWatchPeriodMs);
    if (r < 0) {
      trace("waitforsunprocs: wait failed: err[%d]\n", errno);
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) rcs_del(pids[i]);
    }
  }
  return nullptr;
}

}  // namespace

void* rconsole_main(void*) {
  if (!th_create(g_watcher, waitforsunprocs, nullptr)) {
    trace("rconsole_main:th_create::failed\n");
    sms_terminate(-1);
  }
  int listener = tcplisten(hdsconf.CONS_IP, hdsconf.CONS_PORT);
  if (listener == 0) {
    trace("thread_rconsole: init r-console failed\n");
    return nullptr;
  }
  const std::string& folder = sms_exedir();
  for (;;) {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    int sock = tcpaccept(listener, &addr, &port);
    if (sock == 0) continue;
    if (rcs_count() >= kMaxConsoles) {
      trace("rconsole_main: too many consoles, refused ip[%s]\n", addr_text(addr).c_str());
      sock_close(sock);
      continue;
    }
    // An argument list, not a command string: a folder with blanks works and nothing
    // but the console program can run. The child gets this socket and nothing else.
    qbx::sys::SpawnOptions o;
    o.program = folder + kConsoleProgram;
    o.args = {addr_text(addr), std::to_string(port), std::to_string(kChildSocket)};
    o.cwd = folder;
    o.inherit = {{kChildSocket, sock}};
    auto child = qbx::sys::Process::spawn(o);
    if (!child) {
      trace("rconsole_main: ForkProc failed for ip[%s]\n", addr_text(addr).c_str());
      sock_close(sock);
      continue;
    }
    rcs_add(std::move(child).value(), addr, port);
    sock_close(sock);
    trace("rconsole_main: accepted client: %s:%d\n", addr_text(addr).c_str(), port);
  }
}

}  // namespace zelsms
