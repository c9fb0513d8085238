/*
 * Tests the settings reader on in-memory text through getentry and on a missing folder through
 * load_settings. Defaults stand, values convert per key, port lists change by position, text
 * values are cut to their limits and long lines split into pieces.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "server/core/settings.h"

namespace zelsms {
namespace {

HdsConf parse(const std::string& text) {
  HdsConf c;
  getentry(text, c);
  return c;
}

TEST(Settings, DefaultsStandWithoutAFile) {
  HdsConf c;
  // A missing settings.dat returns 0 and leaves every checked default in place.
  EXPECT_EQ(load_settings("/nonexistent-folder/", c), 0);
  EXPECT_EQ(c.DC_IP, 0u);
  EXPECT_EQ(c.dcrpt[0], 16867);
  EXPECT_EQ(c.dcrpt[1], 16891);
  EXPECT_EQ(c.DC_FLPORT[3], 16872);
  EXPECT_EQ(c.DC_FLIMG, "dongle.bin");
  EXPECT_EQ(c.SSRV_PORT, 6337);
  EXPECT_EQ(c.CONS, 0u);
  EXPECT_EQ(c.MAXN_SMDBENT, 100u);
}

TEST(Settings, ScalarValues) {
  struct Case {
    const char* text;
    // Member pointers let one table cover 32-bit and 16-bit fields; each case sets exactly one,
    // and the loop reads whichever is non-null.
    std::uint32_t HdsConf::*field32;
    std::uint16_t HdsConf::*field16;
    std::uint32_t want;
  } cases[] = {
      {"dc_ip=DHCP\n", &HdsConf::DC_IP, nullptr, 0xFFFFFFFFu},
      {"DC_IP=Auto\n", &HdsConf::DC_IP, nullptr, 0},
      {"DC_IP=192.168.1.9\n", &HdsConf::DC_IP, nullptr, inet_addr("192.168.1.9")},
      {"DC_IP=bogus\n", &HdsConf::DC_IP, nullptr, 0},
      {"DC_IP = 10.0.0.1\n", &HdsConf::DC_IP, nullptr, 0},  // token is the bare key
      {"SSRV_IP=255.255.255.255\n", &HdsConf::SSRV_IP, nullptr, 0},
      {"GUI_IP=ALL\n", &HdsConf::GUI_IP, nullptr, 0},
      {"CONS_IP=10.1.2.3 # console\n", &HdsConf::CONS_IP, nullptr, inet_addr("10.1.2.3")},
      {"GUI_PORT=0x1712\n", nullptr, &HdsConf::GUI_PORT, 5906},
      {"GUI_PORT=05906\n", nullptr, &HdsConf::GUI_PORT, 5},
      {"SSRV_PORT=70000\n", nullptr, &HdsConf::SSRV_PORT, 70000 % 65536},
      {"SSRV_PORT=\n", nullptr, &HdsConf::SSRV_PORT, 6337},  // no value: unchanged
      {"MAXN_MQBXS=12abc\n", &HdsConf::MAXN_MQBXS, nullptr, 12},
      {"MAXN_SMDBENT=zz\n", &HdsConf::MAXN_SMDBENT, nullptr, 0},
      {"CONS=YES\n", &HdsConf::CONS, nullptr, 1},
      {"CONS=on\n", &HdsConf::CONS, nullptr, 0},
      {"SSRV_PORT=7000\r\n", nullptr, &HdsConf::SSRV_PORT, 7000},
      {"   \n  SSRV_PORT=7001\n", nullptr, &HdsConf::SSRV_PORT, 7001},  // continuation line
      {"#SSRV_PORT=7002\n\nSSRV_PORT=7003\nSSRV_PORT=7004\n", nullptr, &HdsConf::SSRV_PORT, 7004},
      {"==SSRV_PORT=7005=junk\n", nullptr, &HdsConf::SSRV_PORT, 7005},
      {"SSRV_PORT=7006\x01" "9\n", nullptr, &HdsConf::SSRV_PORT, 7006},
  };
  // Among the cases: 05906 reads as octal and stops at 9, giving 5; 70000 wraps to 4464 in a
  // 16-bit port; only YES turns CONS on here; a control byte ends the value; the last of repeated
  // keys wins.
  for (const auto& c : cases) {
    HdsConf conf = parse(c.text);
    std::uint32_t got = c.field32 ? conf.*c.field32 : conf.*c.field16;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Settings, ListsChangeByPosition) {
  // Only the positions given change: DC_FLPORT keeps its defaults past the first, and DC_RPORT
  // fills dcrpt.
  HdsConf c = parse("DC_FLPORT=17000\nDC_RPORT=16867,0,16900\nDC_APORT=1,2,3,4,5,6,7\n");
  EXPECT_EQ(c.DC_FLPORT[0], 17000);
  EXPECT_EQ(c.DC_FLPORT[1], 16870);
  EXPECT_EQ(c.DC_FLPORT[3], 16872);
  EXPECT_EQ(c.dcrpt[1], 0);
  EXPECT_EQ(c.dcrpt[2], 16900);
  EXPECT_EQ(c.DC_APORT[5], 6);
  // A later line overwrites only its own positions, so 9 replaces the first entry while 2 from the
  // earlier line stays.
  HdsConf later = parse("DC_RPORT=1,2\nDC_RPORT=9\n");
  EXPECT_EQ(later.dcrpt[0], 9);
  EXPECT_EQ(later.dcrpt[1], 2);
}

TEST(Settings, TextValuesAreCut) {
  std::string long_name(200, 'n');
  // 200-character names are cut to 128 and 127 characters; an unrecognised DC_AUCAST value keeps
  // the default 1.
  HdsConf c = parse("DC_FLIMG=" + long_name + "\nSSRV_ROOT=" + long_name + "\nDC_AUCAST=maybe\n");
  EXPECT_EQ(c.DC_FLIMG.size(), 128u);
  EXPECT_EQ(c.SSRV_ROOT.size(), 127u);
  EXPECT_EQ(c.DC_AUCAST, 1);
  EXPECT_EQ(parse("DC_AUCAST=No\n").DC_AUCAST, 0);
}

TEST(Settings, LongLinesComeInPieces) {
  // 2047 characters make one line; what follows on the same line is read as the next.
  std::string text = std::string(2047, ' ') + "SSRV_PORT=7100\n";
  EXPECT_EQ(parse(text).SSRV_PORT, 7100);
  EXPECT_EQ(settings_tag("maxn_smdbent"), 18);
  EXPECT_EQ(settings_tag("NOPE"), 0);
}

}  // namespace
}  // namespace zelsms
