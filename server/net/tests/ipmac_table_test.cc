/*
 * Tests of IpMacTable, which maps IPv4 addresses to six-byte MACs. The table starts with room for
 * ten entries, grows ten at a time up to kMaxCapacity, and keeps insertion order, so find returns
 * an entry's position. set adds or updates an entry, while set_replacing also hands back the MAC
 * it displaced. The last test drives the process-wide g_ip_mac_table through ipmac_set and
 * ipmac_find from four threads at once.
 */
#include "server/net/ipmac_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace zelsms {
namespace {

TEST(IpMacTable, GrowsByTenAndOverwritesTheMacOfAKnownAddress) {
  IpMacTable t;
  EXPECT_EQ(t.capacity(), 10u);
  EXPECT_EQ(t.count(), 0u);
  std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0};
  for (std::uint8_t i = 1; i <= 10; ++i) {
    mac[5] = i;
    // set returns 1 for each address. Adding i to a fixed base in host order gives ten distinct
    // consecutive addresses.
    EXPECT_EQ(t.set(htonl(0x0a4d0100u + i), mac), 1);
  }
  EXPECT_EQ(t.capacity(), 10u);
  mac[5] = 11;
  // The eleventh address does not fit in ten slots, so capacity goes from 10 to 20.
  t.set(htonl(0x0a4d010bu), mac);
  EXPECT_EQ(t.capacity(), 20u);
  EXPECT_EQ(t.count(), 11u);

  std::uint8_t out[6] = {};
  for (std::uint8_t i = 1; i <= 11; ++i) {
    // The position is the order of insertion, i - 1, and out receives the stored MAC, whose last
    // byte was set to i.
    ASSERT_EQ(t.find(htonl(0x0a4d0100u + i), out), i - 1);
    EXPECT_EQ(out[5], i);
  }
  EXPECT_EQ(t.find(htonl(0x0a4d01feu)), -1);
  // The zero address was never set, so it is not found.
  EXPECT_EQ(t.find(0), -1);

  // The same box again from the same address: still one entry, the new MAC.
  std::uint8_t other[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  // A different MAC for a known address returns the old MAC. A repeat of the same MAC returns
  // nothing. The address keeps its slot, 2, throughout.
  auto left = t.set_replacing(htonl(0x0a4d0103u), other);
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)[5], 3) << "the MAC that left";
  EXPECT_FALSE(t.set_replacing(htonl(0x0a4d0103u), other)) << "the same MAC again: nobody left";
  EXPECT_EQ(t.count(), 11u);
  EXPECT_EQ(t.find(htonl(0x0a4d0103u), out), 2);
  EXPECT_EQ(std::memcmp(out, other, 6), 0);
  // A null output pointer is accepted and only the position comes back.
  EXPECT_EQ(t.find(htonl(0x0a4d0103u), nullptr), 2);
}

TEST(IpMacTable, StopsGrowingAtItsBound) {
  IpMacTable t;
  std::uint8_t mac[6] = {0x02, 1, 2, 3, 4, 5};
  // Five addresses beyond the bound are offered. They are dropped, not put in place of existing
  // entries.
  for (std::uint32_t i = 0; i < IpMacTable::kMaxCapacity + 5; ++i) t.set(htonl(i + 1), mac);
  EXPECT_EQ(t.capacity(), IpMacTable::kMaxCapacity);
  EXPECT_EQ(t.count(), IpMacTable::kMaxCapacity);
  EXPECT_EQ(t.find(htonl(IpMacTable::kMaxCapacity + 1)), -1) << "dropped";
  // A known address is still updated when the table is full.
  std::uint8_t other[6] = {0x02, 9, 9, 9, 9, 9};
  t.set(htonl(7), other);
  std::uint8_t out[6];
  // The address htonl(7) was the seventh one set, so it sits at position 6.
  ASSERT_EQ(t.find(htonl(7), out), 6);
  EXPECT_EQ(out[1], 9);
}

TEST(IpMacTable, ProcessWideTableIsSharedByThreads) {
  std::vector<std::thread> threads;
  // Thread n puts n in the second-lowest address byte and the step i in the lowest. All 200
  // addresses are therefore distinct, and a final count of 200 shows no concurrent set was lost.
  for (std::uint8_t n = 0; n < 4; ++n) {
    threads.emplace_back([n] {
      std::uint8_t mac[6] = {0x02, n, 0, 0, 0, 0};
      for (std::uint32_t i = 0; i < 50; ++i) {
        mac[5] = static_cast<std::uint8_t>(i);
        ipmac_set(htonl(0x0a000000u | n << 8 | i), mac);
        std::uint8_t out[6];
        EXPECT_TRUE(ipmac_find(htonl(0x0a000000u | n << 8 | i), out));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_ip_mac_table.count(), 200u);
  std::uint8_t out[6];
  // This address was set by thread 3 at step 5, so its MAC carries 3 and 5.
  EXPECT_TRUE(ipmac_find(htonl(0x0a000305u), out));
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[5], 5);
  EXPECT_FALSE(ipmac_find(htonl(0x0b000000u), out));
}

}  // namespace
}  // namespace zelsms
