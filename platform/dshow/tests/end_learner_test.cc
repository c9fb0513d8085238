// Learning a stream's end from the packets read: read orders that a real file would not
// easily give (pauses, skew, a held window larger than the bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg/end_learner.h"

namespace qbx::dshow::av {
namespace {

using Time = EndLearner::Time;
constexpr Time kMs = 10000;

struct Packet {
  int stream;
  Time start;  // ms
  Time length;
  int size = 100;
};

// Packets of one stream from `from` to `to` (ms), every `step`.
std::vector<Packet> run(int stream, Time from, Time to, Time step, int size = 100) {
  std::vector<Packet> out;
  for (Time t = from; t < to; t += step) out.push_back({stream, t, step, size});
  return out;
}

// Merged in order of start, as a well interleaved file is read; `skew` reads stream 0
// that much earlier than its time.
std::vector<Packet> interleave(std::vector<Packet> a, const std::vector<Packet>& b, Time skew = 0) {
  std::vector<Packet> out;
  size_t j = 0;
  for (const Packet& p : a) {
    while (j < b.size() && b[j].start <= p.start - skew) out.push_back(b[j++]);
    out.push_back(p);
  }
  while (j < b.size()) out.push_back(b[j++]);
  return out;
}

// What was read and what the learner did, in order: "t1@46" took a packet of stream 1
// starting at 46 ms, "r0@40" released one of stream 0 starting at 40 ms, "end1" ended stream 1.
struct Result {
  std::vector<std::string> log;
  size_t released[2] = {0, 0};
  size_t most_held = 0;
  size_t taken = 0;
  Time learnt[2] = {EndLearner::kNoTime, EndLearner::kNoTime};

  // Where the first entry of that text is (log size when none).
  size_t at(const std::string& what) const {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == what) return i;
    return log.size();
  }
  // Ended only with the data (every stream ends there, in the order its data ends).
  bool ends_with_the_data(int stream) const {
    size_t last_take = 0;
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i][0] == 't') last_take = i;
    return at("end" + std::to_string(stream)) > last_take && at("end" + std::to_string(stream)) < log.size();
  }
};

// look: a quiet stream's next packet is read ahead from the packets still to come, as the
// demultiplexer's second reading does ("a1@11000"); its own copy is then passed over.
Result feed(const std::vector<Packet>& packets, Time from = EndLearner::kNoTime, bool look = false) {
  Result r;
  size_t released = 0;
  size_t next = 0;
  std::vector<bool> ahead(packets.size(), false);
  EndLearner learner(
      [&](AVPacket* p) {
        r.log.push_back("r" + std::to_string(p->stream_index) + "@" + std::to_string(p->pts));
        ++r.released[p->stream_index];
        ++released;
        av_packet_free(&p);
      },
      [&](int stream) { r.log.push_back("end" + std::to_string(stream)); });
  learner.begin({true, true}, from == EndLearner::kNoTime ? from : from * kMs);
  if (look)
    learner.set_look_ahead([&](int stream, AVPacket** found, Time* start, Time* stop) {
      using Ahead = EndLearner::Ahead;
      for (size_t i = next; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (p.stream != stream || ahead[i]) continue;
        ahead[i] = true;
        *found = av_packet_alloc();
        (*found)->stream_index = p.stream;
        (*found)->pts = p.start;
        *start = p.start * kMs;
        *stop = (p.start + p.length) * kMs;
        r.log.push_back("a" + std::to_string(p.stream) + "@" + std::to_string(p.start));
        return Ahead::kFound;
      }
      return Ahead::kEnded;
    });
  for (; next < packets.size(); ++next) {
    const Packet& p = packets[next];
    if (ahead[next]) continue;
    AVPacket* packet = av_packet_alloc();
    packet->stream_index = p.stream;
    packet->pts = p.start;
    packet->size = p.size;  // a size without data: only counted
    r.log.push_back("t" + std::to_string(p.stream) + "@" + std::to_string(p.start));
    learner.take(packet, p.stream, p.start * kMs, (p.start + p.length) * kMs);
    ++r.taken;
    r.most_held = std::max(r.most_held, r.taken - released);
  }
  for (int s = 0; s < 2; ++s) r.learnt[s] = learner.learnt_end(s);
  learner.finish();
  return r;
}

TEST(EndLearner, AStreamAbsentForTheMarginEndsBeforeAnythingPastItsEnd) {
  // Sound for 3 s, pictures for 12 s.
  const Result r = feed(interleave(run(0, 0, 12000, 40), run(1, 0, 3000, 46)));
  ASSERT_LT(r.at("end1"), r.log.size());
  EXPECT_FALSE(r.ends_with_the_data(1));
  EXPECT_TRUE(r.ends_with_the_data(0));
  EXPECT_EQ(r.learnt[1], 3036 * kMs);  // the last packet's end
  EXPECT_EQ(r.released[0], 300u);
  // Pictures up to the sound's end went before its end; the next only after it.
  EXPECT_LT(r.at("r0@3000"), r.at("end1"));
  EXPECT_GT(r.at("r0@3040"), r.at("end1"));
}

