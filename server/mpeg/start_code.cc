// The index scan's start-code search. A stream holds a start code every hundred-odd
// bytes (most of them slices), so the search tests prefix and code byte together over a
// whole vector and stops only at codes the scan acts on: indexing a file then costs
// little more than reading it.
#include "server/mpeg/start_code.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QBX_START_CODE_X86 1
#endif

namespace zelsms::startcode {
namespace {

using FindFn = size_t (*)(const uint8_t*, size_t, size_t, bool);

}  // namespace

namespace variant {

size_t find_index_code_portable(const uint8_t* p, size_t from, size_t last, bool pictures) {
  for (;;) {
    const size_t j = find(p, from, last);
    if (j == SIZE_MAX || is_index_code(p[j + 3], pictures)) return j;
    from = j + 1;
  }
}

#if QBX_START_CODE_X86

// Index-code prefixes among the 64 positions from i (reads up to i+66). The whole test
// runs on every position: a cheaper first test that lets slices through would send
// about every third chunk down a second path, and the branch would mispredict.
template <bool kPictures>
__attribute__((target("avx512bw"))) inline __mmask64 index_codes_avx512(const uint8_t* p, size_t i) {
  const __m512i b0 = _mm512_loadu_si512(p + i);
  const __m512i b1 = _mm512_loadu_si512(p + i + 1);
  const __m512i b2 = _mm512_loadu_si512(p + i + 2);
  const __m512i code = _mm512_loadu_si512(p + i + 3);
  // b0 | b1 | (b2 ^ 1) is zero exactly at a prefix: one test instead of two.
  const __m512i off = _mm512_ternarylogic_epi32(b0, b1, _mm512_xor_si512(b2, _mm512_set1_epi8(1)), 0xFE);
  const __mmask64 prefix = _mm512_testn_epi8_mask(off, off);
  const __m512i in_pes = _mm512_xor_si512(code, _mm512_set1_epi8(static_cast<char>(0xE0)));  // 0 .. 15 for E0 .. EF
  __mmask64 found = _mm512_mask_cmpeq_epi8_mask(prefix, code, _mm512_set1_epi8(static_cast<char>(0xB3))) |
                    _mm512_mask_cmpeq_epi8_mask(prefix, code, _mm512_set1_epi8(static_cast<char>(0xB8))) |
                    _mm512_mask_cmplt_epu8_mask(prefix, in_pes, _mm512_set1_epi8(16));
  if constexpr (kPictures) found |= _mm512_mask_testn_epi8_mask(prefix, code, code);
  return found;
}

// 128 positions per step (reads up to i+130).
template <bool kPictures>
__attribute__((target("avx512bw"))) size_t index_code_avx512(const uint8_t* p, size_t from, size_t last) {
  size_t i = from;
  for (; i + 128 <= last + 1; i += 128) {
    const __mmask64 m0 = index_codes_avx512<kPictures>(p, i);
    const __mmask64 m1 = index_codes_avx512<kPictures>(p, i + 64);
    if ((m0 | m1) == 0) continue;
    return m0 ? i + static_cast<size_t>(__builtin_ctzll(m0)) : i + 64 + static_cast<size_t>(__builtin_ctzll(m1));
  }
  if (i + 64 <= last + 1) {
    if (const __mmask64 m = index_codes_avx512<kPictures>(p, i)) return i + static_cast<size_t>(__builtin_ctzll(m));
    i += 64;
  }
  return i <= last ? find_index_code_portable(p, i, last, kPictures) : SIZE_MAX;
}

__attribute__((target("avx512bw"))) size_t find_index_code_avx512(const uint8_t* p, size_t from, size_t last, bool pictures) {
  return pictures ? index_code_avx512<true>(p, from, last) : index_code_avx512<false>(p, from, last);
}

// Index-code prefixes among the 32 positions from i as bits (reads up to i+34); the
// whole test on every position, as in the AVX-512 form.
template <bool kPictures>
__attribute__((target("avx2"))) inline unsigned index_codes_avx2(const uint8_t* p, size_t i) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
  const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
  const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 3));
  const __m256i prefix = _mm256_cmpeq_epi8(
      _mm256_or_si256(_mm256_or_si256(b0, b1), _mm256_xor_si256(b2, _mm256_set1_epi8(1))), zero);
  const __m256i in_pes = _mm256_xor_si256(code, _mm256_set1_epi8(static_cast<char>(0xE0)));  // 0 .. 15 for E0 .. EF
  __m256i wanted = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(code, _mm256_set1_epi8(static_cast<char>(0xB3))),
                      _mm256_cmpeq_epi8(code, _mm256_set1_epi8(static_cast<char>(0xB8)))),
      _mm256_cmpeq_epi8(_mm256_min_epu8(in_pes, _mm256_set1_epi8(0x0F)), in_pes));
  if constexpr (kPictures) wanted = _mm256_or_si256(wanted, _mm256_cmpeq_epi8(code, zero));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(prefix, wanted)));
}

// 64 positions per step (reads up to i+66).
template <bool kPictures>
__attribute__((target("avx2"))) size_t index_code_avx2(const uint8_t* p, size_t from, size_t last) {
  size_t i = from;
  for (; i + 64 <= last + 1; i += 64) {
    const unsigned m0 = index_codes_avx2<kPictures>(p, i);
    const unsigned m1 = index_codes_avx2<kPictures>(p, i + 32);
    if ((m0 | m1) == 0) continue;
    return m0 ? i + static_cast<size_t>(__builtin_ctz(m0)) : i + 32 + static_cast<size_t>(__builtin_ctz(m1));
  }
  if (i + 32 <= last + 1) {
    if (const unsigned m = index_codes_avx2<kPictures>(p, i)) return i + static_cast<size_t>(__builtin_ctz(m));
    i += 32;
  }
  return i <= last ? find_index_code_portable(p, i, last, kPictures) : SIZE_MAX;
}

__attribute__((target("avx2"))) size_t find_index_code_avx2(const uint8_t* p, size_t from, size_t last, bool pictures) {
  return pictures ? index_code_avx2<true>(p, from, last) : index_code_avx2<false>(p, from, last);
}

#endif

}  // namespace variant

namespace {

using namespace variant;

FindFn pick_find() {
#if QBX_START_CODE_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return find_index_code_avx512;
  if (__builtin_cpu_supports("avx2")) return find_index_code_avx2;
#endif
  return find_index_code_portable;
}

}  // namespace

size_t find_index_code(const uint8_t* p, size_t from, size_t last, bool pictures) {
  static const FindFn fn = pick_find();
  return fn(p, from, last, pictures);
}

}  // namespace zelsms::startcode
