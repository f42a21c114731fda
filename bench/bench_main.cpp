// The benchmark program: inputs, the allocation counter, the common
// counters, and a main that adds --iterations=N (a fixed number of
// iterations for every benchmark, for instruction counts under callgrind)
// to Google Benchmark's own flags.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench_support.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/reference_pipeline.hpp"

namespace {

// Supplies what the benchmarks share and runs them. Replaced allocation functions keep one
// process-wide count, which a benchmark reads before its loop and passes to ReportAllocations
// afterwards for the difference. Benchmarks enter the registry during static initialization, so
// main can already walk it when it parses the arguments. The inputs are built once, on the first
// GetInputs call, and their temporary model directory lasts until the runs are over.
std::atomic<std::uint64_t> heap_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; the rest of
// the family forwards to these.
void* operator new(std::size_t size) {
  // Relaxed order is enough, since only the total matters and no other data is published through
  // the counter.
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
  // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128, and 0 bytes become 64.
  if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
// Forwarding to the single-object form counts an array allocation once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// Memory from both malloc and aligned_alloc is released with free, so every form of delete can
// share this body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace zuraru::bench {

std::uint64_t HeapAllocations() { return heap_allocations.load(std::memory_order_relaxed); }

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Characters:
      return "characters";
    case Kind::Small:
      return "small";
    case Kind::Large:
      return "large";
    case Kind::Empty:
      return "empty";
    case Kind::Noisy:
      return "noisy";
  }
  return "?";
}

const std::vector<test::TestBitmap>& Inputs::Of(Kind kind) const {
  switch (kind) {
    case Kind::Small:
      return small;
    case Kind::Large:
      return large;
    case Kind::Empty:
      return empty;
    case Kind::Noisy:
      return noisy;
    default:
      return characters;
  }
}

std::vector<std::uint8_t> Inputs::Packed(Kind kind, std::size_t count) const {
  const auto& bitmaps = Of(kind);
  std::vector<std::uint8_t> packed;
  packed.reserve(count * BitmapBytes);
  for (std::size_t i = 0; i < count; ++i) {
    // The index wraps around: with the 16 noisy bitmaps, position 39 takes bitmap 39 % 16 = 7. The
    // kind must hold at least one bitmap.
    const auto& bytes = bitmaps[i % bitmaps.size()].bytes();
    packed.insert(packed.end(), bytes.begin(), bytes.end());
  }
  return packed;
}

namespace {

Inputs MakeInputs() {
  Inputs in;
  // The seed is fixed and one generator serves all draws in sequence, so adding or reordering a
  // draw changes the inputs made after it.
  test::Random random(2024);
  std::vector<test::Glyph> glyphs;
  for (int c = 0; c < ClassCount; ++c) glyphs.push_back(test::RandomGlyph(random, test::UniformInt(random, 2, 10)));
  for (const test::Glyph& glyph : glyphs) {
    for (int size : {24, 40, 64, 88, 112, 124}) {
      // The upper bound 128 - size keeps the glyph's box inside 128 pixels: size 124 leaves
      // offsets 0 to 4, size 24 leaves 0 to 104.
      const int top = test::UniformInt(random, 0, 128 - size), left = test::UniformInt(random, 0, 128 - size);
      // Stroke width grows with the size but stays at least 1: 24 / 14 gives 1, 124 / 14 gives 8.
      in.characters.push_back(test::DrawGlyph(glyph, top, left, size, std::max(1, size / 14)));
    }
    in.small.push_back(test::DrawGlyph(glyph, 50, 50, 24, 2));
    in.large.push_back(test::DrawGlyph(glyph, 4, 4, 120, 8));
  }
  in.empty.push_back(test::TestBitmap());
  for (int i = 0; i < 16; ++i) in.noisy.push_back(test::RandomBitmap(random, 0.05));

  const std::filesystem::path shipped = DefaultModelPath();
  std::error_code error;
  // With the error_code overload a failed file query yields false instead of throwing, and the
  // synthetic model is used.
  if (std::filesystem::is_regular_file(shipped, error)) {
    in.model = Model::Load(shipped);
    in.model_source = shipped.string();
  } else {
    // The means are the features of the class glyphs; the axes random and
    // orthonormal. The speed does not depend on the values.
    std::vector<std::array<float, FeatureDim>> means(ClassCount);
    for (int c = 0; c < ClassCount; ++c)
      ReferenceFeatures(test::DrawGlyph(glyphs[c], 20, 20, 88, 6).data(), means[c].data());
    in.model = test::OrthonormalModel(random, means);
    in.model_source = "synthetic (drawn class means, random orthonormal axes)";
  }
  in.prepared = PrepareModel(in.model.values());
  in.model_directory = std::filesystem::temp_directory_path() / ("zuraru-bench-" + std::to_string(std::rand()));
  // The directory must exist before the model is saved into it.
  std::filesystem::create_directories(in.model_directory);
  in.model.Save(in.model_directory / "nondigit.lib");
  return in;
}

}  // namespace

