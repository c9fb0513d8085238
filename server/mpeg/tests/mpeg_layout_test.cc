// Scanner behaviour on small hand-built packet layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "server/mpeg/mpeg_format.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/start_code.h"
#include "server/mpeg/tests/mpeg_test_util.h"

namespace zelsms {
namespace {

using namespace mpegtest;

constexpr size_t kPayload = 2048 - 6 - 3;  // one 2,048-byte MPEG-2 packet

// A fresh state with the sequence header stored as the open scan stores it.
std::unique_ptr<MpegStreamState> state_with(const Bytes& seq) {
  auto st = new_state();
  std::copy(seq.begin(), seq.end(), st->scan.seqhdr);
  st->scan.seqhdr_len = static_cast<uint32_t>(seq.size());
  return st;
}

TEST(MpegStartCode, FindsTheFirstPrefixInRange) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    Bytes b(300);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4);  // dense zeros and ones
    for (int k = 0; k < 3; ++k) {
      size_t at = rng() % (b.size() - 3);
      b[at] = 0, b[at + 1] = 0, b[at + 2] = 1;
    }
    const size_t from = rng() % 200;
    const size_t last = from + rng() % (b.size() - 2 - from);
    size_t expect = SIZE_MAX;
    for (size_t i = from; i <= last; ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
        expect = i;
        break;
      }
    }
    ASSERT_EQ(startcode::find(b.data(), from, last), expect) << from << ".." << last;
  }
}

// GOP header, an I-picture spanning exactly 30 packets, then a P-picture whose start
// code opens packet 31, and a few packets more.
struct ThirtyPacketLayout {
  Bytes es;
  Bytes file;
  std::vector<size_t> packets;
  size_t iframe_es_end = 0;
  explicit ThirtyPacketLayout(bool mpeg2) {
    const size_t payload = mpeg2 ? kPayload : kPayload + 2;
    append(es, gop_header());
    append(es, picture(1, 30 * payload - gop_header().size() - picture(1, 0).size()));
    iframe_es_end = es.size();
    append(es, picture(2, 3 * payload));
    file = packetize(es, payload, mpeg2, &packets);
  }
  Bytes packet(size_t k) const {
    size_t end = k + 1 < packets.size() ? packets[k + 1] - pack_header().size() : file.size();
    return Bytes(file.begin() + static_cast<long>(packets[k]), file.begin() + static_cast<long>(end));
  }
};

TEST(MpegIframeScan, ThirtyPacketIframeIndex) {
  for (bool mpeg2 : {false, true}) {
    SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
    ThirtyPacketLayout layout(mpeg2);
    ASSERT_EQ(layout.iframe_es_end % (mpeg2 ? kPayload : kPayload + 2), 0u);
    auto st = new_state();
    iframe_scan_reset(*st);
    ASSERT_EQ(iframe_scan(*st, layout.file.data(), layout.file.size(), nullptr), 1);
    EXPECT_EQ(st->scan.stream_type, mpeg2 ? 1 : 0);
    EXPECT_EQ(st->scan.gop_flag, 1);
    ASSERT_EQ(st->scan.index_count, mpeg2 ? 30u : 31u);
    for (uint32_t k = 0; k < st->scan.index_count; ++k) {
      EXPECT_EQ(st->scan.index[k].position, static_cast<int64_t>(layout.packets[k]));
      EXPECT_EQ(st->scan.index[k].size, layout.packet(k).size());
    }
  }
}

