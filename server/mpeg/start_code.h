#pragma once
// Fast search for 00 00 01 start-code prefixes in a block: the scans run over whole
// files at read speed, so 64 bytes are tested at a time for a 0x01 byte before the
// prefix itself is looked at.
#include <cstddef>
#include <cstdint>

#include "server/mpeg/mpeg_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelsms::startcode {

// Offset of the first start-code prefix at an offset in [from, last], or SIZE_MAX.
// The caller guarantees that last + 2 lies inside the block.
inline size_t find(const uint8_t* p, size_t from, size_t last) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  auto load = [p](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  // A chunk tests the prefixes at i .. i+63, reading up to i+65.
  while (i + 64 <= last + 1) {
    __m128i c0 = _mm_cmpeq_epi8(load(i + 2), one);
    __m128i c1 = _mm_cmpeq_epi8(load(i + 18), one);
    __m128i c2 = _mm_cmpeq_epi8(load(i + 34), one);
    __m128i c3 = _mm_cmpeq_epi8(load(i + 50), one);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) == 0) {
      i += 64;
      continue;
    }
    for (size_t k = 0; k < 64; k += 16) {
      __m128i z0 = _mm_cmpeq_epi8(load(i + k), zero);
      __m128i z1 = _mm_cmpeq_epi8(load(i + k + 1), zero);
      __m128i o = _mm_cmpeq_epi8(load(i + k + 2), one);
      int bits = _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(z0, z1), o));
      if (bits) return i + k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
    i += 64;
  }
#endif
  for (; i <= last; ++i) {
    if (p[i + 2] == 1 && p[i + 1] == 0 && p[i] == 0) return i;
  }
  return SIZE_MAX;
}

// The codes the I-frame index scan acts on: picture start, sequence header, GOP header
// and the video PES packets. It passes over every other start code (slices above all,
// which are most of a stream's start codes) without a change of state.
constexpr bool is_index_code(uint8_t code) {
  using namespace mpegfmt;
  return code == (kPictureStart & 0xFF) || code == (kSequenceHeader & 0xFF) || code == (kGopHeader & 0xFF) ||
         (code >= (kVideoPesFirst & 0xFF) && code <= (kVideoPesLast & 0xFF));
}

// The same without picture starts unless pictures (see find_index_code).
constexpr bool is_index_code(uint8_t code, bool pictures) {
  return is_index_code(code) && (pictures || code != (mpegfmt::kPictureStart & 0xFF));
}

// Offset of the first start-code prefix at an offset in [from, last] whose code byte is
// an index code, or SIZE_MAX; picture starts only with pictures (the scan's first two
// states pass over them, and most P- and B-pictures fall there: each would be a stop
// for nothing). The caller guarantees that last + 3 lies inside the block. Tests 64
// bytes at a time with the widest vectors the processor has.
size_t find_index_code(const uint8_t* p, size_t from, size_t last, bool pictures);

// The forms find_index_code picks from, for the tests: each gives the same result on
// a processor that has its instructions.
namespace variant {
size_t find_index_code_portable(const uint8_t* p, size_t from, size_t last, bool pictures);
#if defined(__x86_64__) || defined(__i386__)
size_t find_index_code_avx2(const uint8_t* p, size_t from, size_t last, bool pictures);
size_t find_index_code_avx512(const uint8_t* p, size_t from, size_t last, bool pictures);
#endif
}  // namespace variant

}  // namespace zelsms::startcode
