// The arithmetic limit: 118,800 independent double-precision fused
// multiply-adds (33 classes x 30 axes x 120 values), on 10 or 12 chains of
// vectors so that the latency of each hides behind the others, with every
// operand in a register.
#include <algorithm>
#include <vector>

#include "bench_support.hpp"
#include "pipeline/cpu_features.hpp"
#include "simd/target.hpp"

#if ZURARU_X86_64_KERNELS
#include <immintrin.h>
#endif

namespace zuraru::bench {
namespace {

// Must divide evenly by the number of lanes each kernel handles per pass, or a kernel would do
// less work than the others: 118800 / 8 = 14850 passes in Portable, 118800 / 48 = 2475 in Avx2 and
// 118800 / 80 = 1485 in Avx512.
constexpr int kProducts = 118800;

// Keeps the compiler from knowing the factor and the addend, so that it
// cannot fold or drop a single operation.
template <typename T>
void Opaque(T& value) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  // The asm body is empty, so no instruction is added, but the operand counts as read and
  // rewritten in a vector register. The compiler must therefore forget the value it knew without
  // spilling it to memory.
  asm volatile("" : "+x"(value));
#elif defined(__GNUC__) || defined(__clang__)
  asm volatile("" : "+m"(value));
#else
  benchmark::DoNotOptimize(value);
#endif
}

#if ZURARU_X86_64_KERNELS
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void Opaque256(__m256d& value) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : "+x"(value));
#else
  benchmark::DoNotOptimize(value);
#endif
}

// The same for 512-bit values, which need the "v" register class.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void Opaque512(__m512d& value) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : "+v"(value));
#else
  benchmark::DoNotOptimize(value);
#endif
}
#endif

// Eight separate accumulators let the compiler vectorize the inner loop. Multiplying by 1 and
// adding 0 leaves each one at its start value, so nothing overflows or turns denormal however long
// the loop runs, and the result is 1 + 2 + ... + 8 = 36.
double Portable() {
  double a[8];
  for (int i = 0; i < 8; ++i) a[i] = 1.0 + i;
  double m = 1.0, b = 0.0;
  for (int n = 0; n < kProducts / 8; ++n) {
    Opaque(m);
    for (int i = 0; i < 8; ++i) a[i] = a[i] * m + b;
  }
  double s = 0;
  for (double v : a) s += v;
  return s;
}

#if ZURARU_X86_64_KERNELS

