// Golden bytes of the pack writer and the engine's GOP cycle, without the thread.
#include <gtest/gtest.h>

#include "filters/zelmux/mux_core.h"
#include "filters/zelmux/sample_input.h"
#include "filters/zelmux/tests/mux_test_util.h"

namespace zelmux::test {
namespace {

// A pause callback that never waits and always returns false.
const MuxPause kNoPause = [](int) { return false; };

// Copies n bytes starting at offset at.
Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// One pack holding five writes. The pack header takes bytes 0-13. Video PES is a 17-byte header
// plus 20 payload bytes from two writes, ending at 51. The first audio packet is 17 + 10 bytes, to
// 78. The second is 14 + 10, to 102. The private stream packet is 9 + 10, to 121, and padding
// fills the rest.
TEST(PackWriter, PackAndPesHeaders) {
  RecordingSink sink;
  PackWriter w(sink, 2048);
  w.set_mux_rate(3500800);
  const Bytes ten(10, 0x42);
  ASSERT_EQ(w.write(0xE0, ten.data(), ten.size(), 54000, &psfmt::kVideoPstd), WriteStatus::kOk);
  // A write to the same stream without a PTS joins the open packet, which is why 20 payload bytes
  // follow the first header.
  ASSERT_EQ(w.write(0xE0, ten.data(), ten.size()), WriteStatus::kOk);   // same packet
  ASSERT_EQ(w.write(0xC0, ten.data(), ten.size(), 3, &psfmt::kAudioPstd), WriteStatus::kOk);
  // A PTS always opens a new packet, even for the stream that is already open.
  ASSERT_EQ(w.write(0xC0, ten.data(), ten.size(), 4), WriteStatus::kOk);  // a PTS: new packet
  ASSERT_EQ(w.write(0xBD, ten.data(), ten.size()), WriteStatus::kOk);
  ASSERT_EQ(w.close_pack(), WriteStatus::kOk);
  ASSERT_EQ(sink.out.size(), 2048u);
  const Bytes& o = sink.out;
  EXPECT_EQ(slice(o, 0, 14), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x88, 0xC3, 0xF8}));
  EXPECT_EQ(slice(o, 14, 17), (Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x1F, 0x81, 0x81, 0x08, 0x21, 0x00, 0x03, 0xA5,
                                     0xE1, 0x10, 0x67, 0x08}));
  EXPECT_EQ(slice(o, 31, 20), Bytes(20, 0x42));
  EXPECT_EQ(slice(o, 51, 17), (Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x15, 0x81, 0x81, 0x08, 0x21, 0x00, 0x01, 0x00,
                                     0x07, 0x10, 0x41, 0x18}));
  EXPECT_EQ(slice(o, 78, 14), (Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x12, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x09}));
  EXPECT_EQ(slice(o, 102, 9), (Bytes{0x00, 0x00, 0x01, 0xBD, 0x00, 0x0D, 0x81, 0x00, 0x00}));
  // The rest is one padding packet.
  EXPECT_EQ(slice(o, 121, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0x81}));
  EXPECT_EQ(slice(o, 127, 2048 - 127), Bytes(2048 - 127, 0xFF));
}

// 23 bytes are the 14-byte pack header and the 9-byte PES header. A gap of 0 fills the pack, which
// goes out at once. Gaps 1 to 5 are too small for a 6-byte padding packet, so they become stuffing
// bytes in the pack header; byte 13 is 0xF8 plus the gap. Gaps 6 to 21 end the pack with a padding
// packet of gap - 6 bytes. A gap of 22 leaves the pack open until close_pack.
TEST(PackWriter, GapAfterTheLastBytes) {
  // Payload x leaves 2048 - 23 - x bytes free behind one packet without a PTS.
  struct {
    size_t gap;
    size_t packs;       // delivered right away
    uint8_t byte13;
  } rows[] = {{0, 1, 0xF8}, {1, 1, 0xF9}, {5, 1, 0xFD}, {6, 1, 0xF8}, {21, 1, 0xF8}, {22, 0, 0}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.gap);
    RecordingSink sink;
    PackWriter w(sink, 2048);
    const Bytes payload(2048 - 23 - r.gap, 0x42);
    ASSERT_EQ(w.write(0xE0, payload.data(), payload.size()), WriteStatus::kOk);
    ASSERT_EQ(sink.packs, r.packs);
    if (!r.packs) {
      EXPECT_TRUE(w.pack_open());
      ASSERT_EQ(w.close_pack(), WriteStatus::kOk);
    }
    const Bytes& o = sink.out;
    ASSERT_EQ(o.size(), 2048u);
    if (r.gap >= 1 && r.gap <= 5) {
      EXPECT_EQ(o[13], r.byte13);
      EXPECT_EQ(slice(o, 14, r.gap), Bytes(r.gap, 0xFF));
      EXPECT_EQ(slice(o, 14 + r.gap, 4), (Bytes{0x00, 0x00, 0x01, 0xE0}));
    } else if (r.gap >= 6) {
      EXPECT_EQ(o[13], 0xF8);
      const size_t at = 2048 - r.gap;
      EXPECT_EQ(slice(o, at, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, static_cast<uint8_t>(r.gap - 6)}));
    }
    std::string why;
    EXPECT_TRUE(read_packs(o, 2048, nullptr, nullptr, &why)) << why;
  }
}

