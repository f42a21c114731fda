// Recognition under models with hostile values: the input patches the real
// model (or a zero one) with arbitrary floats, or becomes the whole model
// file (see fuzz_inputs.hpp). Zero, negative, infinite and not-a-number
// variances, axes of any length and confidence entries outside 0..1 are all
// legal model contents.
//
// Invariants, for each probe bitmap: the C++ interface answers the same
// bytes twice; the same model loaded from its file as the process-wide
// model gives the same bytes through the C function; every record keeps
// the invariants of fuzz_support.hpp's CheckRecord and is the record that
// the classifier's rules give (reference_record.hpp). The sanitizers (built
// with float-cast-overflow) turn any undefined float-to-integer conversion
// into a crash.
#include <vector>

#include "fuzz_inputs.hpp"
#include "fuzz_support.hpp"
#include "reference_record.hpp"

namespace zuraru::fuzz {
namespace {

const std::vector<Features>& ProbeFeatures() {
  static const std::vector<Features> features = [] {
    std::vector<Features> all;
    for (const auto& probe : ProbeBitmaps()) all.push_back(ExtractFeatures(Bitmap(probe.bytes())));
    return all;
  }();
  return features;
}

}  // namespace
}  // namespace zuraru::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)zuraru::fuzz::RealModel();
  (void)zuraru::fuzz::ProbeFeatures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  using namespace zuraru::fuzz;
  const Model model = HostileModelFromInput(RealModel(), data, size);
  InstallProcessModel(model);
  for (std::size_t i = 0; i < ProbeBitmaps().size(); ++i) {
    const auto& probe = ProbeBitmaps()[i];
    const Recognition first = Recognize(model, Bitmap(probe.bytes()));
    const Recognition second = Recognize(model, Bitmap(probe.bytes()));
    FUZZ_CHECK(first.record == second.record);
    CheckRecognitionMatchesRecord(first);
    CheckRecord(first.record, model.values());
    FUZZ_CHECK(ReferenceRecord(model.values(), ProbeFeatures()[i]) == first.record);
    FUZZ_CHECK(RecogThroughC(probe.data()) == first.record);
  }
  return 0;
}
