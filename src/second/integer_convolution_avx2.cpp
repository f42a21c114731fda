#include "simd/target.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#define ZURARU_INTEGER_TARGET ZURARU_TARGET_AVX2
#include "second/integer_convolution_body.hpp"

namespace zuraru::second {
namespace {

// Sixteen registers: tiles of 2 x 2 pixels by two vectors.
struct Avx2Integers {
  static constexpr int Width = 8, TileColumns = 2, ConvolutionVectors = 2;
  using Sums = __m256i;
  using Weights = __m256i;
  using Levels = __m256i;
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static void Clear(Sums& s) { s = _mm256_setzero_si256(); }
  using WeightPointer = const std::int8_t*;
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static WeightPointer WeightsOf(const PreparedIntegerLayer& layer,
                                                                         int output) {
    return BytesOf(layer, output);
  }
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static Weights LoadWeights(WeightPointer w, int group) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + group * kGroupSize));
  }
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static Levels LoadLevels(const std::uint8_t* at) {
    return _mm256_set1_epi32(FourBytes(at));
  }
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static void DotAdd(Sums& s, Levels levels, Weights w) {
    const __m256i pairs = _mm256_maddubs_epi16(levels, w);
    s = _mm256_add_epi32(s, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
  }
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static void Larger(Sums a, Sums b, Sums& out) {
    out = _mm256_max_epi32(a, b);
  }
  // max_ps(t, 0) is t > 0 ? t : 0 and min_ps(t, 127) t < 127 ? t : 127,
  // as LevelOf writes them.
  ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE static void Finish(Sums s, const std::int32_t* biases, const float* scales,
                                                             std::uint8_t* out) {
    const __m256i sums = _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(biases)));
    __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_loadu_ps(scales));
    t = _mm256_max_ps(t, _mm256_setzero_ps());
    t = _mm256_add_ps(t, _mm256_set1_ps(0.5f));
    t = _mm256_min_ps(t, _mm256_set1_ps(static_cast<float>(kMostLevel)));
    const __m256i levels = _mm256_cvttps_epi32(t);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  }
};

}  // namespace

ZURARU_TARGET_AVX2 void IntegerDenseInputAvx2(const PreparedNetwork& network, const SecondImage& image,
                                              std::uint8_t* levels, float* dense_input) {
  DenseInputBody<Avx2Integers>(network, image, levels, dense_input);
}

}  // namespace zuraru::second

#endif