TEST(PackWriter, LongWritesSpanPacksAndTheScrAdvances) {
  // Pack sizes 0, 2048 and 2324, each with automatic and fixed SCR steps.
  for (size_t size : {size_t{0}, size_t{2048}, size_t{2324}}) {
    SCOPED_TRACE(size);
    const size_t n = size ? size : 2048;
    for (int64_t ticks : {int64_t{0}, int64_t{578}}) {
      RecordingSink sink;
      PackWriter w(sink, size);
      w.set_ticks_per_pack(ticks);
      w.set_scr((int64_t{1} << 33) - 100);  // wraps
      // 5000 bytes need three packs at either size, since two packs hold less than 5000 payload
      // bytes.
      const Bytes big(5000, 0x42);
      ASSERT_EQ(w.write(0xE0, big.data(), big.size(), 7, &psfmt::kVideoPstd), WriteStatus::kOk);
      ASSERT_EQ(w.close_pack(), WriteStatus::kOk);
      std::vector<PackInfo> packs;
      std::vector<PesInfo> pes;
      std::string why;
      ASSERT_TRUE(read_packs(sink.out, n, &packs, &pes, &why)) << why;
      ASSERT_EQ(packs.size(), 3u);
      // With ticks 0 the step is n * 9 / 100: 184 for 2048-byte packs and 209 for 2324.
      const int64_t step = ticks ? ticks : static_cast<int64_t>(n * 9 / 100);
      for (size_t i = 0; i < packs.size(); ++i)
        EXPECT_EQ(packs[i].scr, static_cast<int64_t>(psfmt::clock33((int64_t{1} << 33) - 100 + step * static_cast<int64_t>(i))));
      ASSERT_EQ(pes.size(), 3u);
      EXPECT_EQ(pes[0].pts, 7);
      EXPECT_TRUE(pes[0].pstd);
      // Only the first packet carries the PTS and the P-STD fields; the continuations carry
      // neither.
      EXPECT_FALSE(pes[1].pts || pes[1].pstd);
      size_t total = 0;
      for (auto& p : pes) total += p.payload.size();
      EXPECT_EQ(total, big.size());
    }
  }
}

TEST(PackWriter, EndCodes) {
  {
    RecordingSink sink;
    PackWriter w(sink, 2048);
    const Bytes ten(10, 0x42);
    ASSERT_EQ(w.write(0xE0, ten.data(), ten.size()), WriteStatus::kOk);
    ASSERT_EQ(w.end_stream(), WriteStatus::kOk);
    const Bytes& o = sink.out;
    ASSERT_EQ(o.size(), 2048u);
    EXPECT_EQ(slice(o, 14, 6), (Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x11}));  // B7 joins the packet
    EXPECT_EQ(slice(o, 33, 8), (Bytes{0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB9}));
    EXPECT_EQ(slice(o, 41, 2048 - 41), Bytes(2048 - 41, 0xFF));
  }
  {
    // B7 leaves 18 bytes: the pack is padded and no B9 is written.
    RecordingSink sink;
    PackWriter w(sink, 2048);
    const Bytes payload(2048 - 23 - 22, 0x42);
    ASSERT_EQ(w.write(0xE0, payload.data(), payload.size()), WriteStatus::kOk);
    ASSERT_EQ(w.end_stream(), WriteStatus::kOk);
    ASSERT_EQ(sink.out.size(), 2048u);
    EXPECT_EQ(slice(sink.out, 2048 - 22, 4), (Bytes{0x00, 0x00, 0x01, 0xB7}));
    // 18 free bytes give a padding packet of 18 - 6 = 12 bytes.
    EXPECT_EQ(slice(sink.out, 2048 - 18, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 12}));
  }
}

