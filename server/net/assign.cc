#include "server/net/assign.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/net/adapters.h"
#include "platform/net/neighbour.h"
#include "server/net/ipmac_table.h"
#include "server/net/probe.h"
#include "server/net/socklib.h"

namespace zelsms {
namespace {

using qbx::base::trace;

constexpr std::uint32_t kAnyAddress = 0xFFFFFFFFu;

// The neighbour entries this process made, so that it can take back what nobody uses.
struct Given {
  int ifindex;
  std::uint32_t addr;
  std::array<std::uint8_t, 6> mac;
  std::uint32_t since;  // tick count when made or last seen in use
};
std::mutex g_given_mu;
// Never destroyed: service threads may still run while exit() runs the static destructors.
std::deque<Given>& g_given = *new std::deque<Given>;

void remember_given(int ifindex, std::uint32_t addr, const std::uint8_t mac[6]) {
  std::lock_guard<std::mutex> lock(g_given_mu);
  // Asking again is not coming back: the hold runs from the first answer.
  for (const auto& g : g_given) {
    if (g.ifindex == ifindex && g.addr == addr && std::memcmp(g.mac.data(), mac, 6) == 0) return;
  }
  std::erase_if(g_given, [&](const Given& g) { return g.ifindex == ifindex && g.addr == addr; });
  Given g{ifindex, addr, {}, qbx::base::tick_count()};
  std::memcpy(g.mac.data(), mac, 6);
  g_given.push_back(g);
  if (g_given.size() > kMaxGivenEntries) g_given.pop_front();  // forgotten, left to the system
}

bool is_local(std::uint32_t addr, const IfTable& table) {
  int a = 0, p = 0;
  if (find_local_address(addr, &a, &p, table)) return true;
  auto rows = qbx::net::address_table();
  if (!rows) return true;  // cannot tell: do not hand it out
  return std::any_of(rows->begin(), rows->end(), [&](const auto& r) { return r.addr == addr; });
}

bool mapped_elsewhere(std::uint32_t addr, const std::uint8_t mac[6]) {
  std::uint8_t known[6];
  if (g_ip_mac_table.find(addr, known) >= 0 && std::memcmp(known, mac, 6) != 0) return true;
  auto table = qbx::net::neighbour_table();
  if (!table) return true;
  for (const auto& e : *table) {
    if (e.ipv4 != addr || !qbx::net::neighbour_resolved(e)) continue;
    if (e.mac_length != 6 || std::memcmp(e.mac.data(), mac, 6) != 0) return true;
  }
  return false;
}

// A box's own wish, taken only when it cannot disturb anyone else.
bool acceptable(std::uint32_t requested, const qbx::net::AddressRow& row, const std::uint8_t mac[6],
                const IfTable& table) {
  std::uint32_t host = ntohl(requested);
  std::uint32_t net = ntohl(network_address(row.addr, row.mask));
  std::uint32_t bcast = ntohl(broadcast_address(row.addr, row.mask));
  if (host <= net || host >= bcast) return false;
  if (is_local(requested, table)) return false;
  if (mapped_elsewhere(requested, mac)) return false;
  // An address another host answers for is that host's, whatever the table knows yet.
  auto answer = arp_answer(requested);
  return !answer || std::memcmp(answer->data(), mac, 6) == 0;
}

// The address of the subnet that the neighbour table already maps to this MAC (one given
// to the box before), or 0.
std::uint32_t held_by(const std::uint8_t mac[6], int ifindex, const qbx::net::AddressRow& row,
                      const IfTable& table) {
  auto neighbours = qbx::net::neighbour_table();
  if (!neighbours) return 0;
  std::uint32_t net = ntohl(network_address(row.addr, row.mask));
  std::uint32_t bcast = ntohl(broadcast_address(row.addr, row.mask));
  for (const auto& e : *neighbours) {
    if (e.ifindex != ifindex || !qbx::net::neighbour_resolved(e) || e.mac_length != 6 ||
        std::memcmp(e.mac.data(), mac, 6) != 0) {
      continue;
    }
    std::uint32_t host = ntohl(e.ipv4);
    if (host > net && host + 1 < bcast && !is_local(e.ipv4, table)) return e.ipv4;
  }
  return 0;
}

}  // namespace

std::optional<std::uint32_t> age_given_entries(std::uint32_t hold_ms, std::uint32_t lifetime_ms) {
  std::lock_guard<std::mutex> lock(g_given_mu);
  if (g_given.empty()) return std::nullopt;
  auto neighbours = qbx::net::neighbour_table();
  if (!neighbours) return hold_ms;  // try again later
  const std::uint32_t now = qbx::base::tick_count();
  std::uint32_t next = UINT32_MAX;
  // Keeps the entry until `until` ms after it was made or last seen in use.
  auto keep = [&](const Given& g, std::uint32_t until) {
    next = std::min(next, until - (now - g.since));
    return false;
  };
  std::erase_if(g_given, [&](Given& g) {
    for (const auto& e : *neighbours) {
      if (e.ifindex != g.ifindex || e.ipv4 != g.addr) continue;
      if (e.mac_length != 6 || std::memcmp(e.mac.data(), g.mac.data(), 6) != 0) return true;  // not ours now
      // The box came back when it registered from the address.
      std::uint8_t registered[6];
      const bool came_back =
          g_ip_mac_table.find(g.addr, registered) >= 0 && std::memcmp(registered, g.mac.data(), 6) == 0;
      const std::uint32_t until = came_back ? lifetime_ms : hold_ms;
      if (now - g.since < until) return keep(g, until);
      if (came_back && (e.state & (NUD_REACHABLE | NUD_PERMANENT))) {
        g.since = now;  // in use: kept
        return keep(g, until);
      }
      trace("check_ip: %s %s\n", addr_text(g.addr).c_str(), came_back ? "aged out" : "not taken up, deleted");
      qbx::net::neighbour_delete(g.ifindex, g.addr);
      return true;
    }
    return true;  // gone already
  });
  if (g_given.empty()) return std::nullopt;
  return next;
}

void Scan_ip(int adapter_pos, int addr_pos, IfTable& table, std::uint32_t max_ms) {
  if (adapter_pos < 0 || static_cast<std::size_t>(adapter_pos) >= table.entries.size()) return;
  IfEntry& entry = table.entries[static_cast<std::size_t>(adapter_pos)];
  for (auto& rec : entry.subnets) rec = SubnetRecord{};
  if (addr_pos < 0 || addr_pos >= kSubnetRecords ||
      static_cast<std::size_t>(addr_pos) >= entry.addresses.size()) {
    return;
  }
  const auto& row = entry.addresses[static_cast<std::size_t>(addr_pos)];
  SubnetRecord& rec = entry.subnets[addr_pos];
  rec.network = network_address(row.addr, row.mask);
  rec.broadcast = broadcast_address(row.addr, row.mask);
  // 64-bit so that no subnet wraps the loop.
  std::uint64_t last = ntohl(rec.broadcast);
  const std::uint32_t start = qbx::base::tick_count();
  for (std::uint64_t c = std::uint64_t{ntohl(rec.network)} + 1; c + 1 < last; ++c) {
    if (qbx::base::tick_count() - start >= max_ms) {
      trace("Scan_ip: no free address within %u ms\n", max_ms);
      return;
    }
    std::uint32_t candidate = htonl(static_cast<std::uint32_t>(c));
    if (arp_ping(candidate) == 0 && icmp_ping(candidate) != 1) {
      rec.free_addr = candidate;
      trace("Scan_ip: free %s\n", addr_text(candidate).c_str());
      return;
    }
  }
}

std::uint32_t held_address(std::uint32_t local_addr, const std::uint8_t mac[6], IfTable& table) {
  int adapter = 0, position = 0;
  if (!find_local_address(local_addr, &adapter, &position, table)) return 0;
  const IfEntry& entry = table.entries[static_cast<std::size_t>(adapter)];
  return held_by(mac, entry.adapter.index, entry.addresses[static_cast<std::size_t>(position)], table);
}

std::uint32_t check_ip(std::uint32_t requested, std::uint32_t local_addr, const std::uint8_t mac[6],
                       IpOrigin origin, IfTable& table) {
  int adapter = 0, position = 0;
  if (!find_local_address(local_addr, &adapter, &position, table)) return 0;
  IfEntry& entry = table.entries[static_cast<std::size_t>(adapter)];

  bool any = requested == 0 || requested == kAnyAddress;
  if (!any && origin == IpOrigin::kBox &&
      !acceptable(requested, entry.addresses[static_cast<std::size_t>(position)], mac, table)) {
    trace("check_ip: %s refused\n", addr_text(requested).c_str());
    any = true;
  }
  if (any) {
    // A box that asks again gets the address it holds, not one more of the pool.
    if (std::uint32_t held = held_by(mac, entry.adapter.index, entry.addresses[static_cast<std::size_t>(position)], table)) {
      trace("check_ip: %s given again\n", addr_text(held).c_str());
      if (!arp_add(entry.adapter.index, held, mac, 6)) return 0;
      remember_given(entry.adapter.index, held, mac);
      return held;
    }
    Scan_ip(adapter, position, table);
    if (position >= kSubnetRecords) return 0;
    std::uint32_t free_addr = entry.subnets[position].free_addr;
    if (free_addr == 0) return 0;
    if (arp_ping(free_addr) == 1 || icmp_ping(free_addr) == 1) return 0;
    requested = free_addr;
  }
  if (!arp_add(entry.adapter.index, requested, mac, 6)) return 0;
  remember_given(entry.adapter.index, requested, mac);
  return requested;
}

}  // namespace zelsms
