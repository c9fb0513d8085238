#include "server/core/lifecycle.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstdio>

#include "platform/sys/atoms.h"

namespace zelsms {
namespace {

std::atomic<qbx::sys::Atom> g_marker{0};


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

void install_stop_signals() {
  // Blocked here, before any other thread exists, so every thread inherits the mask and
  // only the waiting thread below takes them: the marker's removal takes locks, which a
  // signal handler must not.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    sms_terminate(128 + signo);
  }).detach();
}

}  // namespace zelsms
