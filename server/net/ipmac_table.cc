/*
 * Keeps an array of address-to-MAC pairs that grows ten entries at a time up to a fixed cap and is
 * searched linearly. Every member call takes the table's mutex. set and ipmac_set both go through
 * set_replacing.
 */
#include "server/net/ipmac_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelsms {

IpMacTable g_ip_mac_table;

// The trailing () value-initialises the first ten entries, so unused slots hold address 0 and a
// zero MAC.
IpMacTable::IpMacTable() : entries_(new Entry[kInitialCapacity]()) {}

int IpMacTable::set(std::uint32_t addr, const std::uint8_t mac[6]) {
  set_replacing(addr, mac);
  return 1;
}

std::optional<std::array<std::uint8_t, 6>> IpMacTable::set_replacing(std::uint32_t addr, const std::uint8_t mac[6]) {
  std::lock_guard<std::mutex> lock(mu_);
  bool room = true;
  // Room is settled before the search. From 10 the capacity steps to 20, 30 and on to 1000. At
  // 1000 the next size, 1010, exceeds kMaxCapacity, so no array is made and room is false.
  if (count_ + 1 > capacity_) {
    std::uint32_t grown = capacity_ + kGrowth;
    std::unique_ptr<Entry[]> bigger(grown <= kMaxCapacity ? new (std::nothrow) Entry[grown]() : nullptr);
    if (bigger) {
      std::copy(entries_.get(), entries_.get() + count_, bigger.get());
      entries_ = std::move(bigger);
      capacity_ = grown;
    } else {
      room = false;
    }
  }
  // A present address is overwritten whether or not there is room. left is filled only when the
  // MAC differs, so re-registering the same MAC reports nothing.
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].addr == addr) {
      std::optional<std::array<std::uint8_t, 6>> left;
      if (std::memcmp(entries_[i].mac, mac, 6) != 0) {
        left.emplace();
        std::memcpy(left->data(), entries_[i].mac, 6);
      }
      std::memcpy(entries_[i].mac, mac, 6);
      return left;
    }
  }
  // Without room, a new address is dropped silently.
  if (room) {
    entries_[count_].addr = addr;
    std::memcpy(entries_[count_].mac, mac, 6);
    ++count_;
  }
  return std::nullopt;
}

int IpMacTable::find(std::uint32_t addr, std::uint8_t mac[6]) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].addr == addr) {
      if (mac) std::memcpy(mac, entries_[i].mac, 6);
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::uint32_t IpMacTable::capacity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return capacity_;
}

std::uint32_t IpMacTable::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

std::optional<std::array<std::uint8_t, 6>> ipmac_set(std::uint32_t addr, const std::uint8_t mac[6]) {
  return g_ip_mac_table.set_replacing(addr, mac);
}

bool ipmac_find(std::uint32_t addr, std::uint8_t mac[6]) { return g_ip_mac_table.find(addr, mac) >= 0; }

}  // namespace zelsms
