// QbxMedia: the UI host program. A 720 x 576 web view in a window "QuorvaleForm" of
// class "ThunderRT6FormDC"; it loads the UI engine from its folder, hands it the view,
// the window, the work folder and the hand-over pipe, shows the menu pages and carries
// page calls, key events and repaints between the engine and the page. It runs
// offscreen unless "/visible" is given and a display exists.
//   QbxMedia [Socket=N] Dir=FOLDER /visible|/invisible
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/production/host/host_args.h"
#include "outside/production/host/host_core.h"
#include "platform/base/debug_log.h"
#include "platform/base/paths.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int g_signal_pipe[2] = {-1, -1};

void OnTerm(int) {
  char c = 1;
  ssize_t ignored = ::write(g_signal_pipe[1], &c, 1);
  (void)ignored;
}

bool HasDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

void AddChromiumFlags(const std::string& flags) {
  const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string all = old && *old ? std::string(old) + " " + flags : flags;
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", all.c_str(), 1);
}

// The browser engine's sandbox stands on user namespaces; a child tries one, so that
// this process is left as it was.
bool UserNamespacesAllowed() {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) _exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  auto args = qbx::host::ParseHostArgs(arguments);
  std::string command_line;
  for (std::size_t i = 0; i < arguments.size(); ++i) command_line += (i ? " " : "") + arguments[i];
  qbx::base::debug_output("QbxMedia: pid " + std::to_string(::getpid()) + " command line: " + command_line);
  if (!args) {
    std::fprintf(stderr, "usage: QbxMedia [Socket=N] Dir=FOLDER /visible|/invisible\n");
    return kExitUsage;
  }
  // The hand-over pipe is the engine's alone; the browser's helper processes must not
  // inherit it.
  if (args->socket) ::fcntl(*args->socket, F_SETFD, FD_CLOEXEC);

  // The page is drawn in software: the box gets copies of it, not a screen's output.
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  if (!(args->visible && HasDisplay())) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    AddChromiumFlags("--disable-gpu");
  }
  // The pages come from the PC, but their scripts run beside the box's connection: keep
  // the sandbox wherever it can run. Chromium refuses it as root.
  if (::geteuid() == 0 || !UserNamespacesAllowed()) {
    qbx::base::debug_output("QbxMedia: browser engine without its sandbox");
    AddChromiumFlags("--no-sandbox");
  }

  auto program = qbx::base::program_path();
  auto folder = program ? qbx::base::folder_of(*program) : std::nullopt;
  if (!folder) return kExitFailed;

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return kExitFailed;
  struct sigaction term {};
  term.sa_handler = OnTerm;
  ::sigemptyset(&term.sa_mask);
  ::sigaction(SIGTERM, &term, nullptr);

  // An end request not yet taken by the event loop waits in the pipe.
  auto asked_to_end = [] {
    pollfd p{g_signal_pipe[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  };

  QApplication app(argc, argv);
  int code = kExitFailed;
  {
    qbx::host::HostCore core(*args, *folder);
    QSocketNotifier terms(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&terms, &QSocketNotifier::activated, [&] {
      char c;
      ssize_t ignored = ::read(g_signal_pipe[0], &c, 1);
      (void)ignored;
      core.Terminate();
    });
    if (core.Start(asked_to_end)) {
      code = app.exec();
    } else if (asked_to_end()) {
      code = 0;
    }
    // The engine is released: the browser engine's own slow tear-down is not waited
    // for, so the host ends at once, well within the broker's 3 s.
    qbx::base::debug_output("QbxMedia: exit " + std::to_string(code));
    std::fflush(nullptr);
    ::_exit(code);
  }
}
