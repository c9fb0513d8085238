/*
 * Builds small MPEG units and packets for the multiplexer tests, records the packs a multiplexer
 * hands to a PackSink, and parses the recorded stream back into pack and PES records.
 * RecordingSink works in two steps: acquire hands out a fresh buffer, and deliver appends the
 * first n bytes of that buffer to out. Either step can be made to fail through refuse_acquire or
 * refuse_deliver. read_packs is the checker: it walks packs of a fixed size, validates each pack
 * header, its stuffing and every packet length, and allows trailing 0xFF bytes only after a
 * program end code or in the final pack.
 */
#include "filters/zelmux/tests/mux_test_util.h"

#include <stdio.h>

#include <fstream>
#include <iterator>

extern "C" {
#include <libavutil/md5.h>
}

#include "filters/zelmux/ps_format.h"

namespace zelmux::test {

namespace mpeg = qbx::testkit::mpeg;

Bytes seq_header(uint8_t rate_code) {
  // 720x576, aspect 2, without the marker bit, VBV 112, and one byte of what follows.
  return cat({mpeg::sequence_header({720, 576, 2, rate_code, 16384, false, 112}), {0x00}});
}

Bytes picture(unsigned tref, size_t n, unsigned type) {
  Bytes b = mpeg::picture_header(tref, type, 0x1FFF);
  // Slice filler cycles through 0x10..0xEF and never holds 0x00, so it cannot form a start code
  // prefix inside the picture.
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x10 + i % 0xE0));
  return b;
}

Bytes audio_frame(uint8_t b2, size_t fill) {
  // 0xFF 0xFD is the sync word for MPEG-1 Layer II without CRC; b2 carries the bitrate index in
  // its high nibble, the sample-rate index in bits 3..2 and the padding bit in bit 1.
  Bytes b = {0xFF, 0xFD, b2, 0x44};
  if (!fill) {
    static const int rates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    // Only sample-rate index 1 gives 48 kHz here; every other index is sized as 32 kHz.
    const int khz = (b2 >> 2 & 3) == 1 ? 48 : 32;
    // Frame length is 144 * kbit/s / kHz, plus one byte when padded. For 0xA4 that is 144*192/48 =
    // 576; for 0xA8 it is 144*192/32 = 864; 0xA6 pads to 577.
    fill = static_cast<size_t>(144 * rates[b2 >> 4] / khz) + ((b2 & 2) ? 1 : 0);
  }
  while (b.size() < fill) b.push_back(static_cast<uint8_t>(0x11 + b.size() % 0x60));
  return b;
}

Bytes pes(uint8_t stream, const Bytes& payload, std::optional<int64_t> pts, int length_override) {
  return mpeg::mpeg2_pes(stream, payload, pts, 0x81, length_override);
}

Bytes subpicture(size_t n, int64_t pts, uint8_t flags) {
  // Private stream 1 header: byte 6 (0x85) sets the data-alignment flag, flags selects PTS or
  // PTS+DTS, 5 header-data bytes follow, and byte 14 is sub-stream 0x20.
  Bytes b = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x85, flags, 0x05, 0, 0, 0, 0, 0, 0x20, 0x00};
  mpeg::put_timestamp(b.data() + 9, pts);
  while (b.size() < n) b.push_back(static_cast<uint8_t>(b.size()));
  // The length field counts everything after the first 6 bytes, so n = 40 stores 34.
  b[4] = static_cast<uint8_t>((n - 6) >> 8);
  b[5] = static_cast<uint8_t>(n - 6);
  return b;
}

Bytes dvd_subpicture_packet(int64_t pts) {
  // SPU: size, control offset, two RLE lines (2 pixels of colour 1), one control sequence:
  // start display, palette, alpha, area 0..1 x 0..1, line offsets, end.
  Bytes spu = {0x00, 30, 0x00, 6, 0x90, 0x90, 0x00, 0x00, 0x00, 6, 0x01, 0x03, 0x32, 0x10, 0x04, 0xFF,
               0xF0, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x06, 0x00, 0x04, 0x00, 0x05, 0xFF};
  Bytes b = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x85, 0x80, 0x05, 0, 0, 0, 0, 0, 0x20};
  mpeg::put_timestamp(b.data() + 9, pts);
  b.insert(b.end(), spu.begin(), spu.end());
  // 15 header bytes plus the 30 SPU bytes make 45 bytes, so the length field stores 39.
  b[4] = static_cast<uint8_t>((b.size() - 6) >> 8);
  b[5] = static_cast<uint8_t>(b.size() - 6);
  return b;
}

