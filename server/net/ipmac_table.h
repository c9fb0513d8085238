#pragma once
// The MAC address of each registered box by its IPv4 address. One table per process,
// written by the registration service and read by the streaming threads; every
// operation holds the table's own lock.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zelsms {

class IpMacTable {
 public:
  static constexpr std::uint32_t kInitialCapacity = 10;
  static constexpr std::uint32_t kGrowth = 10;
  // Source addresses come from the network: past this many boxes a new one is dropped
  // as if memory had run out, so a flood of forged registrations stays bounded.
  // Each identity may hold a few system-wide atoms (4096 in all): the bound keeps them
  // a fraction of the table.
  static constexpr std::uint32_t kMaxCapacity = 1000;
  static_assert((kMaxCapacity - kInitialCapacity) % kGrowth == 0);

  IpMacTable();
  IpMacTable(const IpMacTable&) = delete;
  IpMacTable& operator=(const IpMacTable&) = delete;

  // Stores the pair, or overwrites the MAC of the address already there. 1.
  int set(std::uint32_t addr, const std::uint8_t mac[6]);
  // The same; the MAC that an overwrite replaced, when it was another one.
  std::optional<std::array<std::uint8_t, 6>> set_replacing(std::uint32_t addr, const std::uint8_t mac[6]);
  // The entry's index with its MAC copied to mac (when given), or -1.
  int find(std::uint32_t addr, std::uint8_t mac[6] = nullptr) const;

  std::uint32_t capacity() const;
  std::uint32_t count() const;

 private:
  struct Entry {
    std::uint32_t addr = 0;  // network order
    std::uint8_t mac[6] = {};
  };
  mutable std::mutex mu_;
  std::uint32_t capacity_ = kInitialCapacity;
  std::uint32_t count_ = 0;
  std::unique_ptr<Entry[]> entries_;
};

// The process-wide table.
extern IpMacTable g_ip_mac_table;

// The process-wide table's set and find: true when the address is known, its MAC in mac.
// Set gives the MAC that left the table (another one stored for the address), if any.
std::optional<std::array<std::uint8_t, 6>> ipmac_set(std::uint32_t addr, const std::uint8_t mac[6]);
bool ipmac_find(std::uint32_t addr, std::uint8_t mac[6]);

}  // namespace zelsms