TEST(MpegIframeScan, FastForwardOutputOfBothTypes) {
  // MPEG-2: the packets unchanged. MPEG-1: the stored sequence header, then the
  // elementary stream from the GOP header up to the next picture.
  const Bytes seq = seq_header(352, 288, 3750);
  for (bool mpeg2 : {false, true}) {
    SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
    ThirtyPacketLayout layout(mpeg2);
    TempDir dir;
    SFile f = sfopen(dir.file("layout.mpg", layout.file).c_str());
    ASSERT_TRUE(f.valid());
    auto st = state_with(seq);

    MpegFastResult r = mpeg_fast_forward(*st, f);
    EXPECT_EQ(r.end_flag, 0);
    EXPECT_EQ(r.status, 0);
    Bytes expect;
    if (mpeg2) {
      for (size_t k = 0; k < 30; ++k) append(expect, layout.packet(k));
    } else {
      expect = seq;
      append(expect, Bytes(layout.es.begin(), layout.es.begin() + static_cast<long>(layout.iframe_es_end)));
    }
    EXPECT_EQ(Bytes(st->output, st->output + r.size), expect);
    // The file stays after the last packet read.
    const size_t last = mpeg2 ? 29 : 30;
    EXPECT_EQ(tell(f), static_cast<int64_t>(layout.packets[last] + layout.packet(last).size()));
  }
}

// Where the I-frame ends when the picture after it does not open a packet: the I-frame's
// last bytes share a packet with the next picture's start, or a start code is cut by a
// packet's end. Each case gives the whole I-frame and nothing of the next picture, from a
// file and from a transcoded block alike.
TEST(MpegIframeScan, TheIframeEndsRightBeforeTheNextPicture) {
  constexpr size_t kSmall = 200;  // payload bytes of each packet
  const Bytes seq = seq_header(352, 288, 3750);
  // The I-frame's bytes up to (a) the slice code cut by a packet's end, then (b) after it.
  struct Case {
    const char* name;
    size_t before_slice;  // 0: no extra slice
    size_t after;
  };
  const size_t head = gop_header().size() + picture(1, 0).size();
  const Case cases[] = {
      {"the next picture starts inside a packet", 0, 5 * kSmall + kSmall / 2 - head},
      {"its start code is cut by a packet's end", 0, 5 * kSmall - 3 - head},
      {"a slice's start code is cut by a packet's end", 3 * kSmall - 3 - head, kSmall + kSmall / 2 - 4},
  };
  for (const Case& c : cases) {
    for (bool mpeg2 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (mpeg2 ? ", MPEG-2" : ", MPEG-1"));
      Bytes iframe = gop_header();
      if (c.before_slice) {
        append(iframe, picture(1, c.before_slice));
        append(iframe, Bytes{0x00, 0x00, 0x01, 0x02});
        append(iframe, filler(c.after));
      } else {
        append(iframe, picture(1, c.after));
      }
      Bytes es = iframe;
      append(es, picture(2, 3 * kSmall));
      append(es, picture(3, kSmall));
      const Bytes file = packetize(es, kSmall, mpeg2);
      Bytes expect;
      if (mpeg2) {
        expect = packets_only(iframe, kSmall, true);
      } else {
        expect = seq;
        append(expect, iframe);
      }

      TempDir dir;
      SFile f = sfopen(dir.file("cut.mpg", file).c_str());
      ASSERT_TRUE(f.valid());
      auto st = state_with(seq);
      MpegFastResult r = mpeg_fast_forward(*st, f);
      EXPECT_EQ(r.end_flag, 0);
      EXPECT_EQ(Bytes(st->output, st->output + r.size), expect) << "from the file";

      iframe_scan_reset(*st);
      ASSERT_EQ(iframe_scan(*st, file.data(), file.size(), nullptr), 1);
      const uint32_t total = assemble_iframe_from_block(*st, file.data(), file.size());
      const uint32_t n = extracts(*st, total);
      EXPECT_EQ(Bytes(st->output, st->output + n), expect) << "from a block";
    }
  }
}

