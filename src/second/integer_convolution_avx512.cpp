#include "simd/target.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#define ZURARU_INTEGER_TARGET ZURARU_TARGET_AVX512
#include "second/integer_convolution_body.hpp"

namespace zuraru::second {
namespace {

// The masked forms with every lane on: the plain intrinsics start from an
// undefined vector, which GCC 12 warns of.
constexpr __mmask16 kAll = 0xFFFF;

// Thirty-two registers: tiles of 2 x 4 pixels by two vectors.
struct Avx512Integers {
  static constexpr int Width = 16, TileColumns = 4, ConvolutionVectors = 2;
  using Sums = __m512i;
  using Weights = __m512i;
  using Levels = __m512i;
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static void Clear(Sums& s) { s = _mm512_setzero_si512(); }
  using WeightPointer = const std::int8_t*;
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static WeightPointer WeightsOf(const PreparedIntegerLayer& layer,
                                                                           int output) {
    return BytesOf(layer, output);
  }
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static Weights LoadWeights(WeightPointer w, int group) {
    return _mm512_loadu_si512(w + group * kGroupSize);
  }
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static Levels LoadLevels(const std::uint8_t* at) {
    return _mm512_set1_epi32(FourBytes(at));
  }
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static void DotAdd(Sums& s, Levels levels, Weights w) {
    s = _mm512_maskz_dpbusd_epi32(kAll, s, levels, w);
  }
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static void Larger(Sums a, Sums b, Sums& out) {
    out = _mm512_maskz_max_epi32(kAll, a, b);
  }
  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE static void Finish(Sums s, const std::int32_t* biases, const float* scales,
                                                               std::uint8_t* out) {
    const __m512i sums = _mm512_maskz_add_epi32(kAll, s, _mm512_loadu_si512(biases));
    __m512 t = _mm512_maskz_mul_ps(kAll, _mm512_maskz_cvtepi32_ps(kAll, sums), _mm512_loadu_ps(scales));
    t = _mm512_maskz_max_ps(kAll, t, _mm512_setzero_ps());
    t = _mm512_maskz_add_ps(kAll, t, _mm512_set1_ps(0.5f));
    t = _mm512_maskz_min_ps(kAll, t, _mm512_set1_ps(static_cast<float>(kMostLevel)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm512_maskz_cvtepi32_epi8(kAll, _mm512_maskz_cvttps_epi32(kAll, t)));
  }
};
}  // namespace

ZURARU_TARGET_AVX512 void IntegerDenseInputAvx512(const PreparedNetwork& network, const SecondImage& image,
                                                  std::uint8_t* levels, float* dense_input) {
  DenseInputBody<Avx512Integers>(network, image, levels, dense_input);
}

}  // namespace zuraru::second

#endif
