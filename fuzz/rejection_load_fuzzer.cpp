// Reading rejection data from arbitrary bytes, and using what was read.
//
// Invariants: the decoder either refuses the bytes with a RejectionError or
// gives values that encode and decode to themselves (data of the older
// format, which names no model, once tied to one); those values, made
// ready, give the nearest background class and its distance alike through
// every kernel this processor runs.
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_support.hpp"
#include "pipeline/kernels.hpp"
#include "verdict/rejection.hpp"

namespace zuraru::fuzz {
namespace {

bool SameValues(const RejectionValues& a, const RejectionValues& b) { return EncodeRejection(a) == EncodeRejection(b); }

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace
}  // namespace zuraru::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  RejectionValues values;
  try {
    values = DecodeRejection(std::as_bytes(std::span(data, size)), "fuzz input");
  } catch (const RejectionError&) {
    return 0;
  }
  if (!values.made_for) values.made_for = ModelFingerprint{};
  FUZZ_CHECK(fuzz::SameValues(DecodeRejection(EncodeRejection(values)), values));
  const auto prepared = PrepareRejection(values);
  Features probe{};
  for (int k = 0; k < FeatureDim; ++k) probe[k] = static_cast<float>((k * 37 % 11) - 5) / 40.0f;
  const NearestBackground portable = FindNearestBackground(*prepared, probe.data());
  for (const Implementation i : FastImplementations()) {
    if (!ImplementationAvailable(i)) continue;
    const NearestBackground fast = FindNearestBackground(*prepared, probe.data(), KernelsOf(i).rejection);
    FUZZ_CHECK(fast.index == portable.index);
    FUZZ_CHECK(fuzz::SameDouble(fast.distance, portable.distance));
  }
  FUZZ_CHECK(values.classes.empty() == (portable.index < 0));
  return 0;
}
