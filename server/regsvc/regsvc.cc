/*
 * Runs the registration, ID and name-image services over UDP. serve() polls every socket plus a
 * wake eventfd, sends registration sockets to svc_sreg and ID sockets to serve_id. serve_id
 * answers at once when no probe is needed; otherwise it queues the request in ProbeQueue for one
 * prober thread, which is started on first need. probe_loop takes queued requests one at a time,
 * ages given neighbour entries, and sleeps on probe_cv_. probes_ and entry_made_ are shared under
 * probe_mu_. stop() sets stopping_, notifies the prober and writes the eventfd, and the destructor
 * joins the prober before closing sockets.
 */
#include "server/regsvc/regsvc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/base/mac_text.h"
#include "server/core/lifecycle.h"
#include "server/nameimage/name_image.h"
#include "server/net/assign.h"
#include "server/net/ipmac_table.h"
#include "server/net/socklib.h"
#include "server/regsvc/bootp_record.h"
#include "server/regsvc/ip2mac.h"
#include "server/regsvc/name_record.h"
#include "server/regsvc/reg_record.h"
#include "server/regsvc/regsvc_limits.h"
#include "server/stream/box_locks.h"
#include "server/stream/sms_exit.h"

namespace zelsms {
namespace {

using qbx::base::trace;
using regsvc_limits::kRecvTimeoutMs;

// Any DC_IP other than the two special values kDcIpAuto and kDcIpDhcp is an address the settings
// fix.
bool dc_ip_fixed(std::uint32_t dc_ip) { return dc_ip != kDcIpAuto && dc_ip != kDcIpDhcp; }

// The answer port paired with the receiving socket's port; position 0 when it is not listed.
std::uint16_t answer_port(const HdsConf& conf, std::uint16_t local_port) {
  // The list ends at its first zero or at kPortListSize. For example, dcrpt {A, B, 0, …} with
  // local port B answers at DC_APORT[1].
  for (int i = 0; i < kPortListSize && conf.dcrpt[i] != 0; ++i) {
    if (conf.dcrpt[i] == local_port) return conf.DC_APORT[i];
  }
  return conf.DC_APORT[0];
}

// Sized by the receiving port's kind of request; returns nothing when tudprecv does not report
// success or the bytes do not parse.
std::optional<IdRequest> receive_id(int sock) {
  IdRequest r;
  r.port = sock_local_port(sock);
  r.size = bootp::request_size(r.port);
  std::uint16_t src_port = 0;
  if (tudprecv(sock, r.bytes.data(), static_cast<int>(r.size), &r.src, &src_port, kRecvTimeoutMs) != 1) {
    return std::nullopt;
  }
  auto req = bootp::parse_request(std::span<const std::uint8_t>(r.bytes.data(), r.size), r.size);
  if (!req) {
    trace("svc_tarnid: not an ID request from %s\n", addr_text(r.src).c_str());
    return std::nullopt;
  }
  r.request = *req;
  r.local = sock_local_addr(sock);
  return r;
}

// True when an address was given (and a neighbour entry made for it).
bool answer_id(const IdRequest& r, const RegsvcContext& ctx) {
  const HdsConf& conf = *ctx.conf;
  // A fixed DC_IP is the administrator's: every box gets it.
  bool fixed = dc_ip_fixed(conf.DC_IP);
  // With a fixed DC_IP the box's ciaddr is ignored and check_ip is told the address comes from the
  // settings.
  std::uint32_t requested = fixed ? conf.DC_IP : r.request.ciaddr;
  std::uint32_t chosen = check_ip(requested, r.local, r.request.mac.data(),
                                  fixed ? IpOrigin::kSettings : IpOrigin::kBox, *ctx.table);
  // check_ip gives 0 when no address can be given; the box then gets no reply.
  if (chosen == 0) {
    trace("svc_tarnid: no address for the box at %s\n", addr_text(r.src).c_str());
    return false;
  }
  std::span<const std::uint8_t> request(r.bytes.data(), r.size);
  auto reply = bootp::build_reply(request, chosen, r.local, conf.DC_FLIMG);
  // A failed send still returns true: the address was chosen all the same.
  if (!udpsendto(reply.data(), static_cast<int>(reply.size()), chosen, answer_port(conf, r.port))) {
    trace("svc_tarnid: reply to %s not sent\n", addr_text(chosen).c_str());
  }
  return true;
}

// True when the answer needs no probe of the network: the settings fix the address, or
// the box asks for any address and already holds one.
bool answerable_at_once(const IdRequest& r, const RegsvcContext& ctx) {
  if (dc_ip_fixed(ctx.conf->DC_IP)) return true;
  const std::uint32_t asked = r.request.ciaddr;
  // A ciaddr of 0 or all ones asks for any address; held_address then decides, and a box already
  // holding one needs no probe.
  return (asked == 0 || asked == 0xFFFFFFFFu) && held_address(r.local, r.request.mac.data(), *ctx.table) != 0;
}

}  // namespace

void svc_sreg(int sock, const RegsvcContext& ctx) {
  const HdsConf& conf = *ctx.conf;
  std::array<std::uint8_t, reg::kSize> buf{};
  std::uint32_t src = 0;
  std::uint16_t src_port = 0;
  if (tudprecv(sock, buf.data(), static_cast<int>(buf.size()), &src, &src_port, kRecvTimeoutMs) != 1) return;
  auto req = reg::parse_request(buf);
  if (!req) {
    trace("svc_sreg: not a registration from %s\n", addr_text(src).c_str());
    return;
  }
  trace("svc_sreg: box %s claims %s\n", addr_text(src).c_str(), addr_text(req->claimed).c_str());

  std::uint32_t local = sock_local_addr(sock);
  reg::Reply r;
  r.src_addr = src;
  r.src_port = src_port;
  // A zero GUI_IP, SSRV_IP or CONS_IP setting means the address the request arrived on.
  r.ui_addr = conf.GUI_IP != 0 ? conf.GUI_IP : local;
  r.ui_port = conf.GUI_PORT;
  r.stream_addr = conf.SSRV_IP != 0 ? conf.SSRV_IP : local;
  r.stream_port = conf.SSRV_PORT;
  r.console = conf.CONS;
  r.cons_addr = conf.CONS_IP != 0 ? conf.CONS_IP : local;
  r.cons_port = conf.CONS_PORT;
  IP2MAC(addr_text(r.ui_addr).c_str(), r.mac.data());

  auto reply = reg::build_reply(r);
  // The reply goes to the source address but at RSRV_CPORT; the source port travels only inside
  // the reply.
  if (!udpsendto(reply.data(), static_cast<int>(reply.size()), src, conf.RSRV_CPORT)) {
    trace("svc_sreg: reply to %s not sent\n", addr_text(src).c_str());
    return;
  }
  // The source is paired with the box's MAC only after the reply was sent; a MAC handed back by
  // ipmac_set has its box atoms forgotten.
  if (auto left = ipmac_set(src, req->mac.data())) box_atoms_forget(qbx::base::mac_to_identity(left->data()));
}

// Probes, if any, run here on the caller's thread; RegService::serve_id hands them to the prober
// instead.
void svc_tarnid(int sock, const RegsvcContext& ctx) {
  std::uint16_t port = sock_local_port(sock);
  if (nameimg::is_name_port(port)) {
    svc_computer_name(sock, ctx);
    return;
  }
  if (auto r = receive_id(sock)) answer_id(*r, ctx);
}

void svc_computer_name(int sock, const RegsvcContext& ctx) {
  std::array<std::uint8_t, nameimg::kRequestSize> buf{};
  std::uint32_t src = 0;
  std::uint16_t src_port = 0;
  if (tudprecv(sock, buf.data(), static_cast<int>(buf.size()), &src, &src_port, kRecvTimeoutMs) != 1) return;
  auto req = nameimg::parse_request(buf);
  if (!req) return;
  trace("svc_computer_name: type %u magic %08X from %s\n", req->type, req->magic, addr_text(src).c_str());
  // The sizes come from the network: the picture is drawn only within the renderer's
  // limits and sent only when it fits in one datagram.
  if (!nameimg::answerable(*req)) {
    trace("svc_computer_name: %ux%u, %u bytes refused\n", req->width, req->height, req->size);
    return;
  }
  auto image = render_name_image(ctx.folder, static_cast<int>(req->width), static_cast<int>(req->height),
                                 nameimg::bgr_of(req->foreground), nameimg::bgr_of(req->background), req->size);
  auto reply = nameimg::build_reply(*req, src, src_port, image);
  // Answered at the port paired with the receiving one, as for ID requests.
  if (!udpsendto(reply.data(), static_cast<int>(reply.size()), src, answer_port(*ctx.conf, sock_local_port(sock)))) {
    trace("svc_computer_name: reply to %s not sent\n", addr_text(src).c_str());
  }
}

bool RegService::add(std::uint32_t addr, std::uint16_t port, bool registration, Group& group) {
  // udpsock reports failure as 0.
  int fd = udpsock(addr, port);
  if (fd == 0) {
    trace("Regsvc: udpsock(%s, %u) failed\n", addr_text(addr).c_str(), port);
    return false;
  }
  // The group keeps indices into sockets_, so serve() can test readiness by position in its poll
  // array.
  int index = static_cast<int>(sockets_.size());
  sockets_.push_back({fd, registration});
  if (registration) {
    group.registration = index;
  } else {
    group.ids.push_back(index);
  }
  return true;
}

qbx::Result<std::unique_ptr<RegService>> RegService::open(RegsvcContext ctx) {
  std::unique_ptr<RegService> s(new RegService(std::move(ctx)));
  // Non-blocking, and never read: stop() writes it once so that poll in serve() returns.
  s->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->wake_.valid()) return qbx::errno_error("eventfd");
  const HdsConf& conf = *s->ctx_.conf;
  auto add_ids = [&](std::uint32_t addr, Group& g) {
    for (int i = 0; i < kPortListSize && conf.dcrpt[i] != 0; ++i) {
      if (!s->add(addr, conf.dcrpt[i], false, g)) return false;
    }
    return true;
  };
  if (!dc_ip_fixed(conf.DC_IP)) {
    for (std::uint32_t addr : list_ipv4_addresses(*s->ctx_.table)) {
      Group g;
      if (!add_ids(addr, g) || !s->add(addr, conf.RSRV_DPORT, true, g)) {
        // Returning drops s, whose destructor closes any sockets already made.
        return qbx::Error{EADDRINUSE, "Regsvc: socket on " + addr_text(addr)};
      }
      s->groups_.push_back(std::move(g));
    }
  } else {
    // Only the interface of DC_IP's subnet; any address when no interface holds it.
    std::uint32_t addr = interface_for_address(conf.DC_IP, *s->ctx_.table);
    Group g;
    if (!s->add(addr, conf.RSRV_DPORT, true, g) || !add_ids(addr, g)) {
      return qbx::Error{EADDRINUSE, "Regsvc: socket on " + addr_text(addr)};
    }
    s->groups_.push_back(std::move(g));
  }
  return s;
}

