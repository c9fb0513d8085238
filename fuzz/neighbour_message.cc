// One message of a neighbour dump, as the kernel might send it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/net/neighbour.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qbx::net::NeighbourEntry> rows;
  auto parsed = qbx::net::parse_neighbour_message(std::span(data, size), rows);
  if (parsed.ok()) {
    for (const auto& row : rows) {
      if (row.mac_length > row.mac.size()) __builtin_trap();
      (void)qbx::net::neighbour_resolved(row);
    }
  }
  return 0;
}
