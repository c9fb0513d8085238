// The three datagram formats of the registration, ID and name-image services.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "server/regsvc/bootp_record.h"
#include "server/regsvc/name_record.h"
#include "server/regsvc/reg_record.h"

namespace zelsms {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time and skips spaces, so the spaces in expected layouts only mark
// fields; each field must have an even number of digits.
Bytes hex(const char* text) {
  Bytes b;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(static_cast<std::uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

Bytes registration(std::uint32_t type, std::uint32_t magic, std::size_t size = reg::kSize) {
  Bytes b(size, 0);
  // Requests shorter than 8 bytes stay all zero; sizes from 8 to 19 get the head cut at the end by
  // the copy_n below.
  if (size >= 8) {
    Bytes head = {static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
                  static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                  static_cast<std::uint8_t>(magic >> 24), static_cast<std::uint8_t>(magic >> 16),
                  static_cast<std::uint8_t>(magic >> 8), static_cast<std::uint8_t>(magic),
                  0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xEE, 0xEE, 192, 168, 1, 7};
    std::copy_n(head.begin(), std::min(head.size(), size), b.begin());
  }
  return b;
}

TEST(RegRecord, OnlyAWholeRequestWithTypeAndMagicIsTaken) {
  auto good = reg::parse_request(registration(1, 0xBABEFAFE));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->mac, (std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(good->claimed, inet_addr("192.168.1.7"));
  EXPECT_FALSE(reg::parse_request(registration(1, 0xFAFEBABE)));  // a reply seen on the wire
  EXPECT_FALSE(reg::parse_request(registration(2, 0xBABEFAFE)));
  // 51 and 53 are one byte either side of the whole request, so only the exact size is taken.
  EXPECT_FALSE(reg::parse_request(registration(1, 0xBABEFAFE, 51)));
  EXPECT_FALSE(reg::parse_request(registration(1, 0xBABEFAFE, 53)));
  EXPECT_FALSE(reg::parse_request({}));
}

// Addresses appear in network order as inet_addr gives them, and each port is big-endian followed
// by two zero bytes, e.g. 5906 becomes 1712 and 16886 becomes 41F6.
TEST(RegRecord, ReplyLayout) {
  reg::Reply r;
  r.mac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  r.src_addr = inet_addr("192.168.1.7");
  r.src_port = 0x1234;
  r.ui_addr = inet_addr("192.168.1.2");
  r.ui_port = 5906;
  r.stream_addr = inet_addr("10.0.0.3");
  r.stream_port = 6337;
  r.console = 1;
  r.cons_addr = inet_addr("10.0.0.4");
  r.cons_port = 16886;
  auto b = reg::build_reply(r);
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            hex("00000001 FAFEBABE AABBCCDDEEFF 0000 C0A80107 1234 0000 C0A80102 1712 0000"
                "0A000003 18C1 0000 00000001 0A000004 41F6 0000"));
}

// Every byte is preset to 0x5A so any byte the code under test rewrites outside its fields shows
// up; op, htype and hlen sit at 0 to 2, ciaddr at 12 and the MAC at 28, as in the BOOTP layout.
Bytes id_request(std::size_t size, std::uint8_t op = 1, std::uint8_t htype = 1, std::uint8_t hlen = 6) {
  Bytes b(size, 0x5A);  // every other byte must come back as it was
  b[0] = op;
  b[1] = htype;
  b[2] = hlen;
  Bytes ciaddr = {10, 1, 2, 3};
  std::copy(ciaddr.begin(), ciaddr.end(), b.begin() + 12);
  Bytes mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  std::copy(mac.begin(), mac.end(), b.begin() + 28);
  return b;
}

TEST(BootpRecord, RequestChecks) {
  // The expected size depends on the port: 300 bytes on 16867, 548 on the standard BOOTP server
  // port 67.
  EXPECT_EQ(bootp::request_size(16867), 300u);
  EXPECT_EQ(bootp::request_size(67), 548u);
  auto r = bootp::parse_request(id_request(300), 300);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ciaddr, inet_addr("10.1.2.3"));
  EXPECT_EQ(r->mac, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 0x42}));
  EXPECT_TRUE(bootp::parse_request(id_request(548), 548));
  struct Case {
    const char* what;
    Bytes d;
    std::size_t expected;
  } refused[] = {
      {"reply op", id_request(300, 2), 300},
      {"not Ethernet", id_request(300, 1, 6), 300},
      {"hardware length", id_request(300, 1, 1, 16), 300},
      {"300 bytes on port 67", id_request(300), 548},
      {"short", id_request(299), 299},
  };
  for (const auto& c : refused) EXPECT_FALSE(bootp::parse_request(c.d, c.expected)) << c.what;
}