// Each pass advances 12 chains of 4 lanes, 48 products. The 12 accumulators plus m and b take 14
// of the 16 ymm registers, so adding more than two chains would force spills and bring memory
// traffic into the timing. The result is 4 * (1 + ... + 12) = 312.
ZURARU_TARGET_AVX2 double Avx2() {
  constexpr int kChains = 12, kVector = 4;
  static_assert(kProducts % (kChains * kVector) == 0);
  __m256d m = _mm256_set1_pd(1.0), b = _mm256_setzero_pd();
  __m256d a0 = _mm256_set1_pd(1), a1 = _mm256_set1_pd(2), a2 = _mm256_set1_pd(3), a3 = _mm256_set1_pd(4),
          a4 = _mm256_set1_pd(5), a5 = _mm256_set1_pd(6), a6 = _mm256_set1_pd(7), a7 = _mm256_set1_pd(8),
          a8 = _mm256_set1_pd(9), a9 = _mm256_set1_pd(10), a10 = _mm256_set1_pd(11), a11 = _mm256_set1_pd(12);
  for (int n = 0; n < kProducts / (kChains * kVector); ++n) {
    Opaque256(m);
    Opaque256(b);
    a0 = _mm256_fmadd_pd(a0, m, b);
    a1 = _mm256_fmadd_pd(a1, m, b);
    a2 = _mm256_fmadd_pd(a2, m, b);
    a3 = _mm256_fmadd_pd(a3, m, b);
    a4 = _mm256_fmadd_pd(a4, m, b);
    a5 = _mm256_fmadd_pd(a5, m, b);
    a6 = _mm256_fmadd_pd(a6, m, b);
    a7 = _mm256_fmadd_pd(a7, m, b);
    a8 = _mm256_fmadd_pd(a8, m, b);
    a9 = _mm256_fmadd_pd(a9, m, b);
    a10 = _mm256_fmadd_pd(a10, m, b);
    a11 = _mm256_fmadd_pd(a11, m, b);
  }
  // Every chain has to reach the returned sum; one left out would be dead code that the compiler
  // may remove, and the kernel would time fewer operations.
  const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                                                _mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7))),
                                  _mm256_add_pd(_mm256_add_pd(a8, a9), _mm256_add_pd(a10, a11)));
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, s);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Same scheme with 10 chains of 8 lanes, 80 products a pass, using 12 of the 32 zmm registers. The
// result is 8 * (1 + ... + 10) = 440.
ZURARU_TARGET_AVX512 double Avx512() {
  constexpr int kChains = 10, kVector = 8;
  static_assert(kProducts % (kChains * kVector) == 0);
  __m512d m = _mm512_set1_pd(1.0), b = _mm512_setzero_pd();
  __m512d a0 = _mm512_set1_pd(1), a1 = _mm512_set1_pd(2), a2 = _mm512_set1_pd(3), a3 = _mm512_set1_pd(4),
          a4 = _mm512_set1_pd(5), a5 = _mm512_set1_pd(6), a6 = _mm512_set1_pd(7), a7 = _mm512_set1_pd(8),
          a8 = _mm512_set1_pd(9), a9 = _mm512_set1_pd(10);
  for (int n = 0; n < kProducts / (kChains * kVector); ++n) {
    Opaque512(m);
    Opaque512(b);
    a0 = _mm512_fmadd_pd(a0, m, b);
    a1 = _mm512_fmadd_pd(a1, m, b);
    a2 = _mm512_fmadd_pd(a2, m, b);
    a3 = _mm512_fmadd_pd(a3, m, b);
    a4 = _mm512_fmadd_pd(a4, m, b);
    a5 = _mm512_fmadd_pd(a5, m, b);
    a6 = _mm512_fmadd_pd(a6, m, b);
    a7 = _mm512_fmadd_pd(a7, m, b);
    a8 = _mm512_fmadd_pd(a8, m, b);
    a9 = _mm512_fmadd_pd(a9, m, b);
  }
  const __m512d s = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)),
                                                _mm512_add_pd(_mm512_add_pd(a4, a5), _mm512_add_pd(a6, a7))),
                                  _mm512_add_pd(a8, a9));
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, s);
  double sum = 0;
  for (double v : lanes) sum += v;
  return sum;
}

#endif

}  // namespace

// Tests the features in the same order as RunArithmeticLimit, so that the name reported is that of
// the kernel which ran. Change both together.
const char* ArithmeticLimitInstructionSet() {
#if ZURARU_X86_64_KERNELS
  if (DetectedCpuFeatures().avx512) return "avx512";
  if (DetectedCpuFeatures().avx2) return "avx2";
#endif
  return "portable";
}

double RunArithmeticLimit() {
#if ZURARU_X86_64_KERNELS
  if (DetectedCpuFeatures().avx512) return Avx512();
  if (DetectedCpuFeatures().avx2) return Avx2();
#endif
  return Portable();
}

// Needs runs of at least 1, since the element at size / 2 is read without a check. For an even
// count this is the upper of the two middle times, such as index 150 of 300.
double MedianArithmeticLimit(int runs) {
  std::vector<double> times;
  double sink = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink += RunArithmeticLimit();
    // The clock is read while the argument is evaluated, before push_back runs, so growth of the
    // vector stays outside the measured span.
    times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  benchmark::DoNotOptimize(sink);
  // Only the element at the middle index has to be in its sorted place, so a full sort is not
  // needed.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

double ArithmeticLimitNanoseconds() {
  static const double limit = MedianArithmeticLimit(2000);
  return limit;
}

}  // namespace zuraru::bench