TEST(MpegIframeScan, PPictureAfterGopAbandonsTheBlock) {
  for (bool mpeg2 : {false, true}) {
    Bytes bad_es = gop_header();
    append(bad_es, picture(2, 100));
    append(bad_es, gop_header());
    append(bad_es, picture(1, 100));
    append(bad_es, picture(3, 100));
    Bytes first = packetize(bad_es, 80, mpeg2);
    auto st = new_state();
    iframe_scan_reset(*st);
    // Even the I-frame later in the same block is not looked at.
    EXPECT_EQ(iframe_scan(*st, first.data(), first.size(), nullptr), 0);
    EXPECT_EQ(st->scan.iscan_state, 0);
    EXPECT_EQ(st->scan.index_count, 0u);

    Bytes good_es = gop_header();
    append(good_es, picture(1, 100));
    append(good_es, picture(3, 100));
    Bytes second = packetize(good_es, 80, mpeg2);
    EXPECT_EQ(iframe_scan(*st, second.data(), second.size(), nullptr), 1);
    EXPECT_EQ(st->scan.index[0].position, static_cast<int64_t>(pack_header().size()));
  }
}

// A file whose I-frame's first video packet starts at `at`, with filler before it.
Bytes iframe_at(size_t at, bool mpeg2) {
  Bytes file = filler(at);
  Bytes es = seq_header(720, 576, 15000);
  append(es, gop_header());
  append(es, picture(1, 3000));
  append(es, picture(2, 300));
  Bytes pkts = packetize(es, 1000, mpeg2);
  // Drop the first pack header so the packet itself sits at `at`.
  append(file, Bytes(pkts.begin() + static_cast<long>(pack_header().size()), pkts.end()));
  return file;
}

TEST(MpegIframeScan, StartCodeSplitAcrossBlocksIsFound) {
  TempDir dir;
  for (size_t back : {1, 2, 3, 4, 5, 6, 7, 11}) {
    SCOPED_TRACE(back);
    const size_t at = kMpegBlockSize - back;
    SFile f = sfopen(dir.file("split.mpg", iframe_at(at, true)).c_str());
    ASSERT_TRUE(f.valid());
    auto st = new_state();
    int64_t pos = -1;
    ASSERT_TRUE(_round2if(*st, f, &pos));
    EXPECT_EQ(pos, static_cast<int64_t>(at));
    // The sequence header, 9 bytes into the packet, straddles the boundary when back is 11.
    EXPECT_EQ(_scan_seqhdr(*st, f, 0), 1);
    EXPECT_EQ(st->scan.seqhdr_pos, static_cast<int64_t>(at + 9));
    EXPECT_EQ(st->scan.horizontal_size, 720);
    EXPECT_EQ(st->scan.vertical_size, 576);
  }
}

TEST(MpegIframeRscan, SplitAcrossRewindBlocksIsFound) {
  TempDir dir;
  for (size_t back : {1, 3, 5, 6, 9}) {
    SCOPED_TRACE(back);
    // The I-picture's start code straddles a 256 KiB boundary counted back from the end.
    Bytes file = iframe_at(2 * kMpegRewindBlockSize, false);
    const size_t pic = 2 * kMpegRewindBlockSize + 6 + 1 + seq_header(0, 0, 0).size() + gop_header().size();
    ASSERT_EQ(file[pic + 3], 0x00);
    ASSERT_EQ(file[pic + 2], 0x01);
    // Pad the end so that a block boundary lies `back` bytes into the picture start code.
    const size_t boundary = pic + back;
    const size_t want_size = boundary + kMpegRewindBlockSize;
    append(file, filler(want_size - file.size()));
    SFile f = sfopen(dir.file("rsplit.mpg", file).c_str());
    ASSERT_TRUE(f.valid());
    auto st = new_state();
    ASSERT_EQ(sfseek(f, 0, 0, 2), 0);
    MpegFastResult r = mpeg_fast_backward(*st, f);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.size, 0u);
    EXPECT_EQ(tell(f), static_cast<int64_t>(2 * kMpegRewindBlockSize));
    // Before it there is nothing but filler: the rewind reaches the start and stops there.
    r = mpeg_fast_backward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(tell(f), 0);
    r = mpeg_fast_backward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tell(f), 0);
  }
}

