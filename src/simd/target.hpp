// Function attributes that let one translation unit hold kernels for several
// instruction sets; the dispatcher calls a kernel only on a processor that
// runs it. Kernels use raw pointers and intrinsics only, so that no inline
// library function gets compiled for a wider instruction set than its
// callers expect.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define ZURARU_X86_64_KERNELS 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ZURARU_TARGET_AVX2 __attribute__((target("avx2,fma,popcnt,bmi,bmi2")))
#define ZURARU_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vnni,avx2,fma,popcnt,bmi,bmi2")))
#define ZURARU_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZURARU_TARGET_AVX2
#define ZURARU_TARGET_AVX512
#define ZURARU_ALWAYS_INLINE __forceinline
#endif