uint8_t* RecordingSink::acquire(size_t n) {
  // Each refused call uses up one count, so refuse_acquire = 2 fails exactly the next two
  // acquires.
  if (refuse_acquire > 0) {
    --refuse_acquire;
    return nullptr;
  }
  // The buffer is refilled on every acquire, at least 3000 bytes of 0xCC, so bytes the writer
  // leaves untouched show up as 0xCC in out.
  buffer_.assign(std::max<size_t>(n, 3000), 0xCC);
  return buffer_.data();
}

bool RecordingSink::deliver(size_t n) {
  if (refuse_deliver) return false;
  out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  ++packs;
  return true;
}

namespace {

int64_t get_scr(const uint8_t* p) {
  // Reassembles the 33-bit SCR base from pack header bytes 4..8, skipping the marker bits between
  // its pieces; the extension bits are not read.
  return static_cast<int64_t>(uint64_t{p[0] & 0x38u} << 27 | uint64_t{p[0] & 0x03u} << 28 | uint64_t{p[1]} << 20 |
                              uint64_t{p[2] & 0xF8u} << 12 | uint64_t{p[2] & 0x03u} << 13 | uint64_t{p[3]} << 5 |
                              uint64_t{p[4]} >> 3);
}

}  // namespace

bool read_packs(const Bytes& b, size_t n, std::vector<PackInfo>* packs, std::vector<PesInfo>* pes, std::string* why) {
  // The stream must consist of whole packs only.
  if (b.size() % n) {
    *why = "size " + std::to_string(b.size()) + " is no multiple of " + std::to_string(n);
    return false;
  }
  for (size_t k = 0; k * n < b.size(); ++k) {
    const uint8_t* p = b.data() + k * n;
    const std::string at = "pack " + std::to_string(k) + ": ";
    // Requires the '01' MPEG-2 marker with its marker bit, byte 9 equal to 0x01 (SCR extension 0
    // plus marker), both mux-rate markers, and five 1 bits ahead of the 3-bit stuffing length.
    if (!psfmt::has_prefix(p) || p[3] != 0xBA || (p[4] & 0xC4) != 0x44 || p[9] != 0x01 || (p[12] & 3) != 3 ||
        (p[13] & 0xF8) != 0xF8) {
      *why = at + "bad pack header";
      return false;
    }
    const unsigned stuffing = p[13] & 7;
    // The mux rate is the 22 bits spread over bytes 10..12, with the two trailing marker bits
    // dropped.
    if (packs) packs->push_back({get_scr(p + 4), static_cast<uint32_t>(p[10] << 14 | p[11] << 6 | p[12] >> 2), stuffing});
    size_t i = 14 + stuffing;
    for (size_t s = 14; s < i; ++s)
      if (p[s] != 0xFF) {
        *why = at + "stuffing not 0xFF";
        return false;
      }
    while (i < n) {
      // A program end code closes the pack, and only 0xFF bytes may follow it.
      if (n - i >= 4 && psfmt::has_prefix(p + i) && p[i + 3] == 0xB9) {
        for (size_t r = i + 4; r < n; ++r)
          if (p[r] != 0xFF) {
            *why = at + "bytes after the program end code";
            return false;
          }
        break;
      }
      // Only the final pack may end in bare 0xFF fill; if any other byte follows, the loop falls
      // through and fails as "no packet".
      if (k * n + n == b.size() && p[i] == 0xFF) {  // the last pack's fill
        bool all = true;
        for (size_t r = i; r < n; ++r) all = all && p[r] == 0xFF;
        if (all) break;
      }
      if (n - i < 6 || !psfmt::has_prefix(p + i)) {
        *why = at + "no packet at " + std::to_string(i);
        return false;
      }
      // The length counts the bytes after the 6-byte start code and length field, so a packet
      // occupies 6 + len bytes.
      const size_t len = psfmt::get_be16(p + i + 4);
      if (i + 6 + len > n) {
        *why = at + "packet runs past the pack";
        return false;
      }
      const uint8_t id = p[i + 3];
      // Padding packets (0xBE) are length-checked and skipped, but never recorded.
      if (id != 0xBE && pes) {
        PesInfo info{k, i, id, {}, {}, std::nullopt, false};
        const size_t hl = p[i + 8];
        // Reads the packet as an MPEG-2 PES: header holds the flag bytes and header data, and
        // payload holds the rest up to the packet end.
        info.header.assign(p + i + 6, p + i + 9 + hl);
        if (p[i + 7] & 0x80) info.pts = psfmt::get_pts(p + i + 9);
        info.pstd = p[i + 7] & 0x01;
        info.payload.assign(p + i + 9 + hl, p + i + 6 + len);
        pes->push_back(std::move(info));
      }
      i += 6 + len;
    }
  }
  return true;
}

std::string md5_hex(const Bytes& b) {
  uint8_t d[16];
  // Returns a lowercase 32-character hex string of the libavutil MD5 digest.
  av_md5_sum(d, b.data(), static_cast<int>(b.size()));
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t c : d) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace zelmux::test