TEST(MpegSeqHdrScan, ValuesAndStoredHeader) {
  TempDir dir;
  Bytes seq = seq_header(352, 240, 0x2ABCD);
  Bytes es = seq;
  append(es, gop_header());
  append(es, picture(1, 50));
  Bytes file = packetize(es, 500, false);
  SFile f = sfopen(dir.file("v.mpg", file).c_str());
  auto st = new_state();
  ASSERT_EQ(_scan_seqhdr(*st, f, 0), 1);
  const MpegScanState& s = st->scan;
  EXPECT_EQ(s.horizontal_size, 352);
  EXPECT_EQ(s.vertical_size, 240);
  EXPECT_EQ(s.aspect_ratio, 1);
  EXPECT_EQ(s.frame_rate, 3);
  EXPECT_EQ(s.bit_rate, 0x2ABCDu);
  EXPECT_EQ(s.gop_pos - s.seqhdr_pos, static_cast<int64_t>(seq.size()));
  EXPECT_EQ(Bytes(s.seqhdr, s.seqhdr + s.seqhdr_len), seq);
  EXPECT_EQ(tell(f), 0);
}

TEST(MpegSeqHdrScan, RefusedLayouts) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
    int expect;
    uint16_t width;
  };
  auto with_gap = [](size_t gap) {
    Bytes b = seq_header(100, 100, 1);
    append(b, filler(gap));
    append(b, gop_header());
    append(b, filler(16));
    return b;
  };
  auto two_headers = [] {
    Bytes b = seq_header(100, 100, 1);
    append(b, seq_header(200, 100, 1));
    append(b, gop_header());
    append(b, filler(16));
    return b;
  };
  auto late = [] {
    Bytes b = filler(10 * kMpegBlockSize);
    append(b, seq_header(100, 100, 1));
    append(b, gop_header());
    append(b, filler(16));
    return b;
  };
  Case cases[] = {
      {"longest gap", with_gap(2037 - 13), 1, 100},
      {"gap too long", with_gap(2037 - 12), 0, 0},
      {"later header replaces", two_headers(), 1, 200},
      {"beyond 10 MiB", late(), 0, 0},
      {"no GOP", seq_header(100, 100, 1), 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SFile f = sfopen(dir.file("s.mpg", c.file).c_str());
    auto st = new_state();
    EXPECT_EQ(_scan_seqhdr(*st, f, 0), c.expect);
    if (c.expect == 1) {
      EXPECT_EQ(st->scan.horizontal_size, c.width);
    }
  }
}

TEST(MpegAudioScan, HeaderAfterTagAndBitRates) {
  TempDir dir;
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x03, 0x17};  // 407 bytes after the 10-byte header
  append(tag, Bytes(407, 0));
  ASSERT_EQ(tag.size(), 417u);
  Bytes file = tag;
  append(file, {0xFF, 0xFB, 0x92, 0x64});  // MPEG-1 Layer III, 128 kbit/s, padding, joint stereo
  append(file, filler(400, 0));
  SFile f = sfopen(dir.file("a.mp3", file).c_str());
  auto st = new_state();
  ASSERT_TRUE(_scan_audhdr(*st, f, 0));
  EXPECT_EQ(tell(f), 417);
  const MpegScanState& s = st->scan;
  EXPECT_EQ(s.audio_id, 1);
  EXPECT_EQ(s.audio_layer, 1);
  EXPECT_EQ(s.audio_bitrate_index, 9);
  EXPECT_EQ(s.audio_sampling_index, 0);
  EXPECT_EQ(s.audio_padding, 1);
  EXPECT_EQ(s.audio_mode, 1);
  EXPECT_EQ(s.audio_mode_ext, 2);
  EXPECT_EQ(mpeg_audio_bit_rate(s), 128);

  SFile none = sfopen(dir.file("n.mp3", filler(3000)).c_str());
  EXPECT_FALSE(_scan_audhdr(*st, none, 0));

  struct Rate {
    unsigned id, layer, index, kbps;
  } rates[] = {{1, 3, 14, 448}, {1, 2, 1, 32}, {1, 1, 14, 320}, {0, 3, 9, 144},
               {0, 2, 1, 8},    {0, 1, 14, 160}, {1, 0, 5, 0},  {1, 1, 15, 0}};
  for (const Rate& r : rates) EXPECT_EQ(mpegfmt::audio_bit_rate_kbps(r.id, r.layer, r.index), r.kbps);
}

