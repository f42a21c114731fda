// The second recognizer, one character at a time on one thread, beside the
// exact pipeline's batch figures: the shipped data beside the default
// model (a network or a quadratic discriminant, whichever it holds; a
// network's integer convolutions beside its float ones), or,
// without it, random quadratic data of the shipped size (the speed does
// not depend on the values).
#include <optional>
#include <random>

#include "bench_support.hpp"
#include "zuraru/second.hpp"

namespace zuraru::bench {
namespace {

constexpr int kDim = 96, kAxes = 40;

SecondValues RandomSecondValues() {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1, 1);
  SecondValues v;
  v.projection.assign(kDim, std::vector<float>(SecondFeatureDim));
  for (auto& row : v.projection)
    for (float& x : row) x = unit(random) / 16;
  for (SecondClass& c : v.classes) {
    c.mean.resize(kDim);
    for (float& x : c.mean) x = unit(random);
    c.axes.assign(kAxes, std::vector<float>(kDim));
    for (auto& axis : c.axes)
      for (float& x : axis) x = unit(random) / 10;
    c.variances.assign(kAxes, 2);
    c.residual = 1;
  }
  v.temperature = 30;
  return v;
}

const SecondRecognizer& Recognizer(std::string& source) {
  static std::string from;
  static const SecondRecognizer recognizer = [] {
    const auto file = SecondPathOf(DefaultModelPath());
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      from = file.string();
      return SecondRecognizer(LoadSecond(file));
    }
    from = "random data of 96 dimensions and 40 axes";
    return SecondRecognizer(RandomSecondValues());
  }();
  source = from;
  return recognizer;
}

// With the kernels of `implementation`, beside the exact pipeline's
// batch/one_thread figures of the same implementation.
void Second(benchmark::State& state, Implementation implementation) {
  SelectImplementation(implementation);
  std::string source;
  const SecondRecognizer& recognizer = Recognizer(source);
  const auto& bitmaps = GetInputs().characters;
  CallTimes times(state);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const SecondRecognition r = RecognizeSecond(recognizer, bitmaps[i]);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(r);
    if (++i == bitmaps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  times.Report();
  state.SetLabel(source);
  SelectImplementation(Implementation::Automatic);
}

// The shipped network with its float convolutions alone.
const SecondRecognizer* FloatRecognizer(const SecondRecognizer& shipped) {
  static const std::optional<SecondRecognizer> floats = [&]() -> std::optional<SecondRecognizer> {
    if (!shipped.values().network) return std::nullopt;
    SecondValues values = shipped.values();
    values.network->integer_convolutions.clear();
    return SecondRecognizer(values);
  }();
  return floats ? &*floats : nullptr;
}

// The network alone, on images made beforehand, with the kernels of
// `implementation` (the float convolutions when `floats`, else as the
// data holds them); its heap allocations per character beside the time.
void SecondNetworkOnly(benchmark::State& state, Implementation implementation, bool floats) {
  std::string source;
  const SecondRecognizer* shipped = &Recognizer(source);
  if (!shipped->values().network) {
    state.SkipWithError("the second recognizer data holds no network");
    return;
  }
  const SecondRecognizer& recognizer = floats ? *FloatRecognizer(*shipped) : *shipped;
  if (!floats && recognizer.values().network->integer_convolutions.empty())
    source += " (float convolutions: the data holds no integer ones)";
  SelectImplementation(implementation);
  std::vector<SecondImage> images;
  for (const auto& bitmap : GetInputs().characters) images.push_back(ExtractSecondImage(bitmap));
  CallTimes times(state);
  const std::uint64_t allocations = HeapAllocations();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto distances = SecondNetworkDistances(recognizer, images[i]);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(distances);
    if (++i == images.size()) i = 0;
  }
  ReportAllocations(state, allocations, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  times.Report();
  state.SetLabel(source);
  SelectImplementation(Implementation::Automatic);
}

// The features alone, the part before the projection: the same code for
// every implementation.
void SecondFeaturesOnly(benchmark::State& state) {
  const auto& bitmaps = GetInputs().characters;
  CallTimes times(state);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const SecondFeatures f = ExtractSecondFeatures(bitmaps[i]);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(f);
    if (++i == bitmaps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  times.Report();
}

// The network's input alone, the part before its first layer.
void SecondImageOnly(benchmark::State& state) {
  const auto& bitmaps = GetInputs().characters;
  CallTimes times(state);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const SecondImage image = ExtractSecondImage(bitmaps[i]);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(image);
    if (++i == bitmaps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  times.Report();
}

[[maybe_unused]] const bool registered = [] {
  for (Implementation i : RunnableFastImplementations())
    Register("second/one_thread/" + std::string(ImplementationName(i)), [i](benchmark::State& s) { Second(s, i); });
  for (Implementation i : RunnableFastImplementations())
    Register("second/network/" + std::string(ImplementationName(i)),
             [i](benchmark::State& s) { SecondNetworkOnly(s, i, false); });
  for (Implementation i : RunnableFastImplementations())
    Register("second/network_float/" + std::string(ImplementationName(i)),
             [i](benchmark::State& s) { SecondNetworkOnly(s, i, true); });
  Register("second/features", SecondFeaturesOnly);
  Register("second/image", SecondImageOnly);
  return true;
}();

}  // namespace
}  // namespace zuraru::bench
