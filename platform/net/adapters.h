#pragma once
// The adapter list and the IPv4 address table, as the server reads them at start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qbx::net {

// Adapter types, with the numbers Windows gives them.
constexpr int kAdapterTypeOther = 1;
constexpr int kAdapterTypeEthernet = 6;

struct Adapter {
  int index = 0;       // interface index
  int type = kAdapterTypeOther;
  std::uint8_t hw[8] = {};
  std::size_t hw_len = 0;
  std::string name;
  bool dhcp = false;   // not known here; kept for the record
};

struct AddressRow {
  std::uint32_t addr = 0;   // network order
  int index = 0;            // interface index
  std::uint32_t mask = 0;   // network order
  std::uint32_t bcast = 0;  // network order
};

// Every interface but loopback (loopback is not an adapter), in index order.
Result<std::vector<Adapter>> adapter_list();
// Every IPv4 address of the machine, loopback included.
Result<std::vector<AddressRow>> address_table();

}  // namespace qbx::net
