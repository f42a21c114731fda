/*
 * Asks the processor through CPUID, and the operating system's settings through XGETBV, which
 * vector instructions this process can run. A vector set counts only if the processor has it and
 * the system saves its registers. The AVX flags build on each other, so a wider one implies the
 * narrower ones. The answer is worked out once and shared by reference; builds for other
 * processors or compilers report every flag as false.
 */
#include "pipeline/cpu_features.hpp"

#include <cstdint>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#include <intrin.h>
#define ZURARU_X86_CPUID_MSVC 1
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define ZURARU_X86_CPUID_GNU 1
#endif

namespace zuraru {
namespace {

#if defined(ZURARU_X86_CPUID_MSVC) || defined(ZURARU_X86_CPUID_GNU)

struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegisters r;
#if defined(ZURARU_X86_CPUID_MSVC)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]), static_cast<std::uint32_t>(regs[2]),
       static_cast<std::uint32_t>(regs[3])};
#else
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The state components that the operating system saves on a context switch.
std::uint64_t EnabledStateComponents() {
#if defined(ZURARU_X86_CPUID_MSVC)
  return _xgetbv(0);
#else
  std::uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
#endif
}

bool Bit(std::uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

CpuFeatures Detect() {
  CpuFeatures f;
  const std::uint32_t max_leaf = Cpuid(0, 0).eax;
  if (max_leaf < 1) return f;
  const CpuidRegisters leaf1 = Cpuid(1, 0);
  f.x86_64 = Bit(leaf1.edx, 26);  // SSE2
  const bool osxsave = Bit(leaf1.ecx, 27);
  // XGETBV faults unless the system has turned on OSXSAVE, and leaf 7 can be read only if the
  // processor reports it. Leaving here keeps the baseline flag and no more.
  if (!osxsave || max_leaf < 7) return f;
  const std::uint64_t xcr0 = EnabledStateComponents();
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;                 // SSE and AVX state
  const bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM_Hi256, Hi16_ZMM
  const CpuidRegisters leaf7 = Cpuid(7, 0);
  const bool fma = Bit(leaf1.ecx, 12);
  const bool popcnt = Bit(leaf1.ecx, 23);
  const bool avx = Bit(leaf1.ecx, 28);
  const bool bmi1 = Bit(leaf7.ebx, 3);
  const bool avx2 = Bit(leaf7.ebx, 5);
  const bool bmi2 = Bit(leaf7.ebx, 8);
  // One flag covers the whole group, so a processor that lacks just one of these, such as BMI2,
  // gets none of the kernels that depend on it.
  f.avx2 = ymm_saved && avx && avx2 && fma && popcnt && bmi1 && bmi2;
  const bool avx512f = Bit(leaf7.ebx, 16);
  const bool avx512dq = Bit(leaf7.ebx, 17);
  const bool avx512bw = Bit(leaf7.ebx, 30);
  const bool avx512vl = Bit(leaf7.ebx, 31);
  const bool avx512vnni = Bit(leaf7.ecx, 11);
  f.avx512 = f.avx2 && zmm_saved && avx512f && avx512dq && avx512bw && avx512vl;
  f.avx512_vnni = f.avx512 && avx512vnni;
  return f;
}

#else

CpuFeatures Detect() { return {}; }

#endif

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace zuraru
