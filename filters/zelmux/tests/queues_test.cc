// The stream queues: cutting, stamping, bounds against garbage, the subtitle store.
#include <gtest/gtest.h>

#include "filters/zelmux/audio_queue.h"
#include "filters/zelmux/sample_input.h"
#include "filters/zelmux/subtitle_store.h"
#include "filters/zelmux/tests/mux_test_util.h"
#include "filters/zelmux/timed_buffer.h"
#include "filters/zelmux/video_queue.h"

namespace zelmux::test {
namespace {

// time_at(offset, tolerance) gives the newest mark at or before offset that lies no more than
// tolerance bytes back. consume shifts the marks with the bytes: after consume(15), the mark at 20
// sits at 5 and the mark at 0 is gone.
TEST(TimedBuffer, MarksFollowConsumeAndToleranceLooksBackOnly) {
  TimedBuffer b;
  const Bytes ten(10, 0x55);
  b.append(ten.data(), 10, 100);  // mark at 0
  b.append(ten.data(), 10);
  b.append(ten.data(), 10, 300);  // mark at 20
  EXPECT_EQ(b.time_at(0, 0), 100);
  EXPECT_EQ(b.time_at(5, 4), std::nullopt);
  EXPECT_EQ(b.time_at(5, 5), 100);
  EXPECT_EQ(b.time_at(19, 0), std::nullopt);  // a mark after the offset never counts
  EXPECT_EQ(b.time_at(25, 100), 300);         // the newest mark wins
  b.consume(15);
  EXPECT_EQ(b.size(), 15u);
  EXPECT_EQ(b.marks(), 1u);
  EXPECT_EQ(b.time_at(5, 0), 300);
  b.consume(100);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.marks(), 0u);
}

struct Push {
  Bytes bytes;
  std::optional<int64_t> time;
};
// times lists the expected time of each queued unit, in queue order.
struct VideoCase {
  const char* name;
  std::vector<Push> pushes;
  bool flush;
  std::vector<UnitType> types;
  std::vector<std::optional<int64_t>> times;  // of each unit
};

constexpr auto S = UnitType::kSequenceHeader;
constexpr auto G = UnitType::kGopHeader;
constexpr auto P = UnitType::kPicture;

TEST(VideoStreamQueue, CutsAndStamps) {
  const Bytes garbage(100, 0x47);
  const Bytes gop = gop_header();
  // A unit is queued only once the next start code ends it, and flush queues the last one. At 25
  // fps, tref 0 is stamped 7200 ticks (two 3600-tick frames) before the sequence header's time,
  // and a header without a time counts as 0, which gives -7200. At code 1 the offset is 90000 -
  // 82174 = 7826.
  const std::vector<VideoCase> cases = {
      {"one piece, last picture waits", {{cat({seq_header(), gop, picture(0, 20), picture(1, 20)}), {}}}, false,
       {S, G, P}, {{}, {}, -7200}},
      {"end of input queues the waiting unit", {{cat({seq_header(), gop, picture(0, 20), picture(1, 20)}), {}}}, true,
       {S, G, P, P}, {{}, {}, -7200, {}}},
      {"bytes before the first start code are dropped", {{cat({garbage, seq_header(), gop}), {}}}, true, {S, G},
       {{}, {}}},
      {"start code in the last 7 bytes waits",
       {{cat({seq_header(), Bytes(gop.begin(), gop.begin() + 7)}), {}}}, false, {}, {}},
      {"... and counts with the next bytes",
       {{cat({seq_header(), Bytes(gop.begin(), gop.begin() + 7)}), {}}, {{gop[7]}, {}}, {picture(1, 4), {}}},
       false, {S, G}, {{}, {}}},
      {"tref 0 after a sequence header at 90000, 25 fps", {{cat({seq_header(3), gop}), 90000}, {picture(0, 4), {}}},
       true, {S, G, P}, {90000, {}, 82800}},
      {"frame rate code 0 takes 7200", {{cat({seq_header(0), gop}), 90000}, {picture(0, 4), {}}}, true, {S, G, P},
       {90000, {}, 82800}},
      {"23.976 fps", {{cat({seq_header(1), gop}), 90000}, {picture(0, 4), {}}}, true, {S, G, P}, {90000, {}, 82174}},
      {"a time given to a picture is kept", {{seq_header(), {}}, {picture(0, 4), 5000}}, true, {S, P}, {{}, 5000}},
      {"tref 1 without a time stays without", {{seq_header(), {}}, {picture(1, 4), {}}}, true, {S, P}, {{}, {}}},
      {"a mark inside a unit is not its time",
       {{cat({seq_header(), Bytes{0x00}}), {}}, {cat({Bytes{0x11}, gop}), 700}}, true, {S, G}, {{}, {}}},
      {"a sample's own start code gets its time",
       {{seq_header(), 1000}, {gop, 2000}, {picture(2, 10), 3000}}, true, {S, G, P}, {1000, 2000, 3000}},
      {"a picture cut short by the next start code is dropped",
       {{cat({seq_header(), Bytes{0x00, 0x00, 0x01, 0x00}, gop}), {}}}, true, {S, G}, {{}, {}}},
      {"a unit over 4 MiB is dropped",
       {{seq_header(), {}}, {picture(1, size_t{5} << 20), {}}, {picture(2, 4), {}}, {gop, {}}}, true, {S, P, G},
       {{}, {}, {}}},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoStreamQueue q;
    for (const Push& p : c.pushes) {
      if (p.time)
        q.push(p.bytes.data(), p.bytes.size(), *p.time);
      else
        q.push(p.bytes.data(), p.bytes.size());
    }
    if (c.flush) q.flush();
    ASSERT_EQ(q.size(), c.types.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      SCOPED_TRACE(i);
      auto u = q.copy(i);
      EXPECT_EQ(u->type, c.types[i]);
      // has_time and time are compared together as one optional.
      EXPECT_EQ(u->has_time ? std::optional<int64_t>(u->time) : std::nullopt, c.times[i]);
    }
  }
}

TEST(VideoStreamQueue, UnitsHoldTheirBytesAndLookupsWalkTheList) {
  VideoStreamQueue q;
  const Bytes s = seq_header(), g = gop_header(), p0 = picture(0, 30), p1 = picture(1, 30), p2 = picture(2, 30);
  const Bytes all = cat({s, g, p2, p0, p1, s, g});
  // Pushing 7 bytes at a time makes start codes straddle pushes.
  for (size_t i = 0; i < all.size(); i += 7) q.push(all.data() + i, std::min<size_t>(7, all.size() - i));
  q.flush();
  // The seven units are s, g, p2, p0, p1, s and g, with the last g queued by flush.
  ASSERT_EQ(q.size(), 7u);
  EXPECT_EQ(q.copy(3)->data, p0);
  EXPECT_EQ(q.count(S), 2u);
  EXPECT_EQ(q.first(G), 1u);
  EXPECT_EQ(q.next(G, 1), 6u);
  EXPECT_EQ(q.next(G, 6), std::nullopt);
  // The first tref 0 picture after index 1 is p0 at index 3; after index 3 there is none, so the
  // search is strictly after.
  EXPECT_EQ(q.tref0_time_after(1), -7200);
  EXPECT_EQ(q.tref0_time_after(3), std::nullopt);
  // bytes_before sums the sizes of units 0..2.
  EXPECT_EQ(q.bytes_before(3), s.size() + g.size() + p2.size());
  q.remove_before(2);
  EXPECT_EQ(q.front()->data, p2);
  q.pop_front();
  EXPECT_EQ(q.front()->data, p0);
}

TEST(VideoStreamQueue, GarbageCannotGrowTheBlock) {
  VideoStreamQueue q;
  Bytes junk(64 * 1024, 0x00);  // zeros: prefixes everywhere, none that cuts
  for (int i = 0; i < 64; ++i) q.push(junk.data(), junk.size());
  // Even after 4 MiB of zeros, no more than 11 bytes stay pending.
  EXPECT_LE(q.pending_bytes(), 11u);
  const Bytes s = seq_header();
  q.push(s.data(), 6);  // a start code across pushes after garbage is still found
  q.push(s.data() + 6, s.size() - 6);
  const Bytes g = gop_header();
  q.push(g.data(), g.size());
  // The sequence header is queued once the GOP start code ends it; the GOP itself still waits.
  EXPECT_EQ(q.size(), 1u);
  // An endless unit is given up after 4 MiB.
  for (int i = 0; i < 80; ++i) q.push(junk.data(), junk.size());
  // Pending bytes never exceed 4 MiB.
  EXPECT_LE(q.pending_bytes(), size_t{4} << 20);
}

struct AudioCase {
  const char* name;
  std::vector<Push> pushes;
  std::vector<int64_t> times;     // of the queued frames
  std::vector<size_t> lengths;
};

TEST(AudioStreamQueue, CutsAndStampsFrameEnds) {
  const Bytes f48 = audio_frame(0xA4);  // 192 kbit/s, 48 kHz: 576 bytes, 2160 ticks
  const Bytes f32 = audio_frame(0xA8);  // 192 kbit/s, 32 kHz: 864 bytes, 3240 ticks
  const Bytes fpad = audio_frame(0xA6); // with padding: 577 bytes
  // Sample-rate index 0 is 44.1 kHz, so the fill is given explicitly; 0xF5 marks the copy as
  // MPEG-2 audio.
  const Bytes f441 = audio_frame(0xA0, 576);
  Bytes mpeg2 = f48;
  mpeg2[1] = 0xF5;
  // Each frame is stamped with its end: for example 1000 + 2160 = 3160, and untimed frames add
  // 2160 each. A mark 288 bytes before a 576-byte frame still counts, 500 + 2160 = 2660, while one
  // 289 bytes before does not.
  const std::vector<AudioCase> cases = {
      {"48 kHz", {{f48, 1000}}, {3160}, {576}},
      {"32 kHz", {{f32, 1000}}, {4240}, {864}},
      {"padding adds a byte", {{fpad, 0}}, {2163}, {577}},
      {"untimed frames follow the last stamp", {{f48, 1000}, {cat({f48, f48}), {}}}, {3160, 5320, 7480},
       {576, 576, 576}},
      {"no frames before the first stamp", {{cat({f48, f48}), {}}, {f48, 9000}}, {11160}, {576}},
      {"44.1 kHz and MPEG-2 audio are skipped", {{cat({f441, mpeg2}), 1000}}, {}, {}},
      {"a mark up to L/2 before the frame counts", {{cat({Bytes(288, 0x00), f48}), 500}}, {2660}, {576}},
      {"a mark further before does not", {{cat({Bytes(289, 0x00), f48}), 500}}, {}, {}},
      {"a frame split across pushes", {{Bytes(f48.begin(), f48.begin() + 100), 50}, {Bytes(f48.begin() + 100, f48.end()), {}}},
       {2210}, {576}},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    AudioStreamQueue q;
    for (const Push& p : c.pushes) {
      if (p.time)
        q.push(p.bytes.data(), p.bytes.size(), *p.time);
      else
        q.push(p.bytes.data(), p.bytes.size());
    }
    ASSERT_EQ(q.size(), c.times.size());
    for (size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(q.front()->time, c.times[i]);
      EXPECT_EQ(q.front()->data.size(), c.lengths[i]);
      q.pop_front();
    }
  }
}

TEST(AudioStreamQueue, GarbageKeepsTwoBytesAndClearForgetsTheStamp) {
  AudioStreamQueue q;
  const Bytes junk(100000, 0xFF);
  q.push(junk.data(), junk.size(), 10);
  // 100000 bytes of 0xFF leave no more than two bytes pending.
  EXPECT_LE(q.pending_bytes(), 2u);
  const Bytes f = audio_frame();
  q.push(f.data(), f.size(), 100);
  ASSERT_EQ(q.size(), 1u);
  // clear also forgets the last stamp, so the next untimed frame is not queued.
  q.clear();
  q.push(f.data(), f.size());
  EXPECT_EQ(q.size(), 0u);
}

TEST(AudioStreamQueue, LookupAtOrAfterAndDropBeforeStart) {
  AudioStreamQueue q;
  const Bytes f = audio_frame();
  // Frames stamped at their ends: 2160, 12160 and 22160.
  for (int64_t t : {0, 10000, 20000}) q.push(f.data(), f.size(), t);  // 2160, 12160, 22160
  struct {
    int64_t t;
    std::optional<size_t> index;
  } rows[] = {{0, 0}, {2160, 0}, {2161, 1}, {22160, 2}, {99999, 2}};
  for (auto& r : rows) EXPECT_EQ(q.frame_at_or_after(r.t), r.index) << r.t;
  size_t k = 0;
  // Counts the frames that end at or before 12160: two frames, with k set to 2.
  EXPECT_EQ(q.bytes_until(12160, &k), 2 * f.size());
  EXPECT_EQ(k, 2u);
  q.drop_ending_before(12160);
  EXPECT_EQ(q.front_time(), 12160);
  AudioStreamQueue empty;
  EXPECT_EQ(empty.frame_at_or_after(0), std::nullopt);
}

TEST(SubtitleStore, KeepsCompleteSubpicturePacketsOnly) {
  // 0xC0 flags carry both PTS and DTS.
  Bytes dts = subpicture(40, 90000, 0xC0);
  Bytes other_sub = subpicture(40);
  // Byte 14 is the sub-stream id.
  other_sub[14] = 0x21;
  Bytes no_align = subpicture(40);
  // Clears the data-alignment flag.
  no_align[6] = 0x81;
  Bytes long_length = subpicture(40);
  long_length[5] += 1;  // says one byte more than the sample holds
  Bytes short_length = subpicture(40);
  short_length[5] -= 1;  // says less: kept
  Bytes fifteen = subpicture(16);
  fifteen.pop_back();
  // 15 bytes, with a length field of 15 - 6 = 9.
  fifteen[5] = 9;
  Bytes mpeg_audio = subpicture(40);
  mpeg_audio[3] = 0xC0;
  struct {
    const char* name;
    Bytes packet;
    bool kept;
  } rows[] = {
      {"a subpicture", subpicture(40), true},    {"16 bytes", subpicture(16), true},
      {"15 bytes", fifteen, false},        {"a DTS", dts, false},
      {"sub-stream 0x21", other_sub, false},      {"no alignment flag", no_align, false},
      {"cut short", long_length, false},          {"shorter length", short_length, true},
      {"another stream", mpeg_audio, false},
  };
  for (auto& r : rows) {
    SubtitleStore s;
    EXPECT_EQ(s.offer(r.packet.data(), r.packet.size()), r.kept) << r.name;
  }
}

TEST(SubtitleStore, HoldsAtMost255AndGrows) {
  SubtitleStore s;
  const Bytes big = subpicture(30000);
  // Three 30000-byte packets take the store past 64 KiB.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.offer(big.data(), big.size()));  // past 64 KiB
  const Bytes p = subpicture(20);
  for (int i = 3; i < 255; ++i) ASSERT_TRUE(s.offer(p.data(), p.size())) << i;
  // The 256th offer is refused.
  EXPECT_FALSE(s.offer(p.data(), p.size()));
  auto e = s.take();
  ASSERT_EQ(e.size(), 255u);
  // take returns payloads without their 14 header bytes and empties the store, after which offers
  // succeed again.
  EXPECT_EQ(e[0], Bytes(big.begin() + 14, big.end()));
  EXPECT_EQ(e[254], Bytes(p.begin() + 14, p.end()));
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.offer(p.data(), p.size()));
}

