// Loading a model from arbitrary bytes (see fuzz_inputs.hpp for how the
// input becomes a file of any length): through Model::FromBytes,
// Model::Load and ZurIziZeduvAllocMem.
//
// Invariants: each loader succeeds exactly when the file has at least
// 495,204 bytes; a success holds exactly the file's first 495,204 bytes; a
// failure leaves the model that was there before untouched, both a C++
// model assigned from the loader and the process-wide model, as its
// records for the probe bitmaps show.
#include <cstring>
#include <optional>

#include "fuzz_inputs.hpp"
#include "fuzz_support.hpp"

namespace zuraru::fuzz {
namespace {

// The model the process-wide storage should hold after the loads so far.
Model& ProcessModelExpected() {
  static Model model = RealModel();
  return model;
}

std::optional<Model> TryFromBytes(std::span<const std::byte> file) {
  try {
    return Model::FromBytes(file, "fuzz input");
  } catch (const ModelError&) {
    return std::nullopt;
  }
}

std::optional<Model> TryLoad(const std::filesystem::path& path) {
  try {
    return Model::Load(path);
  } catch (const ModelError&) {
    return std::nullopt;
  }
}

bool HoldsFile(const Model& model, const std::vector<std::byte>& file) {
  const auto bytes = model.ToBytes();
  return std::memcmp(bytes.data(), file.data(), ModelFileBytes) == 0;
}

void CheckProcessModelIs(const Model& expected) {
  for (const auto& probe : ProbeBitmaps())
    FUZZ_CHECK(RecogThroughC(probe.data()) == Recognize(expected, Bitmap(probe.bytes())).record);
}

}  // namespace
}  // namespace zuraru::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuraru::fuzz::InstallProcessModel(zuraru::fuzz::ProcessModelExpected());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  using namespace zuraru::fuzz;
  const std::vector<std::byte> file = ModelFileFromInput(data, size);
  const bool complete = file.size() >= ModelFileBytes;

  // A C++ model keeps its values when the replacement cannot be built.
  Model held = RealModel();
  const std::optional<Model> from_bytes = TryFromBytes(file);
  FUZZ_CHECK(from_bytes.has_value() == complete);
  if (from_bytes) {
    FUZZ_CHECK(HoldsFile(*from_bytes, file));
    held = *from_bytes;
  }
  FUZZ_CHECK(HoldsFile(held, complete ? file : RealModel().ToBytes()));

  // The process-wide model is replaced by a complete file only.
  const std::int32_t status = LoadProcessModel(file.data(), file.size());
  FUZZ_CHECK(status == (complete ? ZURARU_LOAD_OK : ZURARU_LOAD_INCOMPLETE));
  if (complete) ProcessModelExpected() = *from_bytes;
  CheckProcessModelIs(ProcessModelExpected());

  const std::optional<Model> loaded = TryLoad(ScratchDir() / "nondigit.lib");
  FUZZ_CHECK(loaded.has_value() == complete);
  if (loaded) FUZZ_CHECK(HoldsFile(*loaded, file));
  return 0;
}
