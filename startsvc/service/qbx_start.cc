/*
 * Runs two threads around one process handler. The server thread listens on the UI port and hands
 * each accepted box to LaunchProcess. The process thread sleeps on the in-queue event, then polls
 * the table's host handles beside the handler's wake descriptor; when a host ends, it asks the
 * handler to drop it if still listed. Each thread reads only its own block, filled by Initialize
 * before the threads start. Release wakes both threads, shuts down the listener, joins them and
 * only then clears the blocks.
 */
#include "startsvc/service/qbx_start.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "startsvc/core/broker_tcp.h"
#include "startsvc/core/log.h"
#include "startsvc/limits.h"
#include "startsvc/service/accept_loop.h"

namespace qbx::startsvc {
namespace {

// What the socket layer reports of itself; there is no version to negotiate here.
constexpr int kSocketsVersion = 2;
constexpr int kSocketsHighVersion = 2;
constexpr char kSocketsDescription[] = "BSD sockets";
constexpr char kSocketsStatus[] = "Running";

}  // namespace

CQbxStart::CQbxStart() {
  LogMessage("CQbxStart::Enter\n");
  LogMessage("CQbxStart::CQbxStart==> Winsock version info: Version:%d wHighVersion:%d Description:%s SystemStatus:%s\n",
             kSocketsVersion, kSocketsHighVersion, kSocketsDescription, kSocketsStatus);
}

CQbxStart::~CQbxStart() {
  Release();
  m_oProcessHandler.Release();
}

int CQbxStart::Initialize(bool visible) {
  if (!m_oProcessHandler.Initialize()) {
    LogMessage("CQbxStart::Initialize==> Failure! m_oProcessHandler could not be initialized!\n");
    Release();
    return 0;
  }

  // Both stop events must exist before any thread starts; if either fails, the failure path runs
  // with no thread started.
  auto server_stop = sys::Event::pollable();
  auto process_stop = sys::Event::pollable();
  bool started = server_stop.ok() && process_stop.ok();
  if (started) {
    m_server.stop.emplace(std::move(server_stop).value());
    m_server.port = kUiPort;
    // Stays -1 until the server thread publishes its listener; Release reads and later exchanges
    // it atomically.
    m_server.listen_socket = -1;
    m_server.handler = &m_oProcessHandler;
    m_server.visible = visible;

    m_process.stop.emplace(std::move(process_stop).value());
    // A named event that cannot be created leaves its slot empty; ThreadProcess then logs its
    // parameter failure and returns.
    if (auto e = sys::NamedEvent::create(kEventProcessInQueue, true, false)) m_process.in_queue.emplace(std::move(e).value());
    if (auto e = sys::NamedEvent::create(kEventProcessArrayChanged, true, false)) {
      m_process.array_changed.emplace(std::move(e).value());
    }
    m_process.handler = &m_oProcessHandler;
    // std::thread reports a failed start by throwing; Release then joins whichever thread did
    // start.
    try {
      m_server.thread = std::thread(&CQbxStart::ThreadServer, &m_server);
      m_process.thread = std::thread(&CQbxStart::ThreadProcess, &m_process);
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    LogMessage("CQbxStart::Initialize==> Failure! CreateThread CQbxStart::ThreadServer\n");
    Release();
    return 0;
  }
  return 1;
}

int CQbxStart::Release() {
  // Wakes every wait either thread can be in: the stop events, both named events and the handler's
  // own signals.
  if (m_server.stop) m_server.stop->Set();
  if (m_process.stop) m_process.stop->Set();
  if (m_process.in_queue) m_process.in_queue->set();
  if (m_process.array_changed) m_process.array_changed->set();
  m_oProcessHandler.SignalProcessInQueue();
  m_oProcessHandler.SignalArrayChanged();
  // A blocked accept returns once its socket is shut down.
  int listening = m_server.listen_socket.load();
  if (listening >= 0) ::shutdown(listening, SHUT_RDWR);

  // The threads are joined before their blocks are cleared, because each reads its block until it
  // returns.
  if (m_server.thread.joinable()) m_server.thread.join();
  if (m_process.thread.joinable()) m_process.thread.join();

  m_server.stop.reset();
  // exchange leaves -1 behind, so the socket is closed at most once even if Release runs again.
  listening = m_server.listen_socket.exchange(-1);
  if (listening >= 0) {
    ::shutdown(listening, SHUT_RDWR);
    ::close(listening);
  }
  m_server.port = 0;
  m_server.handler = nullptr;
  m_server.visible = false;
  m_process.stop.reset();
  m_process.in_queue.reset();
  m_process.array_changed.reset();
  m_process.handler = nullptr;

  m_oProcessHandler.Release();
  return 1;
}

void CQbxStart::ThreadServer(ServerBlock* block) {
  int listening = CUtilityTcp::TcpListen(block->port);
  if (listening < 0) {
    LogMessage("CQbxStart::ThreadServer==> Failure! listening at Port %d\n", block->port);
    LogMessage("CQbxStart::ThreadServer==> Exited\n");
    return;
  }
  // Published before the loop so Release can shut it down.
  block->listen_socket = listening;
  LogMessage("CQbxStart::ThreadServer==> Listening at Port %d\n", block->port);

  accept_boxes(listening, *block->stop,
               [block](const std::string& peer_text, std::uint16_t peer_port, const std::string& identity, int sock) {
                 block->handler->LaunchProcess(peer_text, peer_port, identity, sock, block->visible);
               });
  LogMessage("CQbxStart::ThreadServer==> Exited\n");
}

void CQbxStart::ThreadProcess(ProcessBlock* block) {
  if (!block->stop || !block->in_queue || !block->array_changed) {
    LogMessage("CQbxStart::ThreadProcess==> Failure! Thread params!\n");
    return;
  }
  LogMessage("CQbxStart::ThreadProcess==> Launched\n");
  std::vector<HostHandle> handles;
  std::vector<pollfd> fds;
  while (!block->stop->IsSet()) {
    // Waits with no timeout; Release sets this event so a stopping thread wakes here too.
    block->in_queue->wait(sys::kInfinite);
    if (block->stop->IsSet()) break;
    block->handler->GetProcessHandles(handles);
    if (handles.empty()) {
      // Set with nothing in the table only for a moment; should it stay so, do not spin.
      if (block->in_queue->wait(0) == sys::WaitResult::Signaled) block->stop->Wait(kWatchRetryMs);
      continue;
    }

    fds.clear();
    // Each handle's process value goes to poll as a descriptor, with its readiness taken as the
    // host's exit; the handler's wake descriptor takes the last slot.
    for (const auto& h : handles) fds.push_back({h.process, POLLIN, 0});
    fds.push_back({block->handler->ArrayChangedWakeFd(), POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogMessage("CQbxStart::ThreadProcess==> Failure! WaitForMultipleObjects returned Unexpected value: %d\n", -1);
      block->stop->Wait(kWatchRetryMs);
      continue;
    }
    // A changed table makes the list stale: take the change first and look again.
    if (fds.back().revents) {
      block->handler->ConsumeArrayChangedWake();
      block->array_changed->reset();
      LogMessage("CQbxStart::ThreadProcess==> Signaled that Process list has changed : %d\n",
                 static_cast<int>(handles.size()));
      continue;
    }
    // Only the first ended host is handled per round; any other stays ready and is seen on a later
    // poll.
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (!fds[i].revents) continue;
      LogMessage("CQbxStart::ThreadProcess==> Detected Process #%d hProcess:%d has exited\n", static_cast<int>(i),
                 handles[i].process);
      // A host ended for its box's new connection has left the table already (its
      // killer holds the table until then); the table's change comes next.
      block->handler->KillIfListed(handles[i]);
      break;
    }
  }
  LogMessage("CQbxStart::ThreadProcess==> Exited\n");
}

}  // namespace qbx::startsvc
