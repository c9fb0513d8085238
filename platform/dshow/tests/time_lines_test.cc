// Each stream's time line: leaps of one stream's stamps against the others', and the
// gaps, stills and skews that are no leap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg/time_lines.h"

namespace qbx::dshow::av {
namespace {

using Time = TimeLines::Time;
constexpr Time kMs = 10000;
constexpr Time kHour = 3600000;  // ms

struct Packet {
  int stream;
  Time start;  // ms, as stamped
  Time length;
};

std::vector<Packet> run(int stream, Time from, Time to, Time step) {
  std::vector<Packet> out;
  for (Time t = from; t < to; t += step) out.push_back({stream, t, step});
  return out;
}

// Merged in order of start; `skew` reads stream 0 that much earlier than its time.
std::vector<Packet> interleave(const std::vector<Packet>& a, const std::vector<Packet>& b, Time skew = 0) {
  std::vector<Packet> out;
  size_t j = 0;
  for (const Packet& p : a) {
    while (j < b.size() && b[j].start <= p.start - skew) out.push_back(b[j++]);
    out.push_back(p);
  }
  while (j < b.size()) out.push_back(b[j++]);
  return out;
}

// Each stream's starts on its time line (ms), in the order read.
std::vector<Time> placed(const std::vector<Packet>& packets, int stream) {
  TimeLines lines;
  lines.begin(2);
  std::vector<Time> out;
  for (const Packet& p : packets) {
    const Time offset = lines.place(p.stream, p.start * kMs, (p.start + p.length) * kMs);
    if (p.stream == stream) out.push_back(p.start + offset / kMs);
  }
  return out;
}

// The stream's stamps that `leaps` picks (by its packet's index and stamp) an hour on.
std::vector<Packet> stamped(std::vector<Packet> packets, int stream, bool (*leaps)(size_t index, Time start)) {
  size_t index = 0;
  for (Packet& p : packets)
    if (p.stream == stream && leaps(index++, p.start)) p.start += kHour;
  return packets;
}

struct Case {
  const char* name;
  std::vector<Packet> packets;
  std::vector<Time> want_pictures;  // the pictures' starts on their line (stream 0), ms
  std::vector<Time> want_sound;     // the sound's (stream 1)
};

std::vector<Time> times(Time from, Time to, Time step) {
  std::vector<Time> out;
  for (Time t = from; t < to; t += step) out.push_back(t);
  return out;
}

std::vector<Time> joined(std::vector<Time> a, const std::vector<Time>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Packet> joined(std::vector<Packet> a, const std::vector<Packet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TimeLines, AStreamGoesOnFromWhereItWasWhenItsStampsLeapAndKeepsItsTimeOtherwise) {
  const std::vector<Packet> pictures = run(0, 0, 30000, 40), sound = run(1, 0, 30000, 46);
  // Pictures and sound both jumping an hour on, the sound's packets after it read 20 ahead.
  std::vector<Packet> both = interleave(run(0, 0, 15000, 40), run(1, 0, 15000, 46));
  std::vector<Packet> after = interleave(run(0, kHour, kHour + 10000, 40), run(1, kHour, kHour + 10000, 46));
  std::stable_partition(after.begin(), after.begin() + 40, [](const Packet& p) { return p.stream == 1; });
  both.insert(both.end(), after.begin(), after.end());
  const Case cases[] = {
      {"the pictures leap an hour on at 10 s",
       stamped(interleave(pictures, sound), 0, [](size_t, Time t) { return t >= 10000; }), times(0, 30000, 40),
       times(0, 30000, 46)},
      {"every other picture stamped an hour on",
       stamped(interleave(pictures, sound), 0, [](size_t i, Time) { return i % 2 == 1; }), times(0, 30000, 40),
       times(0, 30000, 46)},
      {"both leap together", both, times(0, 25000, 40), joined(times(0, 15000, 46), times(15042, 25042, 46))},
      {"the sound has a gap from 5 s to 11 s",
       interleave(pictures, joined(run(1, 0, 5000, 46), run(1, 11000, 30000, 46))), times(0, 30000, 40),
       joined(times(0, 5000, 46), times(11000, 30000, 46))},
      {"the pictures hold a still from 10 s to 17 s",
       interleave(joined(run(0, 0, 10000, 40), run(0, 17000, 30000, 40)), sound),
       joined(times(0, 10000, 40), times(17000, 30000, 40)), times(0, 30000, 46)},
      {"pictures read 6 s ahead, the sound with a gap of 6 s",
       interleave(pictures, joined(run(1, 0, 5000, 46), run(1, 11000, 30000, 46)), 6000), times(0, 30000, 40),
       joined(times(0, 5000, 46), times(11000, 30000, 46))},
      {"the sound starts at 8 s", interleave(pictures, run(1, 8000, 30000, 46)), times(0, 30000, 40),
       times(8000, 30000, 46)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placed(c.packets, 0), c.want_pictures);
    EXPECT_EQ(placed(c.packets, 1), c.want_sound);
  }
}

TEST(TimeLines, APacketReadAheadIsPlacedBesideWhereTheOthersWereInTheData) {
  // Pictures to 10 s, then a still of a minute; the sound read to 15 s.
  const std::vector<Packet> read = interleave(run(0, 0, 10000, 40), run(1, 0, 15000, 46));
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside the sound at 70 s" : "against the sound as read");
    TimeLines lines;
    lines.begin(2);
    for (const Packet& p : read) lines.place(p.stream, p.start * kMs, (p.start + p.length) * kMs);
    // The picture after the still, read ahead: in the data it lies beside the sound at 70 s.
    const Time offset = beside ? lines.place(0, 70000 * kMs, 70040 * kMs, 70000 * kMs)
                               : lines.place(0, 70000 * kMs, 70040 * kMs);
    EXPECT_EQ(offset == 0, beside);  // read against 15 s it would look like a leap
    if (beside) {
      EXPECT_EQ(lines.place(1, 15000 * kMs, 15046 * kMs), 0);
    }
  }
}

TEST(TimeLines, StampsBeyondWhatFitsLeaveTheLineAsItIs) {
  TimeLines lines;
  lines.begin(2);
  EXPECT_EQ(lines.place(0, 0, 400000), 0);
  EXPECT_EQ(lines.place(1, 0, 460000), 0);
  EXPECT_EQ(lines.place(0, 400000, 800000), 0);
  const Time offset = 800000 - (INT64_MAX - 10);
  EXPECT_EQ(lines.place(0, INT64_MAX - 10, INT64_MAX), offset);
  EXPECT_EQ(lines.place(0, TimeLines::kNoTime, TimeLines::kNoTime), offset);
  EXPECT_EQ(lines.place(0, INT64_MIN + 1, INT64_MIN + 2), offset);  // does not fit on its line
  EXPECT_EQ(lines.place(2, 0, 0), 0);  // no such stream
  EXPECT_EQ(lines.place(-1, 0, 0), 0);
}

}  // namespace
}  // namespace qbx::dshow::av
