/*
 * Unit tests for the interface table. build_iftable_from joins hand-made Adapter records with
 * AddressRow entries into an IfTable, and each test then queries that table through
 * list_ipv4_addresses, network_address, broadcast_address, find_local_address and
 * interface_for_address. Because the inputs are built by hand, the results do not depend on the
 * machine running the tests. The exception is the last test, which reads the real machine through
 * build_iftable.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "server/net/iftable.h"

namespace zelsms {
namespace {

using qbx::net::Adapter;
using qbx::net::AddressRow;

// inet_addr gives the address in network byte order, which is the order the table's fields hold,
// so expected values compare directly.
std::uint32_t ip(const char* s) { return inet_addr(s); }

TEST(IfTable, AddressesJoinTheirAdapterInReverseOrderAndOnlyEthernetIsListed) {
  std::vector<Adapter> adapters(2);
  adapters[0].index = 2;
  adapters[0].type = qbx::net::kAdapterTypeEthernet;
  adapters[1].index = 3;
  adapters[1].type = qbx::net::kAdapterTypeOther;
  // Each row gives address, adapter index, mask and a last field left at zero. Index 1 matches no
  // adapter, so the loopback row has nowhere to go.
  std::vector<AddressRow> rows = {
      {ip("127.0.0.1"), 1, ip("255.0.0.0"), 0},     // loopback: no adapter, skipped
      {ip("192.168.1.2"), 2, ip("255.255.255.0"), 0},
      {ip("10.0.0.2"), 3, ip("255.0.0.0"), 0},
      {ip("192.168.7.2"), 2, ip("255.255.255.0"), 0},
  };
  IfTable t;
  // The result counts adapters, not addresses: two adapters here, although three rows were matched
  // to them.
  ASSERT_EQ(build_iftable_from(t, adapters, rows), 2);
  ASSERT_EQ(t.entries[0].addresses.size(), 2u);
  // Both 192.168 rows belong to adapter 2, and the later row is expected first.
  EXPECT_EQ(t.entries[0].addresses[0].addr, ip("192.168.7.2"));
  EXPECT_EQ(list_ipv4_addresses(t), (std::vector<std::uint32_t>{ip("192.168.7.2"), ip("192.168.1.2")}));
}

TEST(IfTable, ResultTellsWhatWasRead) {
  IfTable t;
  std::vector<Adapter> one(1);
  one[0].type = qbx::net::kAdapterTypeEthernet;
  // The result stays the adapter count whatever happens to the rows. No adapters gives 0, an
  // unreadable adapter list gives 0, and one adapter gives 1 even when the address rows could not
  // be read.
  EXPECT_EQ(build_iftable_from(t, std::vector<Adapter>{}, std::vector<AddressRow>{}), 0);
  EXPECT_EQ(build_iftable_from(t, qbx::Error{1, "unreadable"}, std::vector<AddressRow>{}), 0);
  EXPECT_EQ(build_iftable_from(t, one, std::vector<AddressRow>{}), 1);
  EXPECT_EQ(build_iftable_from(t, one, qbx::Error{1, "unreadable"}), 1);
  // The one adapter left by the last build has no addresses, so the list is empty.
  EXPECT_TRUE(list_ipv4_addresses(t).empty());
}

TEST(IfTable, SubnetArithmetic) {
  struct Case {
    const char* addr;
    const char* mask;
    const char* network;
    const char* broadcast;
  } cases[] = {
      {"192.168.1.77", "255.255.255.0", "192.168.1.0", "192.168.1.255"},
      {"10.77.2.5", "255.255.255.248", "10.77.2.0", "10.77.2.7"},
      {"10.1.2.3", "255.0.0.0", "10.0.0.0", "10.255.255.255"},
      {"10.1.2.3", "255.255.255.255", "10.1.2.3", "10.1.2.3"},
      {"10.1.2.3", "0.0.0.0", "0.0.0.0", "255.255.255.255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_address(ip(c.addr), ip(c.mask)), ip(c.network)) << c.addr << "/" << c.mask;
    EXPECT_EQ(broadcast_address(ip(c.addr), ip(c.mask)), ip(c.broadcast)) << c.addr << "/" << c.mask;
  }
}

TEST(IfTable, FindsLocalAddressesAndTheInterfaceForAnAddress) {
  std::vector<Adapter> adapters(2);
  adapters[0].index = 2;
  adapters[1].index = 3;
  std::vector<AddressRow> rows = {
      {ip("192.168.1.2"), 2, ip("255.255.255.0"), 0},
      {ip("10.77.2.1"), 3, ip("255.255.255.248"), 0},
      {ip("172.16.0.1"), 3, ip("255.255.0.0"), 0},
  };
  IfTable t;
  ASSERT_EQ(build_iftable_from(t, adapters, rows), 2);

  // a receives the entry's position in the table and p the address's position inside that entry.
  int a = -1, p = -1;
  // Adapter 3 is the second entry, hence a is 1.
  ASSERT_EQ(find_local_address(ip("10.77.2.1"), &a, &p, t), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(p, 1);  // the later row of the address table comes first
  // An address inside a known subnet but held by no interface is not local: result 0.
  EXPECT_EQ(find_local_address(ip("10.77.2.2"), &a, &p, t), 0);

  struct Case {
    const char* addr;
    const char* expect;
  } cases[] = {
      {"10.0.0.5", "0.0.0.0"},           // no interface's subnet
      {"192.168.1.7", "192.168.1.2"},
      {"192.168.1.2", "192.168.1.2"},    // the interface's own address lies inside too
      {"192.168.1.0", "0.0.0.0"},        // network and broadcast are outside
      {"192.168.1.255", "0.0.0.0"},
      {"10.77.2.6", "10.77.2.1"},
      {"10.77.2.7", "0.0.0.0"},
      {"172.16.200.1", "172.16.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interface_for_address(ip(c.addr), t), ip(c.expect)) << c.addr;
  }
  // A table holding a single address still answers zero for an address outside its one subnet.
  IfTable one;
  std::vector<AddressRow> only = {{ip("192.168.1.2"), 2, ip("255.255.255.0"), 0}};
  build_iftable_from(one, adapters, only);
  EXPECT_EQ(interface_for_address(ip("10.0.0.5"), one), 0u);
}

// Depends on the host: it passes on any machine where build_iftable reports at least one adapter.
TEST(IfTable, ReadsThisMachine) {
  IfTable t;
  int r = build_iftable(t);
  EXPECT_GE(r, 1) << "a test machine has at least one adapter";
}

}  // namespace
}  // namespace zelsms
