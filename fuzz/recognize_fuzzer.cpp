// Recognition of arbitrary bitmaps with a real model, through the exported
// C function and through the C++ interface. The input is the bitmap (short
// inputs are padded with background, bytes after 2048 are ignored).
//
// Invariants: both interfaces answer, twice with the same bytes, and agree
// with each other; the record holds five different classes from the table,
// a confidence byte from the model's table and distance bytes in ranking
// order; the feature vector has unit length (or is zero); and the record
// is the one that the classifier's rules give for that feature vector
// (reference_record.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "fuzz_support.hpp"
#include "reference_record.hpp"

namespace zuraru::fuzz {
namespace {

void CheckFeatures(const Features& x) {
  double norm2 = 0.0;
  for (float v : x) {
    FUZZ_CHECK(std::isfinite(v));
    norm2 += static_cast<double>(v) * v;
  }
  FUZZ_CHECK(norm2 == 0.0 || std::fabs(norm2 - 1.0) < 1e-5);
}

}  // namespace
}  // namespace zuraru::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuraru::fuzz::InstallProcessModel(zuraru::fuzz::RealModel());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  using namespace zuraru::fuzz;
  std::array<std::uint8_t, BitmapBytes> bitmap{};
  std::memcpy(bitmap.data(), data, std::min(size, BitmapBytes));
  const Model& model = RealModel();

  const RecordArray c_first = RecogThroughC(bitmap.data());
  FUZZ_CHECK(RecogThroughC(bitmap.data()) == c_first);
  const Recognition cpp_first = Recognize(model, Bitmap(bitmap));
  const Recognition cpp_second = Recognize(model, Bitmap(bitmap));
  FUZZ_CHECK(cpp_first.record == cpp_second.record);
  FUZZ_CHECK(cpp_first.record == c_first);
  CheckRecognitionMatchesRecord(cpp_first);
  CheckRecord(c_first, model.values());

  const Features features = ExtractFeatures(Bitmap(bitmap));
  CheckFeatures(features);
  FUZZ_CHECK(ReferenceRecord(model.values(), features) == c_first);
  return 0;
}