TEST(BootpRecord, ReplyReplacesOnlyItsFields) {
  Bytes req = id_request(300);
  Bytes rep = bootp::build_reply(req, inet_addr("10.1.2.9"), inet_addr("10.1.2.1"), "dongle.bin");
  ASSERT_EQ(rep.size(), 300u);
  // The reply is the request with op 2, yiaddr and siaddr at bytes 16 to 23, and the 128-byte file
  // field at 108 zeroed before the name is written.
  Bytes want = req;
  want[0] = 2;
  Bytes y = {10, 1, 2, 9, 10, 1, 2, 1};
  std::copy(y.begin(), y.end(), want.begin() + 16);
  std::fill_n(want.begin() + 108, 128, 0);
  std::string file = "dongle.bin";
  std::copy(file.begin(), file.end(), want.begin() + 108);
  EXPECT_EQ(rep, want);
  // A name of more than 128 bytes is cut at the field.
  Bytes cut = bootp::build_reply(req, 0, 0, std::string(200, 'n'));
  EXPECT_EQ(std::count(cut.begin() + 108, cut.begin() + 236, 'n'), 128);
  // Byte 236, the first past the file field, keeps its 0x5A, so a 200-byte name writes nothing
  // beyond the field.
  EXPECT_EQ(cut[236], 0x5A);
}

// A 24-byte header followed by width, height, foreground, background and size as big-endian words
// makes 44 bytes.
Bytes name_request(std::uint32_t w, std::uint32_t h, std::uint32_t size) {
  Bytes b = hex("00000001 12345678 0A0B0C0D0E0F 0000 00000000 0000 0000");
  for (std::uint32_t v : {w, h, 0x00FF8000u, 0x000000FFu, size}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  return b;
}

TEST(NameRecord, RequestAndBounds) {
  ASSERT_EQ(name_request(1, 1, 1).size(), 44u);
  auto r = nameimg::parse_request(name_request(100, 20, 4000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 1u);
  EXPECT_EQ(r->magic, 0x12345678u);
  EXPECT_EQ(r->width, 100u);
  EXPECT_EQ(r->height, 20u);
  EXPECT_EQ(r->foreground, 0x00FF8000u);
  EXPECT_EQ(r->background, 0x000000FFu);
  EXPECT_EQ(r->size, 4000u);
  EXPECT_FALSE(nameimg::parse_request(Bytes(43)));
  EXPECT_FALSE(nameimg::parse_request(Bytes(45)));
  EXPECT_TRUE(nameimg::is_name_port(16891));
  EXPECT_TRUE(nameimg::is_name_port(16892));
  EXPECT_FALSE(nameimg::is_name_port(16867));
  // The lowest and highest of the three colour bytes swap places; the top byte stays zero.
  EXPECT_EQ(nameimg::bgr_of(0x00112233), 0x00332211u);

  // Width runs from 1 to 1024 and height from 1 to 256, at two bytes per pixel plus one more per
  // row when the width is odd: 3x2 takes 14 bytes, so 15 is refused. 65459 is the most allowed,
  // since 48 + 65459 = 65507, the largest UDP payload over IPv4.
  struct Case {
    std::uint32_t w, h, size;
    bool ok;
  } cases[] = {
      {100, 20, 4000, true},      {100, 20, 10, true},        {100, 20, 0, true},
      {0, 20, 4000, false},       {100, 0, 4000, false},      {1025, 20, 4000, false},
      {100, 257, 4000, false},    {0xFFFFFFFF, 20, 4000, false}, {100, 20, 65459, false},
      {100, 20, 4001, false},     {3, 2, 14, true},           {3, 2, 15, false},
      {1024, 256, 65460, false},    {100, 20, 0xFFFFFFFF, false}, {1024, 256, 65459, true},
  };
  for (const auto& c : cases) {
    auto req = nameimg::parse_request(name_request(c.w, c.h, c.size));
    ASSERT_TRUE(req);
    EXPECT_EQ(nameimg::answerable(*req), c.ok) << c.w << "x" << c.h << " " << c.size;
    // A refused request gets an empty reply, while an answered one is the 48-byte header plus
    // exactly `size` image bytes.
    Bytes image(c.ok ? c.size : 0, 1);
    auto reply = nameimg::build_reply(*req, 0, 0, image);
    EXPECT_EQ(reply.size(), c.ok ? 48 + c.size : 0) << c.w << "x" << c.h << " " << c.size;
  }
}

TEST(NameRecord, ReplyLayout) {
  auto req = nameimg::parse_request(name_request(4, 1, 6));
  ASSERT_TRUE(req);
  // Five bytes for a size of 6 leave one zero byte at the end; the checksum FD030000 is the
  // little-endian byte sum 4 × 255 + 1 = 1021, and the address bytes come out reversed.
  Bytes image = {0xFF, 0xFF, 0xFF, 0xFF, 0x01};  // shorter than asked: zero filled
  auto b = nameimg::build_reply(*req, inet_addr("192.168.1.5"), 0xABCD, image);
  EXPECT_EQ(b, hex("00000002 AFEFABEB 0A0B0C0D0E0F 0000 0501A8C0 ABCD 0000 00000004 00000001"
                   "00FF8000 000000FF 00000006 FD030000 FFFFFFFF0100"));
}

}  // namespace
}  // namespace zelsms
