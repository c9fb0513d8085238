#include "outside/standins/box/tftp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbx::box {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TftpClient, OptionAcknowledgementInEitherLayout) {
  // The box's server puts a 16-bit 0 before the option name; RFC 2347 servers do not.
  EXPECT_EQ(oack_block_size(bytes(std::string("\0\6\0\0blksize\0" "1024\0", 17))), 1024u);
  EXPECT_EQ(oack_block_size(bytes(std::string("\0\6blksize\0" "1428\0", 15))), 1428u);
  EXPECT_EQ(oack_block_size(bytes(std::string("\0\6tsize\0" "9\0BLKSIZE\0" "512\0", 22))), 512u);
  EXPECT_FALSE(oack_block_size(bytes(std::string("\0\6tsize\0" "9\0", 10))));
  EXPECT_FALSE(oack_block_size(bytes(std::string("\0\6blksize\0" "1k\0", 13))));
  EXPECT_FALSE(oack_block_size(bytes(std::string("\0\3\0\1", 4))));
}

}  // namespace
}  // namespace qbx::box
