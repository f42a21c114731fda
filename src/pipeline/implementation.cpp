// The choice of implementation: from the environment on first use, then by
// SelectImplementation. A name in the environment that this build or
// processor cannot run is an error, not a quiet fallback, so that a test
// run or a host that asks for one implementation never measures another.
// The choice is one atomic value that each recognition reads once, so a
// change never splits a recognition between two implementations.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "features/feature_vector.hpp"
#include "pipeline/cpu_features.hpp"
#include "pipeline/kernels.hpp"

namespace zuraru {
namespace {

constexpr FastKernels kPortable = {LoadBitImage,
                                   CleanBitImage,
                                   NormalizeBitImage,
                                   SmoothGray32,
                                   DctFeaturesPortable,
                                   ScaleFeatureVector,
                                   {BoundLengthsPortable, QuantizeFeaturesPortable, CoarseProjectionsPortable,
                                    CoarseBatchPortable, DistanceBoundsPortable, ExactChosenPortable},
                                   {LeadingLengthsPortable, BackgroundDistancesPortable}};
#if ZURARU_X86_64_KERNELS
constexpr FastKernels kAvx2 = {LoadBitImageAvx2,
                               CleanBitImageAvx2,
                               NormalizeBitImageAvx2,
                               SmoothGray32Avx2,
                               DctFeaturesAvx2,
                               ScaleFeaturesAvx2,
                               {BoundLengthsAvx2, QuantizeFeaturesAvx2, CoarseProjectionsAvx2, CoarseBatchAvx2,
                                DistanceBoundsAvx2, ExactChosenAvx2},
                               {LeadingLengthsAvx2, BackgroundDistancesAvx2}};
// The stages that do not gain from 512-bit vectors keep their AVX2 kernels.
constexpr FastKernels kAvx512 = {LoadBitImageAvx512,
                                 CleanBitImageAvx512,
                                 NormalizeBitImageAvx512,
                                 SmoothGray32Avx512,
                                 DctFeaturesAvx512,
                                 ScaleFeaturesAvx2,
                                 {BoundLengthsAvx512, QuantizeFeaturesAvx2, CoarseProjectionsAvx512, CoarseBatchAvx512,
                                  DistanceBoundsAvx512, ExactChosenAvx512, ExactSharedAvx512},
                                 {LeadingLengthsAvx512, BackgroundDistancesAvx512}};
#endif

struct NamedImplementation {
  Implementation implementation;
  std::string_view name;
};

// The one list of implementations: the reference, then the fast ones from
// the narrowest to the widest. A new instruction set is added here (and to
// KernelsOf and ImplementationAvailable); the tests, benchmarks and fuzzers
// take the list from Implementations(), and tests/CMakeLists.txt reads the
// names from these lines for its tests per implementation.
constexpr NamedImplementation kNamed[] = {
    {Implementation::Reference, "reference"},
    {Implementation::Portable, "portable"},
    {Implementation::Avx2, "avx2"},
    {Implementation::Avx512, "avx512"},
};

constexpr auto kList = [] {
  std::array<Implementation, std::size(kNamed)> list{};
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = kNamed[i].implementation;
  return list;
}();
static_assert(kList[0] == Implementation::Reference, "the fast implementations follow the reference");

Implementation Fastest() {
  const auto fast = FastImplementations();
  for (auto i = fast.rbegin(); i != fast.rend(); ++i)
    if (ImplementationAvailable(*i)) return *i;
  return Implementation::Portable;
}

Implementation Resolve(Implementation i) { return i == Implementation::Automatic ? Fastest() : i; }

// What the environment asks for: an implementation, or why it cannot be had.
struct EnvironmentChoice {
  Implementation implementation = Implementation::Automatic;
  std::string error;
};

// "reference, portable, avx2, avx512 or automatic".
std::string ChoosableNames() {
  std::string names;
  for (const NamedImplementation& named : kNamed) names += std::string(named.name) + ", ";
  names.resize(names.size() - 2);
  return names + " or " + std::string(ImplementationName(Implementation::Automatic));
}

EnvironmentChoice FromEnvironment() {
  const char* force = std::getenv("ZURARU_FORCE_REFERENCE");
  if (force != nullptr && std::strcmp(force, "1") == 0) return {Implementation::Reference, {}};
  const char* name = std::getenv("ZURARU_IMPLEMENTATION");
  if (name == nullptr || *name == '\0' || name == ImplementationName(Implementation::Automatic)) return {};
  for (Implementation i : kList) {
    if (ImplementationName(i) != name) continue;
    if (ImplementationAvailable(i)) return {i, {}};
    return {Implementation::Automatic, "ZURARU_IMPLEMENTATION=" + std::string(name) + " is not available here"};
  }
  return {Implementation::Automatic,
          "unknown ZURARU_IMPLEMENTATION=" + std::string(name) + " (" + ChoosableNames() + ")"};
}

// The choice, or kNoChoice while the environment's request stands unmet:
// then every recognition fails with the environment's error, rather than
// run another implementation than the one asked for.
constexpr int kNoChoice = -1;

const EnvironmentChoice& Environment() {
  static const EnvironmentChoice choice = FromEnvironment();
  return choice;
}

std::atomic<int>& Selected() {
  static std::atomic<int> selected{Environment().error.empty() ? static_cast<int>(Resolve(Environment().implementation))
                                                               : kNoChoice};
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
    case Implementation::Avx2:
      return DetectedCpuFeatures().avx2;
    case Implementation::Avx512:
      return DetectedCpuFeatures().avx512_vnni;
#endif
    default:
      return false;
  }
}

bool SelectImplementation(Implementation implementation) {
  if (!ImplementationAvailable(implementation)) return false;
  Selected().store(static_cast<int>(Resolve(implementation)), std::memory_order_relaxed);
  return true;
}

Implementation ActiveImplementation() {
  const int selected = Selected().load(std::memory_order_relaxed);
  if (selected == kNoChoice) throw ImplementationError(Environment().error);
  return static_cast<Implementation>(selected);
}

std::string ImplementationEnvironmentError() {
  return Selected().load(std::memory_order_relaxed) == kNoChoice ? Environment().error : std::string();
}

std::span<const Implementation> Implementations() { return kList; }

std::span<const Implementation> FastImplementations() { return std::span(kList).subspan(1); }

std::string_view ImplementationName(Implementation implementation) {
  if (implementation == Implementation::Automatic) return "automatic";
  for (const NamedImplementation& named : kNamed)
    if (named.implementation == implementation) return named.name;
  return "unknown";
}

const FastKernels& KernelsOf(Implementation implementation) {
  switch (implementation) {
#if ZURARU_X86_64_KERNELS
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