TEST(MpegExtracts, Mpeg1HeaderForms) {
  struct Form {
    const char* name;
    Bytes header;  // after PES_packet_length
    bool ok;
  } forms[] = {
      {"no timestamps", {0x0F}, true},
      {"stuffing", {0xFF, 0xFF, 0xFF, 0x0F}, true},
      {"STD buffer", {0x40, 0x10, 0x0F}, true},
      {"PTS", {0x21, 0x00, 0x01, 0x00, 0x01}, true},
      {"PTS and DTS", {0xFF, 0x40, 0x10, 0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01}, true},
      {"bad", {0x50, 0x00}, false},
  };
  Bytes es = seq_header(352, 288, 3750);
  append(es, gop_header());
  append(es, picture(1, 700));
  const size_t frame_end = es.size();
  append(es, picture(3, 10));
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    auto st = new_state();
    st->scan.gop_flag = 0;
    Bytes assembled;
    for (size_t at = 0; at < es.size(); at += 300) {
      Bytes payload(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(std::min(at + 300, es.size())));
      Bytes h = form.header;
      append(h, payload);
      Bytes pkt = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(h.size() >> 8), static_cast<uint8_t>(h.size())};
      append(pkt, h);
      append(assembled, pkt);
    }
    std::copy(assembled.begin(), assembled.end(), st->assembly);
    uint32_t n = extracts(*st, static_cast<uint32_t>(assembled.size()));
    if (form.ok) {
      EXPECT_EQ(Bytes(st->output, st->output + n), Bytes(es.begin(), es.begin() + static_cast<long>(frame_end)));
    } else {
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(MpegExtracts, RefusedAssemblies) {
  Bytes es = gop_header();
  append(es, picture(1, 700));
  const size_t frame = es.size();
  append(es, picture(3, 10));
  Bytes good = packets_only(es, 300, false);

  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t seqhdr_len;
  };
  Bytes wrong_len = good;
  wrong_len[5] += 1;  // first packet's length one too long
  Bytes no_next = packets_only(Bytes(es.begin(), es.begin() + static_cast<long>(frame)), 300, false);
  Case cases[] = {
      {"no stored sequence header", good, 0},
      {"length disagrees", wrong_len, 13},
      {"no next picture", no_next, 13},
      {"no video packet", filler(100), 13},
      {"header cut", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x10, 0xFF, 0xFF}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = new_state();
    st->scan.gop_flag = 1;
    st->scan.seqhdr_len = c.seqhdr_len;
    std::copy(c.bytes.begin(), c.bytes.end(), st->assembly);
    EXPECT_EQ(extracts(*st, static_cast<uint32_t>(c.bytes.size())), 0u);
  }
  // The good one works once a sequence header is stored.
  auto st = new_state();
  st->scan.seqhdr_len = 13;
  std::copy(good.begin(), good.end(), st->assembly);
  EXPECT_EQ(extracts(*st, static_cast<uint32_t>(good.size())), 13 + frame);
}

