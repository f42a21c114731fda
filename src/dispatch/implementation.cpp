// The choice of implementation: from the environment on first use, then by
// SelectImplementation. It is one atomic value that each recognition reads
// once, so a change never splits a recognition between two implementations.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch/cpu_features.hpp"
#include "dispatch/kernels.hpp"
#include "features/feature_vector.hpp"

namespace zuraru {
namespace {

// Also the table KernelsOf returns for Reference, Automatic and any value it has no case for.
constexpr FastKernels kPortable = {
    Implementation::Portable,
    LoadBitImage,
    CleanBitImage,
    NormalizeBitImage,
    SmoothGray32,
    DctFeaturesPortable,
    ScaleFeatureVector,
    ClassDistancesPortable,
    {BoundLengthsPortable, QuantizeFeaturesPortable, CoarseProjectionsPortable, CoarseBatchPortable,
     DistanceBoundsPortable, ExactChosenOneByOne<ProjectClassPortable>}};
#if ZURARU_X86_64_KERNELS
// Differs from the portable table only in the class distances and in the projection run for each
// chosen class.
constexpr FastKernels kX86_64 = {
    Implementation::X86_64,
    LoadBitImage,
    CleanBitImage,
    NormalizeBitImage,
    SmoothGray32,
    DctFeaturesPortable,
    ScaleFeatureVector,
    ClassDistancesX86_64,
    {BoundLengthsPortable, QuantizeFeaturesPortable, CoarseProjectionsPortable, CoarseBatchPortable,
     DistanceBoundsPortable, ExactChosenOneByOne<ProjectClassX86_64>}};
constexpr FastKernels kAvx2 = {Implementation::Avx2,
                               LoadBitImageAvx2,
                               CleanBitImageAvx2,
                               NormalizeBitImageAvx2,
                               SmoothGray32Avx2,
                               DctFeaturesAvx2,
                               ScaleFeaturesAvx2,
                               ClassDistancesAvx2,
                               {BoundLengthsAvx2, QuantizeFeaturesAvx2, CoarseProjectionsAvx2, CoarseBatchAvx2,
                                DistanceBoundsAvx2, ExactChosenAvx2}};
// Apart from the class distances this is the AVX2 table, so a CPU reported as avx512 must be able
// to run AVX2 code too.
constexpr FastKernels kAvx512 = {Implementation::Avx512,
                                 LoadBitImageAvx2,
                                 CleanBitImageAvx2,
                                 NormalizeBitImageAvx2,
                                 SmoothGray32Avx2,
                                 DctFeaturesAvx2,
                                 ScaleFeaturesAvx2,
                                 ClassDistancesAvx512,
                                 // A few classes at a time: the AVX2 pieces.
                                 {BoundLengthsAvx2, QuantizeFeaturesAvx2, CoarseProjectionsAvx2, CoarseBatchAvx2,
                                  DistanceBoundsAvx2, ExactChosenAvx2}};
#endif

// Tries the widest instruction set first. In a build without the x86-64 kernels the first three
// checks all return false, which leaves Portable; Reference is never picked automatically.
Implementation Fastest() {
  if (ImplementationAvailable(Implementation::Avx512)) return Implementation::Avx512;
  if (ImplementationAvailable(Implementation::Avx2)) return Implementation::Avx2;
  if (ImplementationAvailable(Implementation::X86_64)) return Implementation::X86_64;
  return Implementation::Portable;
}

// The values FromEnvironment can match by name; one left out here would be reported as unknown.
constexpr Implementation kAll[] = {Implementation::Automatic, Implementation::Reference, Implementation::Portable,
                                   Implementation::X86_64,    Implementation::Avx2,      Implementation::Avx512};

// ZURARU_FORCE_REFERENCE wins over ZURARU_IMPLEMENTATION, but only when it is exactly "1". A bad
// or unavailable name costs a message on stderr and falls back to Automatic, so startup never
// fails here.
Implementation FromEnvironment() {
  const char* force = std::getenv("ZURARU_FORCE_REFERENCE");
  if (force != nullptr && std::strcmp(force, "1") == 0) return Implementation::Reference;
  const char* name = std::getenv("ZURARU_IMPLEMENTATION");
  if (name == nullptr || *name == '\0') return Implementation::Automatic;
  for (Implementation i : kAll) {
    // Compares the text through string_view, case included: "avx2" matches, "AVX2" ends up as
    // unknown.
    if (ImplementationName(i) != name) continue;
    if (ImplementationAvailable(i)) return i;
    std::fprintf(stderr, "zuraru: ZURARU_IMPLEMENTATION=%s is not available here; using automatic\n", name);
    return Implementation::Automatic;
  }
  std::fprintf(stderr,
               "zuraru: unknown ZURARU_IMPLEMENTATION=%s (reference, portable, x86-64, avx2, avx512, automatic); "
               "using automatic\n",
               name);
  return Implementation::Automatic;
}

// Applied before every store, so the shared value is a concrete implementation and never
// Automatic.
Implementation Resolve(Implementation i) { return i == Implementation::Automatic ? Fastest() : i; }

// The local static is initialized once, even when several threads arrive together. The environment
// is therefore read at the first call only; later changes to the variables have no effect.
std::atomic<Implementation>& Selected() {
  static std::atomic<Implementation> selected{Resolve(FromEnvironment())};
  return selected;
}

}  // namespace

bool ImplementationAvailable(Implementation implementation) {
  switch (implementation) {
    case Implementation::Automatic:
    case Implementation::Reference:
    case Implementation::Portable:
      return true;
#if ZURARU_X86_64_KERNELS
    case Implementation::X86_64:
      return DetectedCpuFeatures().x86_64;
    case Implementation::Avx2:
      return DetectedCpuFeatures().avx2;
    case Implementation::Avx512:
      return DetectedCpuFeatures().avx512;
#endif
    // Without the x86-64 kernels their three names land here, so they are refused rather than
    // mapped to a table that was not built.
    default:
      return false;
  }
}

// A refused request leaves the current choice as it was. Automatic means the fastest available
// here, not a return to what the environment asked for.
bool SelectImplementation(Implementation implementation) {
  if (!ImplementationAvailable(implementation)) return false;
  // Relaxed order is enough because the value publishes no other data: the kernel tables it leads
  // to are compile-time constants.
  Selected().store(Resolve(implementation), std::memory_order_relaxed);
  return true;
}

Implementation ActiveImplementation() { return Selected().load(std::memory_order_relaxed); }

std::string_view ImplementationName(Implementation implementation) {
  switch (implementation) {
    case Implementation::Automatic:
      return "automatic";
    case Implementation::Reference:
      return "reference";
    case Implementation::Portable:
      return "portable";
    case Implementation::X86_64:
      return "x86-64";
    case Implementation::Avx2:
      return "avx2";
    case Implementation::Avx512:
      return "avx512";
  }
  return "unknown";
}

// Does not check the CPU: pass a value that ImplementationAvailable accepts, such as the one from
// ActiveImplementation. Reference has no table of its own, so a caller wanting the reference path
// must test for it before coming here.
const FastKernels& KernelsOf(Implementation implementation) {
  switch (implementation) {
#if ZURARU_X86_64_KERNELS
    case Implementation::X86_64:
      return kX86_64;
    case Implementation::Avx2:
      return kAvx2;
    case Implementation::Avx512:
      return kAvx512;
#endif
    default:
      return kPortable;
  }
}

}  // namespace zuraru
