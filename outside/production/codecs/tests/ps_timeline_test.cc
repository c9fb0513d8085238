// Moving a program stream's times: what the encoder does to the packs of a multiplexer
// that started again in the middle of a stream.
#include "outside/production/codecs/ps_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qbx::codecs {
namespace {

constexpr uint32_t kRate = 25200;  // 10.08 Mbit/s in units of 50 bytes a second

std::string pack_header(uint64_t scr, uint32_t rate = kRate) {
  std::string p = {0, 0, 1, char(0xBA)};
  p += char(0x44 | ((scr >> 30) & 7) << 3 | ((scr >> 28) & 3));
  p += char(scr >> 20);
  p += char(((scr >> 15) & 0x1F) << 3 | 0x04 | ((scr >> 13) & 3));
  p += char(scr >> 5);
  p += char((scr & 0x1F) << 3 | 0x04 | 0x01);  // SCR extension 0x80 in the top two bits
  p += char(0x01);
  p += char(rate >> 14);
  p += char(rate >> 6);
  p += char((rate << 2) | 3);
  p += char(0xF8);
  return p;
}

std::string stamp(unsigned prefix, uint64_t t) {
  return {char(prefix << 4 | ((t >> 30) & 7) << 1 | 1), char(t >> 22), char(((t >> 15) & 0x7F) << 1 | 1),
          char(t >> 7), char((t & 0x7F) << 1 | 1)};
}

// A PES packet of stream id with a PTS (and a DTS) and payload bytes of 0x55.
std::string pes(uint8_t id, int64_t pts, int64_t dts, size_t payload) {
  std::string header;
  unsigned flags = 0;
  if (pts >= 0) {
    flags = dts >= 0 ? 0xC0 : 0x80;
    header += stamp(dts >= 0 ? 3 : 2, uint64_t(pts));
    if (dts >= 0) header += stamp(1, uint64_t(dts));
  }
  std::string p = {0, 0, 1, char(id)};
  const size_t length = 3 + header.size() + payload;
  p += char(length >> 8);
  p += char(length);
  p += char(0x81);
  p += char(flags);
  p += char(header.size());
  return p + header + std::string(payload, '\x55');
}

std::string padding(size_t bytes) {
  std::string p = {0, 0, 1, char(0xBE), char(bytes >> 8), char(bytes)};
  return p + std::string(bytes, '\xFF');
}

uint64_t scr_at(const std::string& s, size_t pack) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data()) + pack + 4;
  return uint64_t((b[0] >> 3) & 7) << 30 | uint64_t(b[0] & 3) << 28 | uint64_t(b[1]) << 20 |
         uint64_t((b[2] >> 3) & 0x1F) << 15 | uint64_t(b[2] & 3) << 13 | uint64_t(b[3]) << 5 | uint64_t(b[4] >> 3);
}

uint64_t stamp_at(const std::string& s, size_t at) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data()) + at;
  return uint64_t((b[0] >> 1) & 7) << 30 | uint64_t(b[1]) << 22 | uint64_t(b[2] >> 1) << 15 | uint64_t(b[3]) << 7 |
         uint64_t(b[4] >> 1);
}

void apply(PsTimeline& t, std::string& s) { t.apply(reinterpret_cast<uint8_t*>(s.data()), s.size()); }

TEST(PsTimeline, MovesEveryTimeAndNothingElse) {
  // A pack with a system-header-like packet, a video packet with both stamps, an audio
  // packet with a PTS, one without, and padding.
  std::string s = pack_header(1000);
  const size_t video = s.size();
  s += pes(0xE0, 50000, 46400, 40);
  const size_t audio = s.size();
  s += pes(0xC0, 47000, -1, 20);
  s += pes(0xC0, -1, -1, 10);
  s += padding(12);
  std::string want = s;

  PsTimeline t;
  t.set_shift(90000);
  apply(t, s);
  EXPECT_EQ(scr_at(s, 0), 91000u);
  EXPECT_EQ(stamp_at(s, video + 9), 140000u);
  EXPECT_EQ(stamp_at(s, video + 14), 136400u);
  EXPECT_EQ(stamp_at(s, audio + 9), 137000u);
  // Only the time bits changed: prefixes, markers, the SCR extension and the payloads stay.
  EXPECT_EQ(s[video + 9] & 0xF1, want[video + 9] & 0xF1);
  EXPECT_EQ(s[video + 14] & 0xF1, want[video + 14] & 0xF1);
  EXPECT_EQ(s[8] & 0x07, want[8] & 0x07);
  EXPECT_EQ(s[9], want[9]);
  std::string rest = s, rest_want = want;
  for (size_t at : {size_t(4), video + 9, video + 14, audio + 9}) {
    rest.replace(at, 5, 5, '\0');
    rest_want.replace(at, 5, 5, '\0');
  }
  EXPECT_EQ(rest, rest_want);
}

TEST(PsTimeline, ScrNeverGoesBack) {
  // A first part ends at SCR 900000; the next part's first pack, moved, would come 0.2 s
  // earlier. It comes once the last pack (2048 bytes at 10.08 Mbit/s) has gone.
  std::string first = pack_header(900000) + pes(0xE0, -1, -1, 2048 - 14 - 9);
  ASSERT_EQ(first.size(), 2048u);
  std::string second = pack_header(0) + pes(0xE0, 45000, -1, 100);
  PsTimeline t;
  apply(t, first);
  t.set_shift(900000 - 18000);
  apply(t, second);
  EXPECT_EQ(scr_at(second, 0), 900000u + 2048u * 90000u / (kRate * 50u));
  EXPECT_EQ(stamp_at(second, 14 + 9), 45000u + 900000u - 18000u);
  // Later packs of that part, no longer behind, keep their own spacing.
  std::string third = pack_header(90000);
  apply(t, third);
  EXPECT_EQ(scr_at(third, 0), 90000u + 900000u - 18000u);
}

TEST(PsTimeline, TimesWrapAtThirtyThreeBits) {
  const uint64_t top = (uint64_t(1) << 33) - 100;
  std::string s = pack_header(top) + pes(0xC0, int64_t(top), -1, 4);
  PsTimeline t;
  t.set_shift(300);
  apply(t, s);
  EXPECT_EQ(scr_at(s, 0), 200u);
  EXPECT_EQ(stamp_at(s, 14 + 9), 200u);
}

TEST(PsTimeline, WhatDoesNotParseIsLeftAlone) {
  const std::string whole = pack_header(1000) + pes(0xE0, 5000, -1, 30);
  // Cut inside the pack header, inside the PES header, inside a stamp; garbage; an MPEG-1 pack.
  std::string mpeg1 = whole;
  mpeg1[4] = 0x21;
  for (std::string s : {whole.substr(0, 10), whole.substr(0, 18), whole.substr(0, 25), std::string("\x00\x00\x02zz", 5),
                        mpeg1}) {
    const std::string before = s;
    PsTimeline t;
    t.set_shift(12345);
    apply(t, s);
    if (s.size() >= 14 && before.size() >= 14 && (before[4] & 0xC0) == 0x40)
      EXPECT_EQ(s.substr(14), before.substr(14));  // the pack header itself is whole
    else
      EXPECT_EQ(s, before);
  }
}

}  // namespace
}  // namespace qbx::codecs
