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

TEST(PsTimeline, ScrNeverGoesBackAndNoPesComesAfterItsTime) {
  // A first part ends at SCR 900000; the next part's first pack, moved, would come 0.2 s
  // earlier. It comes once the last pack (2048 bytes at 10.08 Mbit/s) has gone.
  const std::string first = pack_header(900000) + pes(0xE0, -1, -1, 2048 - 14 - 9);
  ASSERT_EQ(first.size(), 2048u);
  const int64_t shift = 900000 - 18000;
  const uint64_t sent = 900000u + 2048u * 90000u / (kRate * 50u);
  struct Case {
    const char* what;
    int64_t pts, dts;  // of the held pack's picture, as multiplexed
    uint64_t moved;    // how much later than the shift alone the stream comes from then on
  };
  const Case cases[] = {
      // Due 0.3 s after the pack: held, it is still in time.
      {"in time", 45000, 27000, 0},
      // Due 0.1 s after the pack, so 0.1 s after the held pack's SCR less the 0.2 s it was
      // held: it moves to come just in time, its PTS with it.
      {"late DTS", 12000, 9000, sent - (9000 + shift)},
      {"late PTS", 9000, -1, sent - (9000 + shift)},
  };
  for (const Case& c : cases) {
    std::string head = first;
    std::string second = pack_header(0) + pes(0xE0, c.pts, c.dts, 100);
    PsTimeline t;
    apply(t, head);
    t.set_shift(shift);
    apply(t, second);
    EXPECT_EQ(scr_at(second, 0), sent) << c.what;
    EXPECT_EQ(stamp_at(second, 14 + 9), uint64_t(c.pts + shift) + c.moved) << c.what;
    if (c.dts >= 0) {
      EXPECT_EQ(stamp_at(second, 14 + 14), uint64_t(c.dts + shift) + c.moved) << c.what;
    }
    // Later packs of that part keep their spacing, and their times with them.
    std::string third = pack_header(90000) + pes(0xE0, 100000, -1, 10);
    apply(t, third);
    EXPECT_EQ(scr_at(third, 0), 90000u + shift + c.moved) << c.what;
    EXPECT_EQ(stamp_at(third, 14 + 9), 100000u + shift + c.moved) << c.what;
    // A new part moves by its own shift and what the stream was held before: no time goes
    // back.
    std::string next = pack_header(0) + pes(0xC0, 5000, -1, 10);
    t.set_shift(5000000);
    apply(t, next);
    EXPECT_EQ(scr_at(next, 0), 5000000u + c.moved) << c.what;
    EXPECT_EQ(stamp_at(next, 14 + 9), 5005000u + c.moved) << c.what;
  }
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

// A system header as the DVD multiplexer writes it: rate, audio and video bounds, and the
// buffer bound entries given as (id, scale, size); id 0xB7 makes an extended id's entry.
struct Bound {
  uint8_t id;
  bool scale;
  uint16_t size;
};
std::string system_header(uint32_t rate, unsigned audio, unsigned video, std::initializer_list<Bound> bounds) {
  std::string h = {0, 0, 1, char(0xBB), 0, 0};
  h += char(0x80 | rate >> 15);
  h += char(rate >> 7);
  h += char(rate << 1 | 1);
  h += char(audio << 2);                 // not fixed, not CSPS
  h += char(0xC0 | 0x20 | video);        // audio and video locked, marker
  h += char(0x7F);
  for (const Bound& b : bounds) {
    h += char(b.id);
    if (b.id == 0xB7) h += {char(0xC0), char(0x55), char(0xB6)};  // extended stream id 0x55
    h += char(0xC0 | (b.scale ? 0x20 : 0) | b.size >> 8);
    h += char(b.size);
  }
  h[4] = char((h.size() - 6) >> 8);
  h[5] = char(h.size() - 6);
  return h;
}

TEST(PsTimeline, EverySystemHeaderBoundsTheWholeStream) {
  const std::string whole = system_header(25200, 1, 1, {{0xB9, true, 232}, {0xB8, false, 32}, {0xBD, false, 0}, {0xBF, true, 2}});
  std::string first = pack_header(0) + whole + pes(0xE0, 45000, -1, 20);
  const std::string first_before = first;
  PsTimeline t;
  apply(t, first);
  EXPECT_EQ(first, first_before);

  // The picture alone goes on: its multiplexer knows no sound and a lower rate.
  struct Case {
    const char* what;
    std::string later;
    std::string want;
  };
  const Case cases[] = {
      {"picture alone", system_header(20000, 0, 1, {{0xB9, true, 232}, {0xB8, false, 32}, {0xBD, false, 0}, {0xBF, true, 2}}),
       whole},
      {"smaller buffers", system_header(20000, 0, 1, {{0xB9, true, 100}, {0xB8, false, 16}, {0xBD, false, 0}, {0xBF, true, 2}}),
       whole},
      // A larger rate and a larger buffer (128-byte units outgrowing 1024-byte ones) stay.
      {"larger", system_header(30000, 0, 1, {{0xB9, false, 2000}, {0xB8, false, 32}}),
       system_header(30000, 1, 1, {{0xB9, false, 2000}, {0xB8, false, 32}})},
      // An entry the first header lacks stays as it is; an extended id's entry is passed by.
      {"own entries", system_header(100, 0, 1, {{0xE0, true, 50}, {0xB7, true, 0x1234}, {0xB9, true, 1}}),
       system_header(30000, 1, 1, {{0xE0, true, 50}, {0xB7, true, 0x1234}, {0xB9, false, 2000}})},
  };
  t.set_shift(900000);
  for (const Case& c : cases) {
    std::string later = pack_header(0) + c.later + pes(0xE0, 45000, -1, 20);
    apply(t, later);
    EXPECT_EQ(later.substr(14, c.want.size()), c.want) << c.what;
    EXPECT_EQ(later.size(), 14 + c.want.size() + 9 + 5 + 20) << c.what;
  }

  // A header whose markers are wrong is not one: left alone.
  std::string broken = system_header(100, 0, 0, {{0xB9, true, 1}});
  broken[6] = char(broken[6] & 0x7F);
  std::string later = pack_header(0) + broken;
  apply(t, later);
  EXPECT_EQ(later.substr(14), broken);
}

}  // namespace
}  // namespace qbx::codecs
