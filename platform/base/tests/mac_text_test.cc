/*
 * Checks the identity's dash-separated upper-case hex form and its fixed length.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/base/mac_text.h"

namespace qbx::base {
namespace {

TEST(MacText, UpperCaseHexWithDashes) {
  // Bytes below 0x10 check the zero padding, and 0x0a and 0x0b the upper-case digits.
  std::array<std::uint8_t, 6> mac{0x00, 0x0a, 0x0b, 0xff, 0x10, 0x01};
  std::string id = mac_to_identity(mac);
  EXPECT_EQ(id, "00-0A-0B-FF-10-01");
  EXPECT_EQ(id.size(), kIdentityLength);
}

}  // namespace
}  // namespace qbx::base
