#pragma once
// SipHash-2-4 (Aumasson and Bernstein): a keyed 64-bit hash. With a secret random key,
// whoever chooses the input cannot choose where it lands in a table.
#include <array>
#include <cstdint>
#include <span>

namespace qbx::base {

using SipKey = std::array<std::uint8_t, 16>;

std::uint64_t siphash24(const SipKey& key, std::span<const std::uint8_t> data);

// A key from the system's random source.
SipKey random_sip_key();

}  // namespace qbx::base
