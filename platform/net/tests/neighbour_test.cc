/*
 * Tests the neighbour-table parser with netlink bytes built by Dump, a builder that lays out
 * RTM_NEWNEIGH and NLMSG_DONE messages with kernel-style alignment. The tests check which rows are
 * decoded and which messages are ignored. They check that malformed input fails and leaves no
 * rows, and how neighbour_resolved judges a row's state and hardware address. A last test reads
 * the live kernel table.
 */
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "platform/net/neighbour.h"

namespace qbx::net {
namespace {

// Builds netlink datagrams the way the kernel lays them out.
class Dump {
 public:
  // Every row gets interface 7; an empty dst or lladdr leaves that attribute out, so the tests can
  // build rows that lack it.
  Dump& neighbour(std::uint32_t seq, std::uint8_t family, std::uint16_t state,
                  std::vector<std::uint8_t> dst, std::vector<std::uint8_t> lladdr) {
    std::size_t start = begin(RTM_NEWNEIGH, seq);
    ndmsg nd{};
    nd.ndm_family = family;
    nd.ndm_ifindex = 7;
    nd.ndm_state = state;
    put(&nd, sizeof nd);
    if (!dst.empty()) attr(NDA_DST, dst);
    if (!lladdr.empty()) attr(NDA_LLADDR, lladdr);
    finish(start);
    return *this;
  }
  Dump& done(std::uint32_t seq) {
    finish(begin(NLMSG_DONE, seq));
    return *this;
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  // Writes a header with length 0 and returns where the message starts; finish fills in the length
  // once the body is known.
  std::size_t begin(std::uint16_t type, std::uint32_t seq) {
    std::size_t start = bytes_.size();
    nlmsghdr hdr{};
    hdr.nlmsg_type = type;
    hdr.nlmsg_seq = seq;
    put(&hdr, sizeof hdr);
    return start;
  }
  // nlmsg_len is the header's first field, so the length goes at start. The buffer is then padded
  // to NLMSG_ALIGN: header 16 plus ndmsg 12 plus an 8-byte address attribute plus a 12-byte padded
  // MAC attribute makes 48.
  void finish(std::size_t start) {
    auto len = static_cast<std::uint32_t>(bytes_.size() - start);
    std::memcpy(bytes_.data() + start, &len, sizeof len);
    bytes_.resize(start + NLMSG_ALIGN(len));
  }
  // rta_len counts the header and data without padding, 4 + 6 = 10 for a MAC; the buffer is then
  // rounded up to 12, so the next attribute starts aligned.
  void attr(std::uint16_t type, const std::vector<std::uint8_t>& data) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
    a.rta_type = type;
    put(&a, sizeof a);
    put(data.data(), data.size());
    bytes_.resize((bytes_.size() + RTA_ALIGNTO - 1) & ~std::size_t{RTA_ALIGNTO - 1});
  }
  void put(const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<std::uint8_t> bytes_;
};

const std::vector<std::uint8_t> kAddr{10, 250, 109, 2};
const std::vector<std::uint8_t> kMac{0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};

// ok reports whether the parse succeeded; the rows are returned either way, so failing cases can
// also check that none were kept.
std::vector<NeighbourEntry> parse_all(std::vector<std::uint8_t> message, bool* ok = nullptr) {
  std::vector<NeighbourEntry> rows;
  auto r = parse_neighbour_message(message, rows);
  if (ok) *ok = r.ok();
  return rows;
}

TEST(NeighbourMessage, DecodesIpv4Rows) {
  auto rows = parse_all(Dump().neighbour(5, AF_INET, NUD_REACHABLE, kAddr, kMac).bytes());
  ASSERT_EQ(rows.size(), 1u);
  // Compared as bytes, so the value must keep the address's byte order unchanged.
  EXPECT_EQ(std::memcmp(&rows[0].ipv4, kAddr.data(), 4), 0);  // kept in network order
  EXPECT_EQ(rows[0].ifindex, 7);
  EXPECT_EQ(rows[0].state, NUD_REACHABLE);
  EXPECT_EQ(rows[0].mac_length, 6u);
  EXPECT_TRUE(std::equal(kMac.begin(), kMac.end(), rows[0].mac.begin()));

  // An unresolved row has no hardware address; it is listed all the same.
  rows = parse_all(Dump().neighbour(5, AF_INET, NUD_INCOMPLETE, kAddr, {}).bytes());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mac_length, 0u);

