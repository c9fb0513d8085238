/*
 * Builds the table of network adapters with their IPv4 address rows, and answers subnet questions
 * against it. build_iftable_from fills g_iftable or a given table; the other functions only read a
 * table, finding which adapter and row hold an address or which local address shares a subnet with
 * one.
 */
#include "server/net/iftable.h"

#include <arpa/inet.h>

#include "platform/base/debug_log.h"

namespace zelsms {

IfTable g_iftable;

// Returns 0 with an empty table when no adapter is listed, 1 when adapters exist but no address
// rows, and 2 when both are present.
int build_iftable_from(IfTable& table, const qbx::Result<std::vector<qbx::net::Adapter>>& adapters,
                       const qbx::Result<std::vector<qbx::net::AddressRow>>& rows) {
  table.entries.clear();
  if (!adapters || adapters.value().empty()) {
    qbx::base::trace("GetAdaptersInfo::failed\n");
    return 0;
  }
  for (const auto& a : adapters.value()) {
    IfEntry e;
    e.adapter = a;
    table.entries.push_back(std::move(e));
  }
  if (!rows || rows.value().empty()) {
    qbx::base::trace("GetIpAddrTable::failed\n");
    return 1;
  }
  for (const auto& row : rows.value()) {
    for (auto& e : table.entries) {
      if (e.adapter.index == row.index) {
        // Each row goes to the front, so an adapter's rows end up in the reverse of the system's
        // order; positions found later count in that order.
        e.addresses.insert(e.addresses.begin(), row);
        // Rows whose index matches no adapter are dropped.
        break;
      }
    }
  }
  return 2;
}

int build_iftable(IfTable& table) {
  return build_iftable_from(table, qbx::net::adapter_list(), qbx::net::address_table());
}

std::vector<std::uint32_t> list_ipv4_addresses(const IfTable& table) {
  std::vector<std::uint32_t> out;
  for (const auto& e : table.entries) {
    if (e.adapter.type != qbx::net::kAdapterTypeEthernet) continue;
    for (const auto& row : e.addresses) {
      // Only Ethernet adapters are counted; zero addresses are skipped, and the list is cut at
      // kMaxLocalAddresses.
      if (row.addr != 0 && out.size() < kMaxLocalAddresses) out.push_back(row.addr);
    }
  }
  return out;
}

std::uint32_t network_address(std::uint32_t addr, std::uint32_t mask) { return addr & mask; }

std::uint32_t broadcast_address(std::uint32_t addr, std::uint32_t mask) {
  return (addr & mask) | ~mask;
}

// The first exact match sets both positions and returns 1; with no match it returns 0 and leaves
// the outputs unchanged.
int find_local_address(std::uint32_t addr, int* adapter_pos, int* addr_pos, const IfTable& table) {
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const auto& list = table.entries[i].addresses;
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (list[j].addr == addr) {
        *adapter_pos = static_cast<int>(i);
        *addr_pos = static_cast<int>(j);
        return 1;
      }
    }
  }
  return 0;
}

std::uint32_t interface_for_address(std::uint32_t addr, const IfTable& table) {
  std::uint32_t host = ntohl(addr);
  for (const auto& e : table.entries) {
    for (const auto& row : e.addresses) {
      std::uint32_t net = ntohl(network_address(row.addr, row.mask));
      std::uint32_t bcast = ntohl(broadcast_address(row.addr, row.mask));
      // Strictly between network and broadcast, compared in host order; returns the first matching
      // local address.
      if (host > net && host < bcast) return row.addr;
    }
  }
  return 0;
}

}  // namespace zelsms
