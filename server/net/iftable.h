#pragma once
// The table of local interfaces that zelsms builds at start: each adapter with its IPv4
// addresses and, per address, the subnet record that the free-address search fills.
#include <cstdint>
#include <vector>

#include "platform/net/adapters.h"

namespace zelsms {

constexpr int kSubnetRecords = 6;      // at most the first six addresses of an adapter count
constexpr int kMaxLocalAddresses = 256;

struct SubnetRecord {
  std::uint32_t network = 0;  // network order
  std::uint32_t broadcast = 0;
  std::uint32_t free_addr = 0;
};

struct IfEntry {
  qbx::net::Adapter adapter;
  // Rows of this adapter, the last row of the address table first.
  std::vector<qbx::net::AddressRow> addresses;
  SubnetRecord subnets[kSubnetRecords];
};

struct IfTable {
  std::vector<IfEntry> entries;
};

// The process-wide table, written only during start.
extern IfTable g_iftable;

// 2 complete, 1 adapters but no usable address table, 0 no adapter or list unreadable.
int build_iftable(IfTable& table);
// Builds from given lists (the system's, or a test's).
int build_iftable_from(IfTable& table, const qbx::Result<std::vector<qbx::net::Adapter>>& adapters,
                       const qbx::Result<std::vector<qbx::net::AddressRow>>& rows);
// Every non-zero address of every Ethernet adapter, adapter by adapter, at most 256.
std::vector<std::uint32_t> list_ipv4_addresses(const IfTable& table);

// Subnet arithmetic, byte by byte on network-order values.
std::uint32_t network_address(std::uint32_t addr, std::uint32_t mask);
std::uint32_t broadcast_address(std::uint32_t addr, std::uint32_t mask);

// 1 with the entry's position and the position in its address list when an entry holds
// the local address, else 0.
int find_local_address(std::uint32_t addr, int* adapter_pos, int* addr_pos,
                       const IfTable& table = g_iftable);
// The local address whose subnet holds addr strictly between its network and broadcast
// addresses (compared as host-order numbers), or 0.
std::uint32_t interface_for_address(std::uint32_t addr, const IfTable& table = g_iftable);

}  // namespace zelsms