struct PesCase {
  const char* name;
  Bytes sample;
  std::optional<size_t> payload_size;
  std::optional<int64_t> pts;
};

TEST(SampleInput, FirstPesPayload) {
  const Bytes payload(100, 0x42);
  Bytes hl4 = pes(0xE0, payload, 1234);
  // Header data length 4 leaves no room for the 5-byte PTS that the flag announces.
  hl4[8] = 4;
  Bytes hl0_ptsflag = pes(0xE0, payload, {});
  hl0_ptsflag[7] = 0x80;
  Bytes mpeg1 = pes(0xE0, payload, {});
  // Byte 6 lacks the '10' MPEG-2 marker.
  mpeg1[6] = 0x0F;
  Bytes padding_stream = pes(0xF0, payload, {});
  const Bytes with_pts = pes(0xE0, payload, 123456789);
  // The length field counts 3 flag bytes plus 5 PTS bytes of header: 7 falls short of those 8 and
  // is rejected, 8 gives an empty payload, and 500 is clipped to the 100 bytes present.
  const std::vector<PesCase> cases = {
      {"with a PTS", with_pts, 100, 123456789},
      {"without", pes(0xC0, payload, {}), 100, {}},
      {"behind garbage, second packet ignored", cat({Bytes(7, 0x33), pes(0xE0, payload, 5), pes(0xE0, payload, 9)}),
       100, 5},
      {"header-data length 4", hl4, {}, {}},
      {"PTS flag without room for it", hl0_ptsflag, 100, {}},
      {"MPEG-1 header", mpeg1, {}, {}},
      {"stream 0xF0", padding_stream, {}, {}},
      {"stream below 0xC0", pes(0xBD, payload, {}), {}, {}},
      {"length 0 runs to the end", pes(0xE0, payload, 1, 0), 100, 1},
      {"length shorter than its header", pes(0xE0, payload, 1, 7), {}, {}},
      {"length just the header", pes(0xE0, payload, 1, 8), 0, 1},
      {"length past the sample", pes(0xE0, payload, 1, 500), 100, 1},
      {"header cut off", Bytes(with_pts.begin(), with_pts.begin() + 12), {}, {}},
      {"too short to hold a header", Bytes{0x00, 0x00, 0x01, 0xE0}, {}, {}},
  };
  for (const PesCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = first_pes_payload(c.sample.data(), c.sample.size());
    ASSERT_EQ(r.has_value(), c.payload_size.has_value());
    if (!r) continue;
    EXPECT_EQ(r->size, *c.payload_size);
    EXPECT_EQ(r->pts, c.pts);
  }
}

TEST(SampleInput, ElementaryVideoSplitsAtTheFirstStartCodeAndTimeZeroIsNoTime) {
  VideoStreamQueue q;
  const Bytes tail = picture(3, 10);  // end of the previous sample's picture
  // Bytes before the first start code finish the previous sample's picture, so the time 4000
  // belongs to the sequence header.
  const Bytes s = cat({Bytes(tail.begin() + 4, tail.end()), seq_header(), gop_header()});
  push_video_sample(q, s.data(), s.size(), 4000, false);
  const Bytes p = picture(0, 10);
  push_video_sample(q, p.data(), p.size(), 0, false);  // time 0: no time, even at a start code
  const Bytes s2 = cat({seq_header(), gop_header()});
  push_video_sample(q, s2.data(), s2.size(), 0, false);
  q.flush();
  // The five units are seq, gop and picture, then seq and gop queued by flush.
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q.time_of(0), 4000);  // sequence header
  EXPECT_EQ(q.time_of(1), std::nullopt);
  EXPECT_EQ(q.time_of(2), 4000 - 7200);  // tref 0, from the sequence header
  EXPECT_EQ(q.time_of(3), std::nullopt);  // second sequence header: no time
}

}  // namespace
}  // namespace zelmux::test
