#include "server/stream/sshtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/debug_log.h"
#include "platform/sys/atoms.h"
#include "server/core/settings.h"
#include "server/net/socklib.h"
#include "server/smdb/smdb.h"
#include "server/stream/box_locks.h"
#include "server/stream/services.h"
#include "server/stream/sms_exit.h"
#include "server/stream/sshtp_conn.h"
#include "server/stream/stream_limits.h"
#include "server/stream/stream_mark.h"
#include "server/core/exedir.h"

namespace zelsms {
namespace {

using qbx::base::trace;

constexpr int kHeaderWaitMs = 200;
constexpr int kGoneGraceMs = 250;  // a same-address connection's time to show it has closed
constexpr const char* kRestartAtom = "@SMS_RESTART";

// The free records and the live connections, each under its own lock.
std::mutex g_pool_mu;
sshtp_conn* g_pool = nullptr;
std::uint32_t g_allocated = 0;
std::mutex g_active_mu;
sshtp_conn* g_active = nullptr;

const sshtp_handler kDirect[kSshtpFirstDroppedType] = {
    nullptr, nullptr, _svc_open, _svc_close, svc_read, _svc_fast, nullptr, _svc_seek, _svc_echo, nullptr,
};
const sshtp_handler kTranscoded[kSshtpFirstDroppedType] = {
    nullptr, nullptr, _svc_open_tr, _svc_close_tr, _svc_read_tr, _svc_fast_tr, nullptr, _svc_seek_tr, _svc_echo, _svc_ctrl,
};

// The connection this thread serves (none on the listener's and other threads).
thread_local sshtp_conn* t_serving = nullptr;

// A box that vanishes is noticed (stream_limits.h); a failure leaves the defaults.
void watch_for_gone_box(int sock) {
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// True when the box has closed this connection: by the socket's TCP state (a FIN or RST
// seen), not only by a peek. A box that closes while a reply is in flight and reconnects
// at once may find its old socket busy in a send, so the RST is only taken in when the
// send lets go: such a connection gets a short grace to show that it is gone.
bool tcp_established(int sock) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  return info.tcpi_state == TCP_ESTABLISHED;
}

bool peer_gone(int sock) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoneGraceMs);
  for (;;) {
    pollfd p{sock, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    if (!tcp_established(sock)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void active_remove(sshtp_conn* c) {
  std::lock_guard<std::mutex> g(g_active_mu);
  for (sshtp_conn** p = &g_active; *p; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      c->next = nullptr;
      return;
    }
  }
}

void pool_put(sshtp_conn* c) {
  std::lock_guard<std::mutex> g(g_pool_mu);
  c->next = g_pool;
  g_pool = c;
}

sshtp_conn* pool_take() {
  std::lock_guard<std::mutex> g(g_pool_mu);
  sshtp_conn* c = g_pool;
  if (c) {
    g_pool = c->next;
  } else if (g_allocated < hdsconf.MAXN_MQBXS) {
    c = new (std::nothrow) sshtp_conn;
    if (c) ++g_allocated;
  }
  if (c) c->reset();
  return c;
}

void trace_msg(const sshtp_msg& m) {
  if (!qbx::base::trace_enabled()) return;
  switch (m.type()) {
    case SSHTP_OPEN: trace("content: open file len[%d]\n", m.be16(sshtp_off::kOpenNameLen)); break;
    case SSHTP_SEEK:
      trace("content: seek id[0x%x] offset[%ld] from whenre[%d]\n", m.be32(4),
            static_cast<long>(m.be32(sshtp_off::kSeekLow)), static_cast<int>(m.be32(sshtp_off::kSeekWhence)));
      break;
    case SSHTP_LIST:
      trace("content: list number[%u] whence[%u]\n", m.be32(sshtp_off::kListNumber), m.be32(sshtp_off::kListWhence));
      break;
    default: trace("content: type[%d]\n", m.type()); break;
  }
}

// A lost connection: the drop-off is recorded and the record goes back to the pool.
void cleanup(sshtp_conn* c) {
  // Where the stream stood, recorded while still listed: an end of the process on another
  // thread records the listed streams, so the drop-off is kept on one path or the other
  // while the stream below is taken down.
  record_mark(c);
  // Off the live list first: a box that reconnects at once is then no second connection,
  // and nobody reads the socket while it is closed.
  active_remove(c);
  if (c->sock >= 0) {
    sock_close(c->sock);
    c->sock = -1;
  }
  if (c->has_stream()) {
    std::int64_t drop = c->transcode ? tr_teardown_lost(c) : direct_position(c);
    sfclose(c->file);
    c->stream_id = -1;
    smdb_record(c->path, dropoff_at(c->size, drop));
  }
  c->awake.release();
  pool_put(c);
}

void* thread_sshtp_conn(void* arg) {
  auto* c = static_cast<sshtp_conn*>(arg);
  t_serving = c;
  sshtp_msg msg;
  std::size_t have = 0;
  // The restart atom is looked for only when the table changed since the last look.
  bool looked = false;
  std::uint32_t seen = 0;
  for (;;) {
    if (have == 0) {
      std::uint32_t now = qbx::sys::global_atom_generation();
      if (!looked || now != seen) {
        looked = true;
        seen = now;
        if (qbx::sys::global_find_atom(kRestartAtom) != 0) {
          delete_every_copy(kRestartAtom);
          sms_exit(0);
        }
      }
    }
    // A header split across segments keeps its first bytes; only a wait between
    // messages times out.
    int r = trecvn_keep(c->sock, msg.b, kSshtpHeaderSize, &have, kHeaderWaitMs);
    if (r == 0) continue;
    if (r < 0) break;
    have = 0;
    std::uint8_t type = msg.type();
    if (type >= kSshtpFirstDroppedType) continue;
    if (type != SSHTP_READ) trace_msg(msg);
    sshtp_handler h = c->transcode ? kTranscoded[type] : kDirect[type];
    if (h) h(c, &msg);
    mark_stream(c);
    if (c->sock < 0) break;  // a service gave the connection up
  }
  cleanup(c);
  t_serving = nullptr;
  return nullptr;
}

}  // namespace

void sshtp_conn::reset() {
  thread = ThreadRecord{};
  sock = -1;
  addr = 0;
  port = 0;
  stream_id = -1;
  sfclose(file);
  size = 0;
  path.clear();
  kind = kKindTranscoded;
  mpeg->clear();
  ra_held = false;
  ra_count = 0;
  ra_pos = 0;
  last_type = 0;
  transcode = false;
  session.state = TR_IDLE;
  session.cancel = false;
  session.file = true;
  session.kind = kKindVideo;
  session.duration = 0;
  awake = KeepAwake{};
  {
    std::lock_guard<std::mutex> g(mark.mu);
    mark.live = false;
  }
  next = nullptr;
}

int sshtp_reply(sshtp_conn* conn, sshtp_msg* msg) {
  std::string identity;
  sshtp_lockwait(conn->addr, identity);
  if (sendn(conn->sock, msg->b, static_cast<int>(kSshtpHeaderSize)) != 1) {
    trace("sshtp: lost connection @sock[%d]\n", conn->sock);
    return 0;
  }
  return 1;
}

int sshtp_reply_data(sshtp_conn* conn, sshtp_msg* msg, const void* data, std::size_t count) {
  std::string identity;
  sshtp_lockwait(conn->addr, identity);
  // One gathered send: the header and its data leave together.
  if (sendn2(conn->sock, msg->b, kSshtpHeaderSize, data, count) != 1) {
    trace("sshtp: lost connection @sock[%d]\n", conn->sock);
    return 0;
  }
  return 1;
}

void sshtp_record_live_streams() {
  // This thread's own stream as it stands now: a service that ends the process has
  // already ended or not yet opened it.
  if (t_serving) mark_stream(t_serving);
  std::lock_guard<std::mutex> g(g_active_mu);
  for (sshtp_conn* c = g_active; c; c = c->next) record_mark(c);
}

int sshtp(int argc, char** argv) {
  if (argc != 4) {
    trace("sshtp: wrong argv\n");
    return -1;
  }
  trace("sshtp: root[%.1024s]\n", argv[3]);
  auto port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
  std::uint32_t addr = 0;
  if (!resolve(argv[1], &addr)) {
    trace("can not resolve hostname: %s\n", argv[1]);
    return -1;
  }
  int listener = tcplisten(addr, port);
  if (listener == 0) {
    trace("vdstartsvc failed\n");
    return -1;
  }
  smdb_init(sms_statedir(), hdsconf.MAXN_SMDBENT);

  for (;;) {
    std::uint32_t peer = 0;
    std::uint16_t peer_port = 0;
    int sock = tcpaccept(listener, &peer, &peer_port);
    if (sock == 0) {
      trace("sshtp: accept error @ srv side: \n");
      return -1;
    }
    {
      std::unique_lock<std::mutex> g(g_active_mu);
      for (sshtp_conn* old = g_active; old; old = old->next) {
        if (old->addr == peer && !peer_gone(old->sock)) {
          // Where its stream was, recorded before its thread wakes and unlists itself;
          // the end below records every other box's.
          record_mark(old);
          ::shutdown(old->sock, SHUT_RDWR);
          g.unlock();
          qbx::base::debug_output("SMS::FATAL ERROR, INVALID CONNECTION!");
          sock_close(sock);
          sms_exit(0);
        }
      }
    }
    sshtp_conn* c = pool_take();
    if (!c) {
      trace("no more connections avail\n");
      sock_close(sock);
      continue;
    }
    watch_for_gone_box(sock);
    c->sock = sock;
    c->addr = peer;
    c->port = peer_port;
    {
      std::lock_guard<std::mutex> g(g_active_mu);
      c->next = g_active;
      g_active = c;
    }
    if (!th_create(c->thread, thread_sshtp_conn, c)) {
      active_remove(c);
      sock_close(c->sock);
      c->sock = -1;
      pool_put(c);
    }
  }
}

}  // namespace zelsms
