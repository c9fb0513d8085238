/*
 * Runs one box connection. Initialize either takes a socket from the hand-over pipe or starts a
 * listener thread; in both cases a new socket is placed in pending_socket_. The single I/O thread
 * moves it into socket_ at the top of its loop. Each turn of that thread sends a screen update
 * when both events are set, then either writes one queued command or peeks for a box message and
 * reads it. stop_ and the jthreads' stop tokens end every wait: Uninitialize sets them, shuts the
 * sockets down to wake blocked calls, joins the threads and only then closes.
 */
#include "uiengine/box/network_module.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "platform/base/byte_order.h"
#include "platform/base/debug_log.h"
#include "platform/browser/browser.h"
#include "platform/net/socket_handover.h"
#include "platform/sys/named_event.h"
#include "platform/sys/os_version.h"
#include "uiengine/box/client_message.h"
#include "uiengine/box/dongle_msg.h"
#include "uiengine/screen/screen_update_wire.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {

namespace dm = dongle_msg;
namespace su = screen_update;
using common::CUtilityTcp;

namespace {

// Milliseconds are split into seconds and microseconds, so 2500 gives {2, 500000}. A failure is
// only traced, and the socket keeps its previous time-out.
void SetTimeout(int sock, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (::setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    base::trace("CNetworkModule::Initialize==> Failure! setsockopt\n");
  }
}

void SetBuffer(int sock, int option, int bytes) {
  if (::setsockopt(sock, SOL_SOCKET, option, &bytes, sizeof bytes) != 0) {
    base::trace("CNetworkModule::ThreadNetworkModuleReceive==> Failure! setsockopt\n");
  }
}

void CloseSocket(int sock) {
  if (sock < 0) return;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

// The pid is written as 8 hex digits: pid 4660 gives the suffix "00001234".
std::string ConfigEventName() {
  char name[64];
  std::snprintf(name, sizeof name, "ZEL_MUTEX_CONFIGRECEIVED_%08x", static_cast<unsigned>(::getpid()));
  return name;
}

// Sized once; GetBuffer copies each captured frame into it before encoding.
CNetworkModule::CNetworkModule() : frame_copy_(kCaptureCapacity) {}

CNetworkModule::~CNetworkModule() { Uninitialize(); }

// stop_.Wait returns true when stop_ is set, so true here means the full pause elapsed.
bool CNetworkModule::Pause(int ms) { return !stop_.Wait(ms); }

// There is no pause on major version 6; elsewhere three guard pauses run, and any of them ends
// early on stop.
bool CNetworkModule::TurnPause() {
  if (sys::windows_major_version() == 6) return true;
  for (int i = 0; i < 3; ++i) {
    if (!Pause(kGuardPauseMs)) return false;
  }
  return true;
}

int CNetworkModule::Initialize(std::uint16_t port, sys::Event* new_frame, CCaptureBuffer* capture,
                               sys::Event* update_request, NetworkActions* main, int pipe) {
  // Calling Initialize again first joins the old threads and closes the old sockets.
  Uninitialize();
  encoder_.BuildTables();
  port_ = port;
  main_ = main;
  state_machine_ = main ? &main->StateMachine() : nullptr;
  values_.Reset();
  new_frame_ = new_frame;
  update_request_ = update_request;
  capture_ = capture;
  StartOsd();
  connected_.Reset();
  stop_.Reset();
  screen_ = common::ScreenFormat{nullptr, common::kScreenWidth, common::kScreenHeight, common::kScreenPixelFormat};
  command_queue_.Create();
  last_height_ = 0;
  timeouts_ = errors_ = 0;
  handover_ = pipe != 0;
  // The I/O thread starts before any socket exists and idles until pending_socket_ is set.
  io_thread_ = std::jthread([this](std::stop_token stop) { ThreadNetworkModuleReceive(stop); });
  if (pipe == 0) {
    listener_thread_ = std::jthread([this](std::stop_token stop) { ThreadNetworkModuleServer(stop); });
    return 1;
  }

  // The descriptor is ours once handed over: closed whether or not a record came.
  auto received = net::receive_socket(pipe, kHandoverReadMs);
  ::close(pipe);
  if (!received) {
    base::trace("CNetworkModule::Initialize==> Failure! hand-over record\n");
    return 0;
  }
  // From here the module owns the descriptor; CloseSocket or Uninitialize closes it.
  int sock = received->socket.release();
  SetTimeout(sock, SO_SNDTIMEO, kSendTimeoutMs);
  SetTimeout(sock, SO_RCVTIMEO, kReceiveTimeoutMs);
  if (CUtilityTcp::TcpAuthorize(sock, screen_, io_thread_.get_stop_token()) != 1) {
    base::trace("CNetworkModule::Initialize==> Failure! TcpAuthorize\n");
    CloseSocket(sock);
    return 0;
  }
  pending_socket_ = sock;
  // The I/O thread adopts it; the configuration query waits for that.
  connected_.Set();
  // On the hand-over path, the configuration exchange runs on the caller's thread.
  main_->ExchangeBoxConfig();
  return 1;
}

int CNetworkModule::Uninitialize() {
  // Wake every wait: the events, then the sockets' blocked calls.
  stop_.Set();
  connected_.Set();
  if (listener_thread_.joinable()) listener_thread_.request_stop();
  if (io_thread_.joinable()) io_thread_.request_stop();
  // shutdown wakes a blocked accept, read or write but leaves the descriptors valid. They are
  // closed only after both joins.
  for (std::atomic<int>* slot : {&listen_socket_, &socket_, &pending_socket_}) {
    int sock = slot->load();
    if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
  }
  if (listener_thread_.joinable()) listener_thread_.join();
  if (io_thread_.joinable()) io_thread_.join();
  osd_.Stop();
  for (std::atomic<int>* slot : {&listen_socket_, &socket_, &pending_socket_}) CloseSocket(slot->exchange(-1));
  connected_.Reset();
  command_queue_.Clear();
  port_ = 0;
  screen_ = common::ScreenFormat{};
  main_ = nullptr;
  state_machine_ = nullptr;
  handover_ = false;
  return 1;
}

void CNetworkModule::ThreadNetworkModuleServer(std::stop_token stop) {
  // If listening fails, the thread ends quietly; Initialize has already returned 1.
  int listener = CUtilityTcp::TcpListen(port_);
  if (listener < 0) return;
  listen_socket_ = listener;
  while (!stop.stop_requested()) {
    // accept() has no time-out; shutdown() of the listen socket wakes it.
    int sock = CUtilityTcp::TcpAccept(listener);
    if (stop.stop_requested()) {
      CloseSocket(sock);
      return;
    }
    if (sock < 0) {
      // A failed accept is retried after a pause unless the module is stopping.
      if (!Pause(kAcceptRetryMs)) return;
      continue;
    }
    SetTimeout(sock, SO_RCVTIMEO, kReceiveTimeoutMs);
    SetTimeout(sock, SO_SNDTIMEO, kSendTimeoutMs);
    if (CUtilityTcp::TcpAuthorize(sock, screen_, stop) != 1) {
      CloseSocket(sock);
      continue;
    }
    if (stop.stop_requested()) {
      CloseSocket(sock);
      return;
    }
    // The page and the state machine are reset before the socket is published to the I/O thread.
    main_->CallPageScriptViaHost("onKeyDownMenu", "32", "", "");
    // A box that comes back starts at the menu: no state, trick mode or playlist of the
    // one that left.
    main_->RestartStateMachine();
    // A socket not yet adopted is replaced and closed here; the I/O thread never used it.
    CloseSocket(pending_socket_.exchange(sock));
    connected_.Set();
    if (stop.stop_requested()) return;
    main_->ExchangeBoxConfig();
    // An empty capture buffer would hold back the first update, so new_frame_ is set for the new
    // box.
    if (capture_ && capture_->IsEmpty() && new_frame_) new_frame_->Set();
  }
}

void CNetworkModule::AdoptPendingSocket() {
  int next = pending_socket_.exchange(-1);
  if (next < 0) return;
  // The old connection is closed on the I/O thread itself, and the failure counters start afresh
  // for the new one.
  CloseSocket(socket_.exchange(next));
  SetBuffer(next, SO_SNDBUF, kSendBufferBytes);
  SetBuffer(next, SO_RCVBUF, kReceiveBufferBytes);
  timeouts_ = errors_ = 0;
  last_height_ = 0;
  connected_.Set();
}

void CNetworkModule::ConnectionLost(int sock) {
  // Only in hand-over mode is the host told that the connection is gone.
  if (handover_ && main_) main_->PostToHost(0, browser::WM_HOST_EVENT, 0, kHostLostConnection);
  connected_.Reset();
  // socket_ goes to -1 before the close, so the next turn idles instead of using a closed
  // descriptor.
  socket_ = -1;
  CloseSocket(sock);
}

void CNetworkModule::ThreadNetworkModuleSend(int sock, std::stop_token stop) {
  if (!connected_.IsSet() || stop.stop_requested()) return;
  if (!new_frame_ || !update_request_ || !capture_) return;
  // Both the frame event and the box's request must be set. Only update_request_ is reset, so a
  // request arriving during encoding waits for the next turn.
  if (!new_frame_->IsSet() || !update_request_->IsSet()) return;
  if (stop.stop_requested()) return;
  std::uint32_t length = 0;
  std::uint32_t kind = capture_->GetBuffer(frame_copy_.data(), &length, nullptr);
  screen_.frame = frame_copy_.data();
  update_request_->Reset();
  if (stop.stop_requested()) return;
  encoder_.Clear();
  if (encoder_.DrawRfbWin(std::span(frame_copy_.data(), length), kind, stop) < 0) return;
  auto message = encoder_.Message();
  if (message.empty()) return;
  // A failed write is only traced; the read side notices a dead connection.
  if (CUtilityTcp::WriteExact(sock, message.data(), static_cast<int>(message.size()), kUpdateWriteMs, stop) != 1) {
    base::trace("CNetworkModule::ThreadNetworkModuleSend==> Failure! WriteExact\n");
  }
}

void CNetworkModule::ThreadNetworkModuleReceive(std::stop_token stop) {
  while (!stop.stop_requested() && !stop_.IsSet()) {
    AdoptPendingSocket();
    int sock = socket_.load();
    if (sock >= 0) {
      ThreadNetworkModuleSend(sock, stop);
      BoxCommand command;
      // At most one command is sent per turn, after the update; a sent command skips this turn's
      // read.
      if (command_queue_.Pop(&command)) {
        if (stop.stop_requested() || stop_.IsSet()) return;
        if (state_machine_) state_machine_->RequestChangeState(command);
        if (SendCtrlMessage(sock, command, stop) < 0) base::trace("CNetworkModule::SendCtrlMessage==> Failure!\n");
        if (!TurnPause()) return;
        continue;
      }
    }
    // While the guard atom for this box exists, the thread neither reads nor sends updates.
    if (common::atom_exists(common::send_guard_atom(CUtilityTcp::BoxIdentity()))) {
      // Another writer holds the box; the read waits for it, without spinning.
      if (!Pause(kGuardPauseMs)) return;
      continue;
    }
    std::uint8_t type = 0;
    // 1 means a type byte is ready, 0 a quiet time-out, and anything else an error or no socket.
    int peek = sock >= 0 ? CUtilityTcp::TcpPeekTimed(sock, &type, 1, kPeekMs) : -1;
    if (peek == 1) {
      timeouts_ = errors_ = 0;
      ReadMessage(sock, type, stop);
      if (!TurnPause()) return;
    } else if (peek == 0) {
      errors_ = 0;
      // Only successive quiet peeks count: the connection is dropped at kMaxFailures + 1 in a row.
      if (++timeouts_ > kMaxFailures) ConnectionLost(sock);
    } else {
      if (sock < 0) {
        errors_ = 0;
        // No connection: idle, but take a handed-over or accepted one at once.
        for (int waited = 0; waited < kFailurePauseMs && pending_socket_.load() < 0; waited += kPeekMs) {
          if (!Pause(kPeekMs)) return;
        }
        continue;
      } else if (errors_ > kMaxFailures) {
        ConnectionLost(sock);
      } else {
        ++errors_;
      }
      if (!Pause(kFailurePauseMs)) return;
    }
  }
}

}  // namespace qbx::uiengine
