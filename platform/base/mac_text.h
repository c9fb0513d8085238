#pragma once
// The box identity: a MAC address as "%02X-%02X-%02X-%02X-%02X-%02X".
#include <array>
#include <cstdint>
#include <string>

namespace qbx::base {

constexpr std::size_t kMacLength = 6;
constexpr std::size_t kIdentityLength = 17;  // without the terminator

std::string mac_to_identity(const std::uint8_t mac[kMacLength]);
inline std::string mac_to_identity(const std::array<std::uint8_t, kMacLength>& mac) {
  return mac_to_identity(mac.data());
}

}  // namespace qbx::base
