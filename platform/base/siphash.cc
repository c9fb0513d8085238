/*
 * Computes SipHash-2-4 over a byte span with a 128-bit key, and produces such keys from getrandom,
 * falling back to the steady clock. Input is consumed as little-endian 64-bit words through State,
 * with two rounds per word and four rounds at the end.
 */
#include "platform/base/siphash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "platform/base/byte_order.h"

namespace qbx::base {
namespace {

// Reinterprets get_le64's signed result as unsigned, keeping the bits.
std::uint64_t load_le64(const std::uint8_t* p) { return static_cast<std::uint64_t>(get_le64(p)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // Each message word is mixed in by XOR before and after two rounds; the two rounds are the "2"
  // in 2-4.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash24(const SipKey& key, std::span<const std::uint8_t> data) {
  const std::uint64_t k0 = load_le64(key.data());
  const std::uint64_t k1 = load_le64(key.data() + 8);
  // Each key half is XORed with the algorithm's fixed initialization constants.
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  std::size_t at = 0;
  // Only whole 8-byte words are taken here; the remaining 0 to 7 bytes go into the last block.
  for (; at + 8 <= data.size(); at += 8) s.compress(load_le64(data.data() + at));
  // The last block: the bytes left, and the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = 0; at + i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
  s.compress(last);
  // The XOR with 0xff marks finalization; the four rounds after it are the "4" in 2-4.
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipKey random_sip_key() {
  SipKey key{};
  std::size_t have = 0;
  // getrandom may return fewer bytes than asked, so the call repeats until the key is full.
  while (have < key.size()) {
    ssize_t n = ::getrandom(key.data() + have, key.size() - have, 0);
    // An error or zero return ends the loop, and the clock fallback below takes over.
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have < key.size()) {
    // No random source: the clock is a poor key, but still one a sender does not know.
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    // Only the first sizeof t bytes are overwritten; the rest keep whatever getrandom already
    // wrote.
    std::memcpy(key.data(), &t, sizeof t);
  }
  return key;
}

}  // namespace qbx::base