RegService::~RegService() {
  stop();
  // stop() comes first so that probe_loop leaves its wait; the join comes before the sockets are
  // closed because a probe may still be answering on them.
  if (prober_.joinable()) prober_.join();  // after the probe it is in, if any
  for (const auto& s : sockets_) sock_close(s.fd);
}

void RegService::serve_id(int sock) {
  if (nameimg::is_name_port(sock_local_port(sock))) {
    svc_computer_name(sock, ctx_);
    return;
  }
  auto r = receive_id(sock);
  if (!r) return;
  // The answer is given on this thread; when an address was given, entry_made_ wakes the prober so
  // that its next age_given_entries counts the new entry's hold.
  if (answerable_at_once(*r, ctx_)) {
    if (answer_id(*r, ctx_)) {
      std::lock_guard lock(probe_mu_);
      if (start_prober()) {
        entry_made_ = true;
        probe_cv_.notify_one();
      }
    }
    return;
  }
  // Held across the prober start and push, so the queue and prober_ change only under probe_mu_.
  std::lock_guard lock(probe_mu_);
  if (!start_prober()) {
    trace("svc_tarnid: no probing thread, request from %s dropped\n", addr_text(r->src).c_str());
    return;
  }
  // Any result but kQueued (same MAC waiting, source full, queue full) sends nothing now; the box
  // asks again.
  if (probes_.push(*r, qbx::base::tick_count()) != ProbeQueue::Admit::kQueued) {
    trace("svc_tarnid: request from %s dropped\n", addr_text(r->src).c_str());
    return;
  }
  probe_cv_.notify_one();
}

