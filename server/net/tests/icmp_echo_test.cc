/*
 * Checks the byte layout of an echo request, and the length checks that parse_reply applies to a
 * reply that begins with its IPv4 header.
 */
#include "server/net/icmp_echo.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelsms {
namespace {

TEST(IcmpEcho, RequestLayout) {
  auto p = icmp_echo::request(0x1234, 2, 0xAABBCCDDu);
  ASSERT_EQ(p.size(), 44u);
  // Type 8 and code 0 come first, then identifier, sequence and timestamp, each low byte first.
  // The checksum bytes are skipped here and are verified by the whole-packet sum instead.
  const std::uint8_t head[] = {8, 0, 0, 0, 0x34, 0x12, 0x02, 0x00, 0xDD, 0xCC, 0xBB, 0xAA};
  for (std::size_t i = 0; i < sizeof head; ++i) {
    if (i == 2 || i == 3) continue;  // checksum
    EXPECT_EQ(p[i], head[i]) << "byte " << i;
  }
  // After the 12-byte head, 32 bytes of 0x45 bring the request to 44.
  for (std::size_t i = 12; i < 44; ++i) EXPECT_EQ(p[i], 0x45) << "byte " << i;
  EXPECT_EQ(qbx::net::inet_checksum(p), 0) << "checksum in place sums to zero";
}

TEST(IcmpEcho, ReplyNeedsItsIpHeaderAndEightBytes) {
  std::vector<std::uint8_t> packet(20 + 8, 0);
  packet[0] = 0x45;  // IPv4, 20-byte header
  packet[20] = icmp_echo::kEchoReply;
  packet[24] = 0x34;
  packet[25] = 0x12;
  packet[26] = 1;
  auto r = icmp_echo::parse_reply(packet);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 0);
  EXPECT_EQ(r->identifier, 0x1234);
  EXPECT_EQ(r->sequence, 1);

  // 27 bytes are one short of the 20-byte header plus the 8 ICMP bytes.
  EXPECT_FALSE(icmp_echo::parse_reply(std::span(packet).first(27)));
  packet[0] = 0x46;  // 24-byte header: 4 bytes short now
  EXPECT_FALSE(icmp_echo::parse_reply(packet));
  packet[0] = 0x43;  // a header length below the minimum
  EXPECT_FALSE(icmp_echo::parse_reply(packet));
  EXPECT_FALSE(icmp_echo::parse_reply({}));
}

}  // namespace
}  // namespace zelsms
