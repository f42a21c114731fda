// Comparisons for the tests that hold the fast paths to the reference:
// floats must agree bit for bit (any two not-a-numbers count as equal, as
// their payloads are not part of any result).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "classifier/ranking.hpp"
#include "pipeline/kernels.hpp"
#include "pipeline/reference_pipeline.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::test {

inline bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The index of the first differing value, or -1.
inline int FirstDifference(const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i)
    if (!SameFloat(a[i], b[i])) return i;
  return -1;
}

// Rankings agree in every class, every distance bit and the confidence
// index; the text names the first difference.
inline testing::AssertionResult SameRanking(const Ranking& got, const Ranking& expected) {
  for (int s = 0; s < RankedClasses; ++s)
    if (got.classes[s] != expected.classes[s] || !SameFloat(got.distances[s], expected.distances[s]))
      return testing::AssertionFailure() << "rank " << s << ": class " << got.classes[s] << " at " << got.distances[s]
                                         << " instead of class " << expected.classes[s] << " at "
                                         << expected.distances[s];
  if (got.confidence_index != expected.confidence_index)
    return testing::AssertionFailure() << "confidence index " << got.confidence_index << " instead of "
                                       << expected.confidence_index;
  return testing::AssertionSuccess();
}

// The reference pipeline's record of a bitmap.
inline Record ReferenceRecord(const Model& model, const std::uint8_t* bitmap) {
  return EncodeRecord(ReferenceRanking(model.values(), bitmap), model.values().ConfidenceTable);
}

inline std::string NameOf(const testing::TestParamInfo<Implementation>& info) {
  std::string name(ImplementationName(info.param));
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// A test run once for each fast implementation; skipped where this build or
// processor lacks it.
class EachImplementation : public testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (!ImplementationAvailable(GetParam()))
      GTEST_SKIP() << ImplementationName(GetParam()) << " not supported by this build or processor";
  }
  const FastKernels& kernels() const { return KernelsOf(GetParam()); }
};

// Selects an implementation for one test and restores the automatic choice.
class ScopedImplementation {
 public:
  explicit ScopedImplementation(Implementation implementation) : selected_(SelectImplementation(implementation)) {}
  ~ScopedImplementation() { SelectImplementation(Implementation::Automatic); }
  bool selected() const { return selected_; }

 private:
  bool selected_;
};

}  // namespace zuraru::test
