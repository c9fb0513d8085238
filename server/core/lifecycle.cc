#include "server/core/lifecycle.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/sys/atoms.h"

namespace zelsms {
namespace {

std::atomic<qbx::sys::Atom> g_marker{0};

[[noreturn]] void end_by_signal(int signo) {
  server_marker_remove();
  std::fflush(stdout);
  std::fflush(stderr);
  // Ended by the signal itself, not by exit(128 + signo): only that is a clean stop to
  // the service manager.
  ::signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
  _exit(128 + signo);
}

}  // namespace

void server_marker_add() {
  qbx::sys::Atom a = qbx::sys::global_add_atom(kServerMarker);
  qbx::sys::Atom expected = 0;
  if (!g_marker.compare_exchange_strong(expected, a) && a != 0) {
    qbx::sys::global_delete_atom(a);  // added twice by mistake: keep one reference
  }
}

void server_marker_remove() {
  qbx::sys::Atom a = g_marker.exchange(0);
  if (a != 0) qbx::sys::global_delete_atom(a);
}

void sms_terminate(int code) {
  server_marker_remove();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

void install_stop_signals(void (*before_end)()) {
  // Blocked here, before any other thread exists, so every thread inherits the mask and
  // only the waiting thread below takes them: the marker's removal and before_end take
  // locks and write files, which a signal handler must not.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, before_end] {
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    if (before_end) before_end();
    end_by_signal(signo);
  }).detach();
}

}  // namespace zelsms