// An MPEG-2 assembly that ends inside the header of the packet after the I-frame's last:
// the packets before it go out whole with their own lengths, and no piece of that header.
TEST(MpegExtracts, Mpeg2AssemblyEndingInAPacketHeader) {
  struct Case {
    const char* name;
    size_t payload;       // of each of the two packets
    size_t header_bytes;  // of the next packet's header, at the assembly's end
  } const cases[] = {
      {"at a packet's end", 300, 0},
      {"one byte into the next header", 300, 1},
      {"its start code", 300, 4},
      {"up to the length's last byte", 300, 5},
      {"past the fixed part", 300, 7},
      {"the whole header, no payload", 300, 9},
      {"after packets of 65,535 bytes", 65532, 5},  // a length stretched over it wraps
  };
  const Bytes next = pes(filler(10), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes es = gop_header();
    append(es, picture(1, 2 * c.payload - es.size() - picture(1, 0).size()));
    const Bytes packets = packets_only(es, c.payload, true);
    ASSERT_EQ(packets.size(), 2 * (c.payload + 9));
    Bytes assembled = packets;
    append(assembled, Bytes(next.begin(), next.begin() + static_cast<long>(c.header_bytes)));
    auto st = new_state();
    std::copy(assembled.begin(), assembled.end(), st->assembly);
    const uint32_t n = extracts(*st, static_cast<uint32_t>(assembled.size()));
    EXPECT_EQ(n, packets.size());
    if (n == packets.size()) {
      EXPECT_TRUE(std::equal(packets.begin(), packets.end(), st->output));
    }
  }
}

TEST(MpegFirstReadHeader, PerStreamType) {
  const Bytes seq = seq_header(352, 288, 3750);
  auto st = state_with(seq);
  uint8_t out[kMpegFirstReadHdrMax];
  struct Case {
    int type;
    Bytes pes;
  } cases[] = {
      {0, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x0F, 0xFF, 0x0F}},
      {1, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x10, 0x80, 0x00, 0x00}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    st->scan.stream_type = c.type;
    Bytes expect = c.pes;
    append(expect, seq);
    uint32_t n = fakepepkthdr(*st, out);
    EXPECT_EQ(Bytes(out, out + n), expect) << c.type;
  }
  EXPECT_EQ(fakepepkthdr(*st, std::span<uint8_t>(out, 5)), 0u);
}

// A one-packet I-frame whose packet claims more bytes than the file holds.
Bytes truncated_layout(bool mpeg2) {
  Bytes es = gop_header();
  append(es, picture(1, 500));
  append(es, picture(2, 100));
  Bytes file = pack_header();
  append(file, pes(es, mpeg2, 4000));
  return file;
}

TEST(MpegTrickPlay, TruncatedPacketEndsOnlyThatStep) {
  TempDir dir;
  for (bool mpeg2 : {false, true}) {
    SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
    Bytes file = truncated_layout(mpeg2);
    SFile f = sfopen(dir.file("t.mpg", file).c_str());
    auto st = new_state();
    st->scan.seqhdr_len = 13;
    MpegFastResult r = mpeg_fast_forward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.end_flag, 1);
    r = mpeg_fast_forward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.end_flag, 0);

    ASSERT_EQ(sfseek(f, 0, 0, 2), 0);
    r = mpeg_fast_backward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.status, kMpegStatusReadFailed);
    EXPECT_EQ(tell(f), static_cast<int64_t>(pack_header().size()));
  }
}

TEST(MpegTrickPlay, OversizedIframesGiveNothing) {
  TempDir dir;
  // Ten packets of nearly 64 KiB: more than the assembly buffer holds.
  Bytes es = gop_header();
  append(es, picture(1, 10 * 65000));
  append(es, picture(2, 100));
  Bytes big = packetize(es, 65000, true);
  // 250 small packets: more than the index holds.
  Bytes many = packetize(es, 2600, true);
  for (const Bytes* file : {&big, &many}) {
    SFile f = sfopen(dir.file("o.mpg", *file).c_str());
    auto st = new_state();
    MpegFastResult r = mpeg_fast_forward(*st, f);
    EXPECT_EQ(r.size, 0u);
    EXPECT_LE(st->scan.index_count, kMpegIndexMax);
    EXPECT_GT(tell(f), 0);
    EXPECT_LE(tell(f), static_cast<int64_t>(file->size()));
  }
  // Too many packets between the GOP header and the I-picture.
  Bytes slow = gop_header();
  append(slow, filler(300 * 100));
  append(slow, picture(1, 100));
  append(slow, picture(2, 100));
  Bytes pkts = packetize(slow, 100, false);
  auto st = new_state();
  iframe_scan_reset(*st);
  EXPECT_EQ(iframe_scan(*st, pkts.data(), pkts.size(), nullptr), 0);
  EXPECT_LE(st->scan.index_count, kMpegIndexMax);
}

