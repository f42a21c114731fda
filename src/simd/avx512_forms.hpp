// AVX-512 operations in the masked forms with a zero source for the
// masked-off lanes (none): the plain intrinsics start from an undefined
// vector, which GCC 12 warns of. Include only where kernels are compiled
// (ZURARU_X86_64_KERNELS).
#pragma once

#include <immintrin.h>

#include "simd/target.hpp"

namespace zuraru::avx512 {

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Widen(__m256 v) { return _mm512_maskz_cvtps_pd(0xFF, v); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Widen(__m256i v) { return _mm512_maskz_cvtepi32_pd(0xFF, v); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m256 Narrow(__m512d v) { return _mm512_maskz_cvtpd_ps(0xFF, v); }
// The low eight floats.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m256 LowHalf(__m512 v) { return _mm512_maskz_extractf32x8_ps(0xFF, v, 0); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m256 HighHalf(__m512 v) { return _mm512_maskz_extractf32x8_ps(0xFF, v, 1); }

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Sqrt(__m512d v) { return _mm512_maskz_sqrt_pd(0xFF, v); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Max(__m512d a, __m512d b) { return _mm512_maskz_max_pd(0xFF, a, b); }

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d UnpackLow(__m512d a, __m512d b) {
  return _mm512_maskz_unpacklo_pd(0xFF, a, b);
}
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d UnpackHigh(__m512d a, __m512d b) {
  return _mm512_maskz_unpackhi_pd(0xFF, a, b);
}

// Quarters of 128 bits from a (the low two) and b (the high two).
template <int Order>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d ShuffleQuarters(__m512d a, __m512d b) {
  return _mm512_maskz_shuffle_f64x2(0xFF, a, b, Order);
}

// Each 64-bit word shifted by N bits.
template <unsigned N>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i WordsLeft(__m512i v) {
  return _mm512_maskz_slli_epi64(0xFF, v, N);
}
template <unsigned N>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i WordsRight(__m512i v) {
  return _mm512_maskz_srli_epi64(0xFF, v, N);
}

// Each 64-bit word shifted by its count (64 and more give 0).
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i WordsLeft(__m512i v, __m512i counts) {
  return _mm512_maskz_sllv_epi64(0xFF, v, counts);
}
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i WordsRight(__m512i v, __m512i counts) {
  return _mm512_maskz_srlv_epi64(0xFF, v, counts);
}

// The two 64-bit words of each quarter swapped.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i SwapWords(__m512i v) {
  return _mm512_maskz_shuffle_epi32(static_cast<__mmask16>(0xFFFF), v, _MM_PERM_BADC);
}

// The 64-bit words N .. N + 7 of low followed by high.
template <int N>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i AlignWords(__m512i high, __m512i low) {
  return _mm512_maskz_alignr_epi64(0xFF, high, low, N);
}

// The 128 bits in each quarter.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i Broadcast(__m128i v) {
  return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), v);
}

// The low bytes of 32 16-bit lanes, stored.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void StoreLowBytes(void* out, __m512i words) {
  _mm512_mask_cvtepi16_storeu_epi8(out, ~__mmask32{0}, words);
}

}  // namespace zuraru::avx512
