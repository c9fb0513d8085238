/*
 * Checks the ServerInit encoding against the bytes of the box's own screen, decodes them back, and
 * checks the big-endian order of the fields and of the security word.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/tcp/rfb_wire.h"

namespace qbx::common::rfb {
namespace {

TEST(RfbWire, ServerInitOfTheScreen) {
  ServerInit init{kScreenWidth, kScreenHeight, kScreenPixelFormat, 10};
  auto bytes = encode_server_init(init);
  const std::vector<std::uint8_t> expected{0x02, 0xD0, 0x02, 0x40, 0x18, 0x18, 0x00, 0x00,
                                           0x00, 0x07, 0x00, 0x07, 0x00, 0x03, 0x00, 0x03,
                                           0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);

  // The fixed-size array converts directly to the 24-byte span that decode_server_init takes.
  auto back = decode_server_init(bytes);
  EXPECT_EQ(back.width, 720);
  EXPECT_EQ(back.height, 576);
  EXPECT_EQ(back.format.red_max, 7);
  EXPECT_EQ(back.format.green_shift, 3);
  EXPECT_EQ(back.format.blue_shift, 6);
  EXPECT_EQ(back.name_length, 10u);
}

TEST(RfbWire, FieldsAreBigEndian) {
  // Distinct bytes in each field show the order: 0x1234 starts with 0x12, 0xABCD ends at byte 3
  // with 0xCD, and 0x01020304 runs from offset 20 to 23.
  ServerInit init{0x1234, 0xABCD, {}, 0x01020304};
  init.format.red_max = 0xFF00;
  auto bytes = encode_server_init(init);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[3], 0xCD);
  EXPECT_EQ(bytes[server_init::kPixelFormat + pixel_format::kRedMax], 0xFF);
  EXPECT_EQ(bytes[server_init::kNameLength], 0x01);
  EXPECT_EQ(bytes[server_init::kNameLength + 3], 0x04);
  auto security = encode_security(kSecurityNone);
  EXPECT_EQ(std::vector<std::uint8_t>(security.begin(), security.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace qbx::common::rfb