bool RegService::start_prober() {
  // Called with probe_mu_ held. When creation fails, prober_ stays unjoinable, so the next call
  // tries again.
  if (prober_.joinable()) return true;
  try {
    prober_ = std::thread([this] { probe_loop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Probes run here, one after another, so that the service thread goes on answering.
void RegService::probe_loop() {
  std::unique_lock lock(probe_mu_);
  while (!stopping_) {
    // Cleared before aging, so an entry made by serve_id while aging runs still keeps the wait
    // below from sleeping past its hold.
    entry_made_ = false;
    lock.unlock();
    // Runs unlocked so serve_id is not held up; the result, when present, bounds the wait in ms.
    const auto next_hold = age_given_entries(ctx_.hold_ms);
    lock.lock();
    auto r = probes_.next(qbx::base::tick_count());
    if (!r) {
      // The predicate also covers a notify sent while this thread held no wait, such as a push
      // made during aging.
      auto woken = [this] { return stopping_ || entry_made_ || probes_.has_waiting(); };
      if (next_hold) {
        probe_cv_.wait_for(lock, std::chrono::milliseconds(*next_hold), woken);
      } else {
        probe_cv_.wait(lock, woken);
      }
      // Back to the top, so entries are aged again after every wake.
      continue;
    }
    // Unlocked while probing, which takes seconds, so serve_id can keep queuing and stop() can
    // still take the lock.
    lock.unlock();
    answer_id(*r, ctx_);
    lock.lock();
    // Called whatever answer_id returned, so the probe time is charged and next() may hand out
    // another request.
    probes_.done(qbx::base::tick_count());
  }
}

std::vector<std::uint16_t> RegService::ports() const {
  std::vector<std::uint16_t> p;
  for (const auto& s : sockets_) p.push_back(sock_local_port(s.fd));
  return p;
}

void RegService::stop() {
  {
    // Set under the lock so the prober cannot check its predicate, miss this change and then sleep
    // through the notify.
    std::lock_guard lock(probe_mu_);
    stopping_ = true;
  }
  probe_cv_.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void RegService::serve() {
  // Sockets past kMaxWaitSockets have no pollfd, and ready() is false for their indices, so groups
  // skip them.
  std::size_t served = std::min(sockets_.size(), regsvc_limits::kMaxWaitSockets);
  std::vector<pollfd> fds(served + 1);
  for (std::size_t i = 0; i < served; ++i) fds[i] = {sockets_[i].fd, POLLIN, 0};
  fds[served] = {wake_.get(), POLLIN, 0};
  auto ready = [&](int index) {
    return index >= 0 && static_cast<std::size_t>(index) < served &&
           (fds[static_cast<std::size_t>(index)].revents & (POLLIN | POLLERR)) != 0;
  };
  for (;;) {
    // A stalled transcoded stream ends the process from here.
    sms_idle_check();
    for (auto& p : fds) p.revents = 0;
    int n = ::poll(fds.data(), fds.size(), -1);
    // Checked right after waking; the eventfd is never drained, so after stop() every poll returns
    // at once.
    if (stopping_) return;
    if (n <= 0) continue;
    // Within each group the registration socket is served before its ID sockets.
    for (const auto& g : groups_) {
      if (ready(g.registration)) svc_sreg(sockets_[static_cast<std::size_t>(g.registration)].fd, ctx_);
      for (int id : g.ids) {
        if (ready(id)) serve_id(sockets_[static_cast<std::size_t>(id)].fd);
      }
    }
  }
}

void* Regsvc(void*) {
  // Default context: the global settings and interface table, the current folder and kGivenHoldMs.
  auto service = RegService::open(RegsvcContext{});
  if (!service) {
    trace("%s\n", service.error().message.c_str());
    sms_terminate(-1);
  }
  (*service)->serve();
  return nullptr;
}

}  // namespace zelsms