TEST(MpegIframeScan, BlockPositionsOfEarlierBlocksAreNotCopied) {
  Bytes es = gop_header();
  append(es, picture(1, 3000));
  append(es, picture(2, 100));
  Bytes stream = packetize(es, 1000, true);
  auto st = new_state();
  iframe_scan_reset(*st);
  // Whole in one block: assembled from it.
  ASSERT_EQ(iframe_scan(*st, stream.data(), stream.size(), nullptr), 1);
  uint32_t total = assemble_iframe_from_block(*st, stream.data(), stream.size());
  EXPECT_GT(total, 3000u);
  EXPECT_GT(extracts(*st, total), 3000u);

  // Split over two blocks: the first packets lie in the earlier block.
  iframe_scan_reset(*st);
  const size_t cut = 2000;
  ASSERT_EQ(iframe_scan(*st, stream.data(), cut, nullptr), 0);
  uint32_t carry = st->scan.iscan_carry_len;
  std::copy(stream.begin() + static_cast<long>(cut), stream.end(), st->block());
  uint32_t len = static_cast<uint32_t>(stream.size() - cut);
  uint8_t* b = getsbuf(*st, &len);
  EXPECT_EQ(len, stream.size() - cut + carry);
  ASSERT_EQ(iframe_scan(*st, b, len, nullptr), 1);
  EXPECT_LT(st->scan.index[0].position, 0);
  EXPECT_EQ(st->scan.index[0].position, static_cast<int64_t>(pack_header().size()) -
                                             static_cast<int64_t>(cut - carry));
  EXPECT_EQ(assemble_iframe_from_block(*st, b, len), 0u);
}

TEST(MpegTrickPlay, GarbageFilesEndEveryStep) {
  TempDir dir;
  std::mt19937 rng(7);
  Bytes noise(3 * kMpegBlockSize + 123);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  // Sprinkle start codes with random fields through it.
  const uint8_t codes[] = {0xE0, 0xB3, 0xB8, 0x00, 0xE5};
  for (size_t at = 100; at + 16 < noise.size(); at += 1 + rng() % 3000) {
    noise[at] = 0;
    noise[at + 1] = 0;
    noise[at + 2] = 1;
    noise[at + 3] = codes[rng() % sizeof codes];
  }
  SFile f = sfopen(dir.file("g.mpg", noise).c_str());
  auto st = new_state();
  EXPECT_NE(_scan_seqhdr(*st, f, 0), -1);
  st->scan.seqhdr_len = 13;
  ASSERT_EQ(sfseek(f, 0, 0, 0), 0);
  int64_t last = -1;
  int steps = 0;
  for (; steps < 10000; ++steps) {
    MpegFastResult r = mpeg_fast_forward(*st, f);
    ASSERT_LE(r.size, kMpegFrameBufferSize);
    int64_t pos = tell(f);
    if (r.size == 0 && r.end_flag == 0) break;
    EXPECT_NE(pos, last);
    last = pos;
  }
  EXPECT_LT(steps, 10000);
  ASSERT_EQ(sfseek(f, 0, 0, 2), 0);
  last = tell(f);
  for (steps = 0; steps < 10000; ++steps) {
    MpegFastResult r = mpeg_fast_backward(*st, f);
    int64_t pos = tell(f);
    if (pos == 0 || r.status) break;
    EXPECT_LT(pos, last);
    last = pos;
  }
  EXPECT_LT(steps, 10000);
}

}  // namespace
}  // namespace zelsms