// The mux-rate field sits at pack bytes 10-12; rates of 0 and 2^40 still give a field, fixing its
// low and high ends.
TEST(PackWriter, MuxRateFieldStaysInRange) {
  struct {
    uint64_t rate;
    Bytes field;
  } rows[] = {{0, {0x00, 0x00, 0x07}},
              {2801550, {0x00, 0x6D, 0x6F}},
              {uint64_t{1} << 40, {0xFF, 0xFF, 0xFF}}};
  for (auto& r : rows) {
    RecordingSink sink;
    PackWriter w(sink, 2048);
    w.set_mux_rate(r.rate);
    const Bytes one{0x42};
    w.write(0xE0, one.data(), 1);
    w.close_pack();
    EXPECT_EQ(slice(sink.out, 10, 3), r.field) << r.rate;
  }
}

// refuse_acquire = 1 fails one buffer request only: the first write reports kNoBuffer and the
// retry succeeds. A refused delivery reports kRefused, and the pack no longer counts as open.
TEST(PackWriter, NoBufferAndRefusedDelivery) {
  RecordingSink sink;
  PackWriter w(sink, 2048);
  sink.refuse_acquire = 1;
  const Bytes ten(10, 0x42);
  EXPECT_EQ(w.write(0xE0, ten.data(), ten.size()), WriteStatus::kNoBuffer);
  EXPECT_EQ(w.write(0xE0, ten.data(), ten.size()), WriteStatus::kOk);
  sink.refuse_deliver = true;
  EXPECT_EQ(w.close_pack(), WriteStatus::kRefused);
  EXPECT_FALSE(w.pack_open());
}

// A synthetic programme: GOPs of 12 pictures at 25 fps in IBBP order, every picture a
// sample with its display time; optional Layer II audio (one frame a sample) and subpictures.
struct Programme {
  std::vector<std::pair<Bytes, int64_t>> video;
  std::vector<std::pair<Bytes, int64_t>> audio;
  size_t pictures = 0;
};

// Coded order is I B B P within each GOP, the table giving each picture's temporal reference.
// Picture times are base + (g * 12 + tref) * 3600, one 25 fps frame at 90 kHz apart. The third
// picture argument is 1 for the first picture, 2 when tref % 3 == 2, and 3 otherwise. Sizes vary
// by (g * 12 + i) % 97, so no two neighbouring pictures are alike. Each GOP's first sample also
// carries a sequence header and a GOP header. Audio frames are 2160 ticks (24 ms) apart over the
// same span.
Programme make_programme(int gops, size_t slice_bytes, bool audio, int64_t base = 90000) {
  static const unsigned order[12] = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10};
  Programme p;
  for (int g = 0; g < gops; ++g) {
    for (unsigned i = 0; i < 12; ++i) {
      const unsigned tref = order[i];
      const int64_t t = base + (g * 12 + static_cast<int>(tref)) * 3600;
      Bytes pic = picture(tref, slice_bytes + (g * 12 + i) % 97, i == 0 ? 1 : tref % 3 == 2 ? 2 : 3);
      p.video.emplace_back(i == 0 ? cat({seq_header(), gop_header(), pic}) : pic, t);
      ++p.pictures;
    }
  }
  if (audio) {
    const Bytes f = audio_frame();
    for (int64_t t = base; t < base + gops * 12 * 3600; t += 2160) p.audio.emplace_back(f, t);
  }
  return p;
}

// Pushes everything, then starts, cycles and finishes as the thread would.
Bytes mux_all(const Programme& p, size_t pack_size, bool with_subs, size_t* cycles = nullptr) {
  VideoStreamQueue vq;
  AudioStreamQueue aq;
  SubtitleStore subs;
  for (auto& [b, t] : p.video) push_video_sample(vq, b.data(), b.size(), t, false);
  for (auto& [b, t] : p.audio) push_audio_sample(aq, b.data(), b.size(), t, false);
  RecordingSink sink;
  MuxCore core(sink, pack_size);
  MuxSources src{&vq, {}, with_subs ? &subs : nullptr};
  if (!p.audio.empty()) src.audio.push_back(&aq);
  EXPECT_TRUE(core.start(src, kNoPause));
  size_t n = 0;
  for (;;) {
    if (with_subs) {
      const Bytes s = dvd_subpicture_packet(0);
      subs.offer(s.data(), s.size());
    }
    if (core.cycle(kNoPause) != CycleResult::kWritten) break;
    ++n;
  }
  EXPECT_EQ(core.finish(), WriteStatus::kOk);
  if (cycles) *cycles = n;
  return sink.out;
}