TEST(EndLearner, AGapLongerThanTheMarginGoesOnWithItsNextPacketReadAhead) {
  // The sound pauses from 3 s to 11 s of 15 s of pictures: its packet at 11 s goes on once
  // the pictures reach 8 s, before those held behind the pause.
  std::vector<Packet> sound = run(1, 0, 3000, 100);
  for (const Packet& p : run(1, 11000, 15000, 100)) sound.push_back(p);
  const Result gap = feed(interleave(run(0, 0, 15000, 40), sound), EndLearner::kNoTime, true);
  EXPECT_TRUE(gap.ends_with_the_data(0));
  EXPECT_TRUE(gap.ends_with_the_data(1));
  EXPECT_EQ(gap.released[0], 375u);
  EXPECT_EQ(gap.released[1], 70u);
  ASSERT_LT(gap.at("a1@11000"), gap.log.size());
  EXPECT_EQ(gap.at("a1@11000"), gap.at("t0@8000") + 1);
  EXPECT_LT(gap.at("r1@11000"), gap.at("r0@3040"));
  EXPECT_EQ(gap.at("t1@11000"), gap.log.size());  // read once only

  // Nothing more of it to read ahead: it has ended, as without a look.
  const Result ended = feed(interleave(run(0, 0, 12000, 40), run(1, 0, 3000, 46)), EndLearner::kNoTime, true);
  EXPECT_FALSE(ended.ends_with_the_data(1));
  EXPECT_EQ(ended.learnt[1], 3036 * kMs);
  EXPECT_LT(ended.at("r0@3000"), ended.at("end1"));
  EXPECT_GT(ended.at("r0@3040"), ended.at("end1"));
}

TEST(EndLearner, APauseShorterThanTheMarginLosesNothingAndKeepsTimeOrder) {
  // The sound pauses from 3 s to 6 s; the pictures in the pause wait for it.
  std::vector<Packet> sound = run(1, 0, 3000, 100);
  for (const Packet& p : run(1, 6000, 10000, 100)) sound.push_back(p);
  const Result r = feed(interleave(run(0, 0, 10000, 40), sound));
  EXPECT_TRUE(r.ends_with_the_data(0));
  EXPECT_TRUE(r.ends_with_the_data(1));
  EXPECT_EQ(r.released[0], 250u);
  EXPECT_EQ(r.released[1], 70u);
  EXPECT_GT(r.at("r0@4000"), r.at("t1@6000"));
}

TEST(EndLearner, AStreamReadFarBehindTheOtherIsNotEnded) {
  // Pictures read 6 s ahead of their time, all the way: both are present throughout.
  const Result r = feed(interleave(run(0, 0, 20000, 40), run(1, 0, 20000, 46), 6000));
  EXPECT_TRUE(r.ends_with_the_data(0));
  EXPECT_TRUE(r.ends_with_the_data(1));
  EXPECT_EQ(r.released[0], 500u);
  EXPECT_EQ(r.released[1], 435u);
}

TEST(EndLearner, OneTimeStampLeapingAheadEndsNothing) {
  std::vector<Packet> packets = interleave(run(0, 0, 10000, 40), run(1, 0, 10000, 46));
  packets.insert(packets.begin() + 200, Packet{0, 3600000, 40});  // an hour on
  const Result r = feed(packets);
  EXPECT_TRUE(r.ends_with_the_data(0));
  EXPECT_TRUE(r.ends_with_the_data(1));
  EXPECT_EQ(r.released[0], 251u);
  EXPECT_EQ(r.released[1], 218u);
}

TEST(EndLearner, BothStreamsJumpingOnTogetherEndNeither) {
  // A recording whose clock jumps an hour on; the sound's packets after the jump are read
  // 20 ahead of the pictures'.
  std::vector<Packet> packets = interleave(run(0, 0, 15000, 40), run(1, 0, 15000, 46));
  std::vector<Packet> after = interleave(run(0, 3600000, 3610000, 40), run(1, 3600000, 3610000, 46));
  std::stable_partition(after.begin(), after.begin() + 40, [](const Packet& p) { return p.stream == 1; });
  packets.insert(packets.end(), after.begin(), after.end());
  const Result r = feed(packets);
  EXPECT_TRUE(r.ends_with_the_data(0));
  EXPECT_TRUE(r.ends_with_the_data(1));
  EXPECT_EQ(r.released[0], 375u + 250u);
  EXPECT_EQ(r.released[1], 327u + 218u);
}

TEST(EndLearner, FromAPositionAStreamThatNeverComesEnds) {
  // Played from 8 s; the pictures ended at 2 s; the sound starts at its key point before.
  const Result r = feed(run(1, 7900, 20000, 46), 8000);
  ASSERT_LT(r.at("end0"), r.log.size());
  EXPECT_EQ(r.learnt[0], 8000 * kMs);
  EXPECT_EQ(r.released[1], 264u);
  EXPECT_LT(r.at("r1@7900"), r.at("end0"));  // before the position: nothing waits for it
}

TEST(EndLearner, TheHeldPacketsAreBounded) {
  // Large pictures past the sound's end: the oldest go on once the bound is reached.
  const int big = int(EndLearner::kHoldBytes / 32);
  const Result r = feed(interleave(run(0, 0, 12000, 40, big), run(1, 0, 1000, 46)));
  EXPECT_LE(r.most_held, 34u);
  EXPECT_EQ(r.released[0], 300u);
  EXPECT_LT(r.at("end1"), r.log.size());
}

}  // namespace
}  // namespace qbx::dshow::av
