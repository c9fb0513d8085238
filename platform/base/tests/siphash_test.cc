#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/base/siphash.h"

namespace qbx::base {
namespace {

// The reference vectors of the SipHash paper and its reference code: key 00 01 .. 0f,
// messages 00 01 .. of every length.
TEST(SipHash, GivesTheReferenceValues) {
  SipKey key;
  for (std::uint8_t i = 0; i < key.size(); ++i) key[i] = i;
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {6, 0xcbc9466e58fee3ceULL},
      {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.length);
    for (std::size_t i = 0; i < c.length; ++i) data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash24(key, data), c.hash) << c.length << " bytes";
  }
}

TEST(SipHash, KeysDrawnDiffer) { EXPECT_NE(random_sip_key(), random_sip_key()); }

}  // namespace
}  // namespace qbx::base
