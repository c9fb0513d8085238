// The I-frame index scan's every result and state, over varied streams cut into blocks
// of many sizes (so that start codes fall across block edges), against digests taken
// from the scanner before its start-code search learnt to pass over the codes it does
// not act on. Any change in what the scan reports, or when, changes a digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/start_code.h"
#include "server/mpeg/tests/mpeg_test_util.h"

namespace zelsms {
namespace {

using mpegtest::append;
using mpegtest::Bytes;

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      h ^= (v >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
};

// mt19937's output is fixed by the standard; the distributions are not, so none is used.
uint32_t pick(std::mt19937& rng, uint32_t n) { return rng() % n; }

Bytes start_code(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

// Bytes of a slice: mostly random (which now and then holds a start code of its own),
// sometimes runs of zeros and ones.
Bytes slice_body(std::mt19937& rng, size_t n, bool may_be_dense = true) {
  Bytes b(n);
  const bool dense = may_be_dense && pick(rng, 8) == 0;
  for (auto& x : b) x = static_cast<uint8_t>(dense ? pick(rng, 3) : rng());
  return b;
}

// An elementary stream of GOPs: sequence headers now and then, a GOP header, pictures of
// every type (a P-picture first now and then), each with slices of assorted sizes.
Bytes elementary_stream(std::mt19937& rng, int gops) {
  Bytes es;
  for (int g = 0; g < gops; ++g) {
    if (pick(rng, 3) == 0) append(es, mpegtest::seq_header(720, 576, 20000));
    if (pick(rng, 10) != 0) append(es, mpegtest::gop_header());
    const int pictures = 1 + static_cast<int>(pick(rng, 12));
    for (int p = 0; p < pictures; ++p) {
      unsigned type = p == 0 ? (pick(rng, 6) == 0 ? 2u : 1u) : 1u + pick(rng, 3);
      append(es, {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xF8, 0x00});
      // Now and then an I-frame far larger than 200 packets (without dense slices,
      // whose chance picture start codes would end it early).
      const bool huge = p == 0 && pick(rng, 5) == 0;
      const int slices = huge ? 400 : 1 + static_cast<int>(pick(rng, 36));
      for (int s = 0; s < slices; ++s) {
        append(es, start_code(static_cast<uint8_t>(1 + pick(rng, 0xAF))));
        append(es, slice_body(rng, pick(rng, 1500), !huge));
      }
    }
  }
  return es;
}

// A program stream around it: packs, video packets of assorted payloads, audio and
// padding packets between them.
Bytes program_stream(std::mt19937& rng, bool mpeg2, int gops) {
  const Bytes es = elementary_stream(rng, gops);
  Bytes ps;
  for (size_t at = 0; at < es.size();) {
    append(ps, mpegtest::pack_header());
    if (pick(rng, 4) == 0) {
      Bytes audio = start_code(0xC0);
      const size_t n = 50 + pick(rng, 600);
      audio.push_back(static_cast<uint8_t>(n >> 8));
      audio.push_back(static_cast<uint8_t>(n));
      append(audio, slice_body(rng, n));
      append(ps, audio);
    }
    const size_t n = std::min<size_t>(100 + pick(rng, 2000), es.size() - at);
    append(ps, mpegtest::pes(Bytes(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n)), mpeg2));
    at += n;
  }
  return ps;
}

// An I-frame of far more than 200 packets between ordinary GOPs.
Bytes huge_iframe_stream(std::mt19937& rng, bool mpeg2) {
  Bytes es = elementary_stream(rng, 2);
  append(es, mpegtest::gop_header());
  append(es, {0x00, 0x00, 0x01, 0x00, 0x00, 1 << 3, 0xF8, 0x00});
  for (int s = 0; s < 400; ++s) {
    append(es, start_code(static_cast<uint8_t>(1 + pick(rng, 0xAF))));
    append(es, slice_body(rng, 750, false));
  }
  append(es, elementary_stream(rng, 3));
  return mpegtest::packetize(es, 1000, mpeg2);
}

// Start codes the scan acts on, strewn densely among noise: every odd transition
// (packets after a picture beyond their end, continued I-pictures, headers in the
// wrong state) comes up.
Bytes start_code_noise(std::mt19937& rng, size_t size) {
  static const uint8_t kCodes[] = {0xE0, 0xE7, 0xEF, 0xB3, 0xB8, 0x00, 0x00, 0x01, 0xB5, 0xBA, 0xC0, 0xDF, 0xF0};
  Bytes b;
  while (b.size() < size) {
    append(b, start_code(kCodes[pick(rng, sizeof kCodes)]));
    for (uint32_t k = pick(rng, 40); k > 0; --k) b.push_back(static_cast<uint8_t>(pick(rng, 4) == 0 ? rng() : pick(rng, 2)));
  }
  return b;
}

void add_state(Fnv& h, const MpegScanState& s) {
  h.add(static_cast<uint64_t>(s.iscan_state));
  h.add(static_cast<uint64_t>(s.gop_flag));
  h.add(static_cast<uint64_t>(s.stream_type));
  h.add(static_cast<uint64_t>(s.pkt_pos));
  h.add(s.pkt_size);
  h.add(s.pkt_stored);
  h.add(s.iscan_carry_len);
  for (uint32_t k = 0; k < s.iscan_carry_len; ++k) h.add(s.iscan_carry[k]);
  h.add(s.index_count);
  for (uint32_t k = 0; k < s.index_count; ++k) {
    h.add(static_cast<uint64_t>(s.index[k].position));
    h.add(s.index[k].size);
  }
}

// File positions, going on after each I-frame in the rest of the block (as a whole-file
// index does); and block positions, one call per block (as the transcoded stream does).
uint64_t digest(const Bytes& data, size_t chunk, bool block_positions) {
  auto st = mpegtest::new_state();
  iframe_scan_reset(*st);
  Fnv h;
  int64_t pos = 0;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
    std::memcpy(st->block(), data.data() + at, n);
    uint32_t len = n;
    uint8_t* b = getsbuf(*st, &len);
    if (block_positions) {
      h.add(static_cast<uint64_t>(iframe_scan(*st, b, len, nullptr)));
      add_state(h, st->scan);
    } else {
      const int64_t base = pos - (len - n);
      size_t off = 0;
      for (;;) {
        size_t stop = 0;
        const int r = mpegscan::iframe_scan_at(*st, b + off, len - off, base + static_cast<int64_t>(off), false, &stop);
        h.add(static_cast<uint64_t>(r));
        add_state(h, st->scan);
        if (r != 1) break;
        h.add(stop);
        off += stop;
      }
    }
    pos += n;
  }
  return h.h;
}

struct Stream {
  const char* name;
  Bytes data;
};

std::vector<Stream> streams() {
  std::mt19937 rng(20261215);
  std::vector<Stream> s;
  s.push_back({"mpeg1", program_stream(rng, false, 12)});
  s.push_back({"mpeg2", program_stream(rng, true, 12)});
  s.push_back({"noise", start_code_noise(rng, 100000)});
  // A stream that starts mid-packet, with a dense prefix before its first pack.
  Bytes cut = start_code_noise(rng, 5000);
  append(cut, program_stream(rng, true, 4));
  s.push_back({"cut", cut});
  s.push_back({"huge1", huge_iframe_stream(rng, false)});
  s.push_back({"huge2", huge_iframe_stream(rng, true)});
  return s;
}

TEST(MpegIndexGolden, ScanResultsMatchTheEarlierScanner) {
  // One digest per stream, block size and position kind, taken from the earlier scanner;
  // mpeg1's since a start code prefix cut by the end of a packet no longer ends an I-frame.
  static const size_t kChunks[] = {3, 7, 63, 64, 65, 1000, 4093, 65536, 1u << 20};
  const uint64_t kGolden[6][2] = {
      {0x0257d6f40bd7764dull, 0x22794270c76c9f89ull},  // mpeg1
      {0xd0a7d40feba0a7b2ull, 0x86a0c4ebb86ecc24ull},  // mpeg2
      {0xa4d0376580ba9c73ull, 0x6e655e2a27a2115eull},  // noise
      {0x9a844fbfa36c1bfcull, 0xd256d5ffb05854e3ull},  // cut
      {0x727980b8f8b93e6aull, 0x1e9094b1f5f0a7abull},  // huge1
      {0x18cd865f7ec50ba4ull, 0xb6a0eb2b9675f90full},  // huge2
  };

  const auto all = streams();
  for (size_t k = 0; k < all.size(); ++k) {
    for (int block_positions = 0; block_positions < 2; ++block_positions) {
      // Every block size gives the same file-position results; the block-position kind
      // differs by size only in its positions, so each size is folded in.
      Fnv h;
      for (size_t chunk : kChunks) {
        // Blocks of a few bytes over the first 256 KiB only: they take long under the
        // sanitizers and find nothing the larger ones miss further on.
        const Bytes& d = all[k].data;
        const Bytes head(d.begin(), d.begin() + static_cast<long>(std::min<size_t>(d.size(), 256u << 10)));
        h.add(digest(chunk < 64 ? head : d, chunk, block_positions != 0));
      }
      EXPECT_EQ(h.h, kGolden[k][block_positions]) << all[k].name << (block_positions ? " block" : " file") << " positions";
    }
  }
}

// The search for the codes the index scan acts on, in each form this processor can run,
// against a byte-by-byte search, on dense bytes where prefixes and codes of every kind
// abound, over assorted ranges.
TEST(MpegIndexGolden, IndexCodeSearchMatchesTheByteByByteSearch) {
  using Find = size_t (*)(const uint8_t*, size_t, size_t, bool);
  std::vector<std::pair<const char*, Find>> forms = {{"picked", startcode::find_index_code},
                                                     {"portable", startcode::variant::find_index_code_portable}};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) forms.emplace_back("avx2", startcode::variant::find_index_code_avx2);
  if (__builtin_cpu_supports("avx512bw")) {
    forms.emplace_back("avx512", startcode::variant::find_index_code_avx512);
  }
#endif
  std::mt19937 rng(7);
  // Besides the index codes and their neighbours, the bytes one bit off them.
  static const uint8_t kCodes[] = {0x00, 0x01, 0xB3, 0xB8, 0xB5, 0xE0, 0xEF, 0xDF, 0xF0, 0xAF,
                                   0x80, 0x33, 0x38, 0x60, 0x6F, 0xB2, 0xB9, 0xE7};
  for (int round = 0; round < 2000; ++round) {
    Bytes b(64 + pick(rng, 400));
    for (auto& x : b) x = static_cast<uint8_t>(pick(rng, 3) == 0 ? kCodes[pick(rng, sizeof kCodes)] : pick(rng, 2));
    const size_t from = pick(rng, static_cast<uint32_t>(b.size() - 4));
    const size_t last = from + pick(rng, static_cast<uint32_t>(b.size() - 3 - from));
    for (bool pictures : {true, false}) {
      size_t expect = SIZE_MAX;
      for (size_t i = from; i <= last; ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && startcode::is_index_code(b[i + 3], pictures)) {
          expect = i;
          break;
        }
      }
      for (const auto& [name, find] : forms)
        ASSERT_EQ(find(b.data(), from, last, pictures), expect) << name << " " << from << ".." << last << " pictures " << pictures;
    }
  }
}