// Four GOPs of exactly 150000 bytes each, every picture's size chosen so they add up to that. A
// trailing sequence header timed 7200 after the next GOP follows each GOP.
TEST(MuxCore, GopCycleMeasuresRateAndPacing) {
  // GOPs of 150000 bytes from GOP header to GOP header (GOP header, 12 pictures, the next
  // sequence header), tref 0 pictures 43200 apart.
  VideoStreamQueue vq;
  const int64_t t0 = 10000;
  const Bytes s = seq_header(), gop = gop_header();
  vq.push(s.data(), s.size(), t0 + 7200);
  for (int g = 0; g < 4; ++g) {
    vq.push(gop.data(), gop.size(), t0 + g * 43200);
    size_t left = 150000 - s.size() - gop.size();
    for (unsigned i = 0; i < 12; ++i) {
      // Splits the remaining bytes evenly over the remaining pictures; the last picture takes
      // whatever is left.
      const size_t len = i < 11 ? left / (12 - i) : left;
      Bytes pic = picture(i, len - 8);
      left -= len;
      vq.push(pic.data(), pic.size(), t0 + g * 43200 + i * 3600);
    }
    vq.push(s.data(), s.size(), t0 + (g + 1) * 43200 + 7200);
  }
  RecordingSink sink;
  MuxCore core(sink, 2048);
  ASSERT_TRUE(core.start({&vq, {}, nullptr}, kNoPause));
  // The start time is the first GOP header's t0, not the earlier-queued sequence header's t0 +
  // 7200.
  EXPECT_EQ(core.start_time(), t0);
  ASSERT_EQ(core.cycle(kNoPause), CycleResult::kWritten);
  EXPECT_EQ(core.writer().mux_rate(), 2801550u);
  EXPECT_EQ(core.writer().ticks_per_pack(), 578);
  std::vector<PackInfo> packs;
  std::vector<PesInfo> pes;
  std::string why;
  ASSERT_TRUE(read_packs(sink.out, 2048, &packs, &pes, &why)) << why;
  // The GOP's bytes (less its timed sequence header), the stored header in front.
  EXPECT_EQ(packs.size(), 75u);
  EXPECT_EQ(packs[0].scr, 0);
  // 7003 is 2801550 / 400, truncated.
  EXPECT_EQ(packs[0].mux_rate_field, 7003u);
  EXPECT_EQ(packs[1].scr, 578);
  EXPECT_EQ(packs[74].scr, 74 * 578);
  ASSERT_GE(pes.size(), 3u);
  EXPECT_EQ(pes[0].header, (Bytes{0x81, 0x01, 0x03, 0x10, 0x67, 0x08}));
  EXPECT_EQ(slice(pes[0].payload, 0, 4), (Bytes{0x00, 0x00, 0x01, 0xB3}));
  EXPECT_FALSE(pes[0].pts);
  EXPECT_EQ(slice(pes[1].payload, 0, 4), (Bytes{0x00, 0x00, 0x01, 0xB8}));
  EXPECT_EQ(pes[1].pts, 54000);
  EXPECT_EQ(slice(pes[2].payload, 0, 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
  // 54000 ticks is 0.6 s at 90 kHz, added to the first pack's SCR of 0.
  EXPECT_EQ(pes[2].pts, 54000);  // tref 0: SCR + 0.6 s
}

// Two GOPs give only two sequence headers, so start gives up after four 20 ms pauses. A third GOP,
// with audio that began before the video, then lets it start.
TEST(MuxCore, StartNeedsThreeSequenceHeadersAndKeepsTheSoundOfTheFirstGops) {
  Programme p = make_programme(2, 100, true);
  VideoStreamQueue vq;
  AudioStreamQueue aq;
  RecordingSink sink;
  MuxCore core(sink, 2048);
  for (auto& [b, t] : p.video) push_video_sample(vq, b.data(), b.size(), t, false);
  int pauses = 0;
  EXPECT_FALSE(core.start({&vq, {&aq}, nullptr}, [&](int ms) { pauses += ms; return true; }));
  EXPECT_EQ(pauses, 4 * 20);
  // Audio from before the video: frames ending before the first picture go, the rest stay.
  const Bytes f = audio_frame();
  for (int64_t t = 80000; t < 100000; t += 2160) push_audio_sample(aq, f.data(), f.size(), t, false);
  // The extra GOP's times begin where the first two GOPs end: 90000 + 24 pictures * 3600.
  Programme more = make_programme(1, 100, false, 90000 + 2 * 12 * 3600);
  for (auto& [b, t] : more.video) push_video_sample(vq, b.data(), b.size(), t, false);
  ASSERT_TRUE(core.start({&vq, {&aq}, nullptr}, kNoPause));
  EXPECT_EQ(aq.front_time(), 90800);       // ends after the first picture at 90000
  EXPECT_EQ(core.start_time(), 82160);     // the first audio frame's time, noted before
}

// Five GOPs: three are written by cycles and the last two by finish. The check covers every
// picture start code, 576 bytes for each audio frame, one subpicture at least per cycle, a
// sequence end code at the end of the video, and each tref-0 picture's PTS sitting 54000 after the
// SCR of the pack where its GOP began.
TEST(MuxCore, EveryPictureAndFrameReachesTheOutput) {
  const Programme p = make_programme(5, 3000, true);
  size_t cycles = 0;
  const Bytes out = mux_all(p, 2048, true, &cycles);
  EXPECT_EQ(cycles, 3u);  // GOPs 1 to 3; the finish writes the last two
  std::vector<PackInfo> packs;
  std::vector<PesInfo> pes;
  std::string why;
  ASSERT_TRUE(read_packs(out, 2048, &packs, &pes, &why)) << why;
  Bytes video, audio;
  size_t subs = 0;
  int64_t gop_scr = -1;
  for (const PesInfo& e : pes) {
    if (e.stream == 0xE0) {
      // A video packet with P-STD fields and no PTS is the stored sequence header that opens each
      // written GOP.
      if (e.pstd && !e.pts) gop_scr = packs[e.pack].scr;  // the stored sequence header opens a GOP
      // A picture start code with a temporal reference of 0 in its ten bits: all of byte 4 and the
      // top two bits of byte 5.
      if (e.pts && e.payload.size() >= 6 && e.payload[3] == 0x00 && e.payload[4] == 0 && (e.payload[5] & 0xC0) == 0) {
        EXPECT_EQ(*e.pts, gop_scr + 54000);
      }
      video.insert(video.end(), e.payload.begin(), e.payload.end());
    } else if (e.stream == 0xC0) {
      audio.insert(audio.end(), e.payload.begin(), e.payload.end());
    } else if (e.stream == 0xBD) {
      ++subs;
    }
  }
  size_t pictures = 0;
  for (size_t i = 0; i + 4 <= video.size(); ++i)
    pictures += video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0;
  EXPECT_EQ(pictures, p.pictures);
  EXPECT_EQ(audio.size(), p.audio.size() * 576);
  EXPECT_GE(subs, cycles);
  EXPECT_EQ(slice(video, video.size() - 4, 4), (Bytes{0x00, 0x00, 0x01, 0xB7}));
}

// Pack size 0 must give the same bytes as 2048. The byte counts are whole packs: 128 * 2048 =
// 262144 and 114 * 2324 = 264936.
TEST(MuxCore, GoldenOutput) {
  const Programme p = make_programme(6, 2500, true);
  struct {
    size_t pack_size;
    size_t bytes;
    const char* md5;
  } rows[] = {
      {0, 262144, "5812f9a5d53bfae4419a67575068d31d"},  // 0 means 2048
      {2048, 262144, "5812f9a5d53bfae4419a67575068d31d"},
      {2324, 264936, "3d8e7abe9923479e8d6a0565ee5ed94b"},
  };
  for (auto& r : rows) {
    const Bytes out = mux_all(p, r.pack_size, true);
    std::string why;
    EXPECT_TRUE(read_packs(out, r.pack_size ? r.pack_size : 2048, nullptr, nullptr, &why)) << why;
    EXPECT_EQ(out.size(), r.bytes) << r.pack_size;
    EXPECT_EQ(md5_hex(out), r.md5) << r.pack_size;
  }
}

}  // namespace
}  // namespace zelmux::test
