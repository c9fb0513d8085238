#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/net/arp_packet.h"
#include "platform/net/checksum.h"

namespace qbx::net {
namespace {

TEST(InetChecksum, MatchesTheStandardsExamples) {
  // RFC 1071 section 3: the sum of these words is 0xddf2.
  std::vector<std::uint8_t> rfc = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(inet_checksum(rfc), 0x220d);
  // An odd last byte counts as the high byte of a word.
  std::vector<std::uint8_t> odd = {0x00, 0x01, 0xf2};
  EXPECT_EQ(inet_checksum(odd), static_cast<std::uint16_t>(~(0x0001 + 0xf200)));
  // A message with its checksum in place sums to zero.
  std::vector<std::uint8_t> msg = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 0xff, 0xff, 0xff};
  auto c = inet_checksum(msg);
  msg[2] = static_cast<std::uint8_t>(c >> 8);
  msg[3] = static_cast<std::uint8_t>(c);
  EXPECT_EQ(inet_checksum(msg), 0);
}

TEST(ArpPacket, WhoHasHasTheRfc826LayoutAndParsesBack) {
  arp::Mac mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto p = arp::who_has(mac, inet_addr("10.1.2.3"), inet_addr("10.1.2.9"));
  const std::uint8_t head[] = {0, 1, 8, 0, 6, 4, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.begin()));
  EXPECT_EQ(p[arp::kSenderIp], 10);
  EXPECT_EQ(p[arp::kTargetIp + 3], 9);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p[arp::kTargetMac + i], 0);

  auto parsed = arp::parse(p);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->operation, arp::kRequest);
  EXPECT_EQ(parsed->sender_mac, mac);
  EXPECT_EQ(parsed->sender_ip, inet_addr("10.1.2.3"));
  EXPECT_EQ(parsed->target_ip, inet_addr("10.1.2.9"));

  EXPECT_FALSE(arp::parse(std::span(p).first(arp::kSize - 1)));
  auto other = p;
  other[arp::kProtocolType] = 0x86;  // not IPv4
  EXPECT_FALSE(arp::parse(other));
  other = p;
  other[arp::kHardwareLength] = 8;
  EXPECT_FALSE(arp::parse(other));
}

}  // namespace
}  // namespace qbx::net
