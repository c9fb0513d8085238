#include "server/core/lifecycle.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/sys/atoms.h"

namespace zelsms {
namespace {

std::atomic<qbx::sys::Atom> g_marker{0};

void on_stop_signal(int signo) {
  // The atom table is shared memory under a robust lock; removing one reference here is
  // the one thing the handler does before ending.
  server_marker_remove();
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

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace zelsms
