// The MPEG scanners on arbitrary bytes: as blocks of a chosen size (so that start codes
// and headers fall across block boundaries), as an assembled I-frame, and as a file
// for the open scans and the trick-play steps.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "server/mpeg/mpeg_scan_internal.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/mpeg/start_code.h"

using namespace zelsms;

namespace {

// Created on first use and never destroyed, so every input reuses the same state; each scan below
// clears it before using it.
MpegStreamState& state() {
  static auto* st = new MpegStreamState();
  return *st;
}

// Feeds the input through the video-parameter, audio-header and I-frame scanners one chunk at a
// time, then through the reverse I-frame scan from the end; each scanner gets its own fresh copy
// of the chunk in the block.
void scan_blocks(MpegStreamState& st, const uint8_t* data, size_t size, size_t chunk) {
  st.clear();
  iframe_scan_reset(st);
  int64_t pos = 0;
  for (size_t at = 0; at < size; at += chunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(chunk, size - at));
    std::memcpy(st.block(), data + at, n);
    // Bytes held back from the previous chunk are placed ahead of the block, so the length grows
    // by the carry and the offset moves back by it: with 100-byte chunks and a carry of 3, the
    // second chunk is scanned as 103 bytes from offset 97.
    uint32_t carry = st.scan.vparam_carry_len;
    uint8_t* b = mpegscan::put_carry(st, st.scan.vparam_carry, carry);
    vparam_scan(st, b, n + carry, pos - carry);

    std::memcpy(st.block(), data + at, n);
    carry = st.scan.audio_carry_len;
    b = mpegscan::put_carry(st, st.scan.audio_carry, carry);
    int64_t found = 0;
    audhdr_scan(st, b, n + carry, pos - carry, &found);

    std::memcpy(st.block(), data + at, n);
    uint32_t len = n;
    b = getsbuf(st, &len);
    if (iframe_scan(st, b, len, nullptr) == 1) {
      uint32_t total = assemble_iframe_from_block(st, b, len);
      if (total) extracts(st, total);
    }
    // The offset advances by the chunk alone, because the carried bytes were already counted.
    pos += n;
  }
  // Backwards through the same blocks.
  iframe_rscan_reset(st);
  // With 5,000 bytes and 2,048-byte chunks the blocks are [2952, 5000), [904, 2952) and [0, 904).
  for (size_t end = size; end > 0;) {
    const size_t start = end > chunk ? end - chunk : 0;
    std::memcpy(st.block(), data + start, end - start);
    if (iframe_rscan(st, st.block(), end - start, static_cast<int64_t>(start)) >= 0) iframe_rscan_reset(st);
    end = start;
  }
}

void extract_direct(MpegStreamState& st, const uint8_t* data, size_t size, uint8_t flags) {
  st.clear();
  st.scan.gop_flag = flags & 1;
  // Bit 0 of the five flag bits sets the GOP flag, and the rest map to a stream type of -1, 0 or
  // 1: flags 6 give (3 % 3) - 1 = -1.
  st.scan.stream_type = (flags >> 1) % 3 - 1;
  st.scan.seqhdr_len = std::min<uint32_t>(static_cast<uint32_t>(size), kMpegSeqHdrMax);
  std::memcpy(st.scan.seqhdr, data, st.scan.seqhdr_len);
  const uint32_t total = static_cast<uint32_t>(std::min<size_t>(size, kMpegFrameBufferSize));
  std::memcpy(st.assembly, data, total);
  extracts(st, total);
  uint8_t hdr[kMpegFirstReadHdrMax];
  fakepepkthdr(st, hdr);
}

void scan_file(MpegStreamState& st, const uint8_t* data, size_t size) {
  int fd = memfd_create("mpeg_scan", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  SFile file = sfopen(path.c_str());
  close(fd);
  if (!file.valid()) return;
  st.clear();
  _scan_audhdr(st, file, 0);
  _scan_seqhdr(st, file, 0);
  sfseek(file, 0, 0, 0);
  // Each trick-play walk takes at most 64 steps. The forward walk stops when a step yields neither
  // data nor an end flag.
  for (int k = 0; k < 64; ++k) {
    MpegFastResult r = mpeg_fast_forward(st, file);
    if (r.size == 0 && r.end_flag == 0) break;
  }
  sfseek(file, -1, 0, 2);
  for (int k = 0; k < 64; ++k) {
    int64_t pos = 0;
    MpegFastResult r = mpeg_fast_backward(st, file);
    if (r.status || sftell(file, &pos) != 0 || pos == 0) break;
  }
  int64_t at = 0;
  sfseek(file, 0, 0, 0);
  _round2if(st, file, &at);
}

// The index scan's vector search against a byte-by-byte one, every hit in turn, in each
// form the processor runs, with and without picture starts.
void check_index_code_search(const uint8_t* data, size_t size) {
  if (size < 4) return;
  using Find = size_t (*)(const uint8_t*, size_t, size_t, bool);
  Find forms[4] = {startcode::find_index_code, startcode::variant::find_index_code_portable, nullptr, nullptr};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512bw")) forms[2] = startcode::variant::find_index_code_avx512;
  if (__builtin_cpu_supports("avx2")) forms[3] = startcode::variant::find_index_code_avx2;
#endif
  // This is the last position where a start code and its code byte still fit: with 10 bytes it is
  // 6. After each hit the search resumes one byte on, so every hit is compared in order.
  const size_t last = size - 4;
  for (Find find : forms) {
    if (!find) continue;
    for (bool pictures : {true, false}) {
      for (size_t i = 0; i <= last;) {
        size_t expect = SIZE_MAX;
        for (size_t k = i; k <= last; ++k) {
          if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1 && startcode::is_index_code(data[k + 3], pictures)) {
            expect = k;
            break;
          }
        }
        if (find(data, i, last, pictures) != expect) __builtin_trap();
        if (expect == SIZE_MAX) break;
        i = expect + 1;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Eleven bits give the chunk size: data[0] = 0xFF with the low bits of data[1] at 7 gives 2,048.
  // The upper five bits of data[1] are the flags.
  const size_t chunk = 1 + (data[0] | ((data[1] & 0x07) << 8));  // 1 to 2,048 bytes
  const uint8_t flags = data[1] >> 3;
  data += 2;
  size -= 2;
  check_index_code_search(data, size);
  MpegStreamState& st = state();
  scan_blocks(st, data, size, chunk);
  extract_direct(st, data, size, flags);
  scan_file(st, data, size);
  return 0;
}