const Inputs& GetInputs() {
  // A function-local static is initialized once even if several threads arrive together.
  static const Inputs inputs = MakeInputs();
  return inputs;
}

double ArithmeticLimitNow() { return MedianArithmeticLimit(300); }

void CallTimes::Report(double per_call_items) {
  if (times_.empty()) return;
  std::sort(times_.begin(), times_.end());
  // Times are nanoseconds per call; the division makes them per item. For an even number of
  // samples this picks the upper middle one: index 2 of 4.
  const double median = times_[times_.size() / 2] / per_call_items;
  const double p90 = times_[times_.size() * 9 / 10] / per_call_items;
  // The limit right after the loop, under the same load and clock as it.
  const double limit = ArithmeticLimitNow();
  state_.counters["median_us"] = median / 1000.0;
  state_.counters["p90_us"] = p90 / 1000.0;
  state_.counters["limit_us"] = limit / 1000.0;
  // Both values are still in nanoseconds, so the ratio has no unit.
  state_.counters["x_limit"] = median / limit;
}

void ReportAllocations(benchmark::State& state, std::uint64_t before, double items) {
  // The floor of 1 avoids dividing by zero when no items were processed.
  state.counters["allocs_per_item"] = static_cast<double>(HeapAllocations() - before) / std::max(items, 1.0);
}

namespace {
std::vector<benchmark::internal::Benchmark*>& Registry() {
  // Being local to the function, the vector is constructed on first use, whichever source file's
  // static initializer registers first.
  static std::vector<benchmark::internal::Benchmark*> registry;
  return registry;
}
}  // namespace

benchmark::internal::Benchmark* Register(const std::string& name, std::function<void(benchmark::State&)> run) {
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), std::move(run));
  Registry().push_back(b);
  return b;
}

const std::vector<benchmark::internal::Benchmark*>& RegisteredBenchmarks() { return Registry(); }

std::vector<Implementation> RunnableFastImplementations() {
  std::vector<Implementation> runnable;
  for (Implementation i : FastImplementations())
    if (ImplementationAvailable(i)) runnable.push_back(i);
  return runnable;
}

}  // namespace zuraru::bench

int main(int argc, char** argv) {
  // Our own flag first; Google Benchmark rejects flags it does not know.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      // The value starts after the 13 characters of the prefix. strtol gives 0 for text without
      // leading digits, so that is refused like zero or a negative number.
      const long n = std::strtol(argv[i] + 13, nullptr, 10);
      if (n <= 0) {
        std::fprintf(stderr, "zuraru_bench: --iterations needs a positive number\n");
        return 2;
      }
      // This runs after registration and so replaces counts set there, such as the 7 of the
      // throughput benchmarks.
      for (benchmark::internal::Benchmark* b : zuraru::bench::RegisteredBenchmarks()) b->Iterations(n);
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it recognizes and lowers count, so what remains beyond the
  // program name is unknown.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  // Building the inputs here keeps their cost out of the timed loops, and a bad flag has already
  // ended the program before any directory is created.
  const zuraru::bench::Inputs& in = zuraru::bench::GetInputs();
  benchmark::AddCustomContext("zuraru_model", in.model_source);
  benchmark::AddCustomContext("zuraru_implementation", std::string(ImplementationName(zuraru::ActiveImplementation())));
  benchmark::AddCustomContext("zuraru_arithmetic_limit",
                              std::to_string(zuraru::bench::ArithmeticLimitNanoseconds() / 1000.0) +
                                  " us at the start (" + zuraru::bench::ArithmeticLimitInstructionSet() +
                                  ", 118800 double FMAs, median of 2000 runs)");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removal waits until the runs finish, because the model benchmarks read nondigit.lib from this
  // directory.
  std::filesystem::remove_all(in.model_directory);
  return 0;
}