// A file scanned piece by piece gives, block after block, the results, state and file
// position of one scan call over each whole block: stopping at the first early end (as
// fast forward does) or scanning on after each (as a whole-file index does). The file
// runs over several blocks, so pieces of every size meet block edges and start codes
// that straddle them.
TEST(MpegIndexGolden, PieceByPieceFileScanMatchesWholeBlocks) {
  Bytes data;
  for (const Stream& s : streams()) append(data, s.data);
  while (data.size() < 2 * kMpegBlockSize + 12345) append(data, Bytes(data.begin(), data.begin() + (data.size() / 3)));
  mpegtest::TempDir dir;
  const std::string path = dir.file("scan.mpg", data);

  for (bool scan_on : {false, true}) {
    // The reference: one read and one scan call (or a run of them) per whole block.
    std::vector<uint64_t> want;
    {
      auto st = mpegtest::new_state();
      iframe_scan_reset(*st);
      SFile f = sfopen(path.c_str());
      for (int64_t pos = 0;;) {
        const uint32_t n = sfread(f, st->block(), kMpegBlockSize);
        if (n == 0) break;
        uint32_t len = n;
        const uint8_t* b = getsbuf(*st, &len);
        Fnv h;
        size_t at = 0;
        int result = 0;
        for (;;) {
          size_t stop = 0;
          const int r = mpegscan::iframe_scan_at(*st, b + at, len - at, pos - (len - n) + static_cast<int64_t>(at), false, &stop);
          if (stop == 0) break;
          at += stop;
          if (!scan_on) {
            result = r;
            break;
          }
          h.add(static_cast<uint64_t>(r));
          add_state(h, st->scan);
        }
        pos += n;
        h.add(static_cast<uint64_t>(result));
        add_state(h, st->scan);
        h.add(static_cast<uint64_t>(mpegtest::tell(f)));
        want.push_back(h.h);
      }
    }
    ASSERT_GE(want.size(), 3u);

    for (uint32_t piece : {7u, 4093u, 65536u, mpegscan::kMpegScanPiece, kMpegBlockSize}) {
      auto st = mpegtest::new_state();
      iframe_scan_reset(*st);
      SFile f = sfopen(path.c_str());
      std::vector<uint64_t> got;
      Fnv h;
      const mpegscan::ScanGoOn go_on = [&](int r) {
        h.add(static_cast<uint64_t>(r));
        add_state(h, st->scan);
        return true;
      };
      for (;;) {
        h = Fnv{};
        const int r = mpegscan::scan_file_block(*st, f, piece, scan_on ? go_on : mpegscan::ScanGoOn{});
        if (r < 0) break;
        h.add(static_cast<uint64_t>(r));
        add_state(h, st->scan);
        h.add(static_cast<uint64_t>(mpegtest::tell(f)));
        got.push_back(h.h);
      }
      EXPECT_EQ(got, want) << "pieces of " << piece << (scan_on ? ", scanning on" : ", stopping");
    }
  }
}

}  // namespace
}  // namespace zelsms