  // Other families, rows without an address and other messages give nothing.
  EXPECT_TRUE(parse_all(Dump().neighbour(5, AF_INET6, NUD_REACHABLE,
                                         std::vector<std::uint8_t>(16, 1), kMac).bytes()).empty());
  EXPECT_TRUE(parse_all(Dump().neighbour(5, AF_INET, NUD_REACHABLE, {}, kMac).bytes()).empty());
  // A lone NLMSG_DONE parses without rows.
  EXPECT_TRUE(parse_all(Dump().done(5).bytes()).empty());
}

TEST(NeighbourMessage, RefusesMalformedInput) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // The 48-byte message from the sums in finish.
  auto good = Dump().neighbour(1, AF_INET, NUD_REACHABLE, kAddr, kMac).bytes();
  {
    auto b = good;
    // 40 bytes remain while nlmsg_len still says 48.
    b.resize(b.size() - 8);  // message length now points past the bytes
    cases.push_back({"cut message", b});
    // 10 bytes cannot hold the 16-byte nlmsghdr.
    cases.push_back({"cut header", std::vector<std::uint8_t>(b.begin(), b.begin() + 10)});
    // 20 bytes are a header plus only 4 of ndmsg's 12 bytes.
    cases.push_back({"cut body", std::vector<std::uint8_t>(b.begin(), b.begin() + 20)});
  }
  // An IPv4 row whose address is not 4 bytes, and a 33-byte hardware address, must both make the
  // parse fail.
  cases.push_back({"3-byte address",
                   Dump().neighbour(1, AF_INET, NUD_REACHABLE, {10, 250, 109}, kMac).bytes()});
  cases.push_back({"33-byte hardware address",
                   Dump().neighbour(1, AF_INET, NUD_REACHABLE, kAddr,
                                    std::vector<std::uint8_t>(33, 1)).bytes()});
  {
    auto b = good;
    // The first attribute claims more bytes than its message holds.
    std::size_t attr_at = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(ndmsg));
    unsigned short bad = 200;
    std::memcpy(b.data() + attr_at, &bad, sizeof bad);
    cases.push_back({"attribute past its message", b});
  }
  for (const auto& c : cases) {
    bool ok = true;
    auto rows = parse_all(c.bytes, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(rows.empty()) << c.what;
  }
}

// By this table, a row counts as resolved only in the reachable, stale or permanent state with a
// 6-byte hardware address that is not all zero.
TEST(NeighbourMessage, ResolvedNeedsStateAndNonZeroAddress) {
  struct Case {
    std::uint16_t state;
    std::vector<std::uint8_t> mac;
    bool resolved;
  } cases[] = {
      {NUD_REACHABLE, kMac, true},     {NUD_STALE, kMac, true},
      {NUD_PERMANENT, kMac, true},     {NUD_INCOMPLETE, kMac, false},
      {NUD_FAILED, kMac, false},       {NUD_NONE, kMac, false},
      {NUD_REACHABLE, std::vector<std::uint8_t>(6, 0), false},
      {NUD_REACHABLE, {}, false},
  };
  for (const auto& c : cases) {
    NeighbourEntry e;
    e.state = c.state;
    std::copy(c.mac.begin(), c.mac.end(), e.mac.begin());
    e.mac_length = c.mac.size();
    EXPECT_EQ(neighbour_resolved(e), c.resolved) << "state " << c.state;
  }
}

// Needs a running kernel; it only checks that the dump succeeds.
TEST(NeighbourTable, ReadsTheKernelTable) {
  auto table = neighbour_table();
  ASSERT_TRUE(table.ok()) << table.error().message;
}

}  // namespace
}  // namespace qbx::net
