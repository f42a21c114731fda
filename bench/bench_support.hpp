// Shared pieces of the benchmark program: the inputs, the arithmetic limit
// of this machine, the count of heap allocations, and the counters that
// every recognition benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classifier/prepared_model.hpp"
#include "synthetic.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::bench {

// The bitmaps that the benchmarks cycle through.
enum class Kind { Characters, Small, Large, Empty, Noisy };
const char* NameOf(Kind kind);

struct Inputs {
  // Drawn characters, one glyph per class, at sizes from 24 to 124 pixels.
  std::vector<test::TestBitmap> characters;
  std::vector<test::TestBitmap> small;  // 24 pixels high
  std::vector<test::TestBitmap> large;  // 120 pixels high
  std::vector<test::TestBitmap> empty;
  std::vector<test::TestBitmap> noisy;  // 5 % of the pixels ink, at random
  Model model;
  std::string model_source;  // the file, or how it was made
  std::unique_ptr<PreparedModel> prepared;
  std::filesystem::path model_directory;  // holds nondigit.lib for the C function

  const std::vector<test::TestBitmap>& Of(Kind kind) const;
  // All bitmaps of a kind, one after the other, repeated to `count`.
  std::vector<std::uint8_t> Packed(Kind kind, std::size_t count) const;
};
const Inputs& GetInputs();

// The time of 118,800 independent double-precision fused multiply-adds
// with their operands in registers (one recognition's projections), with
// the widest vectors this processor has: the floor for one recognition.
// ArithmeticLimitNanoseconds is measured once, at the start (median of
// 2000 runs); ArithmeticLimitNow each time (median of 300 runs), which is
// what the ratios use, since the clock of a shared machine drifts.
double ArithmeticLimitNanoseconds();
// Median time of `runs` runs of the limit kernel, in nanoseconds.
double MedianArithmeticLimit(int runs);
double ArithmeticLimitNow();
const char* ArithmeticLimitInstructionSet();
// One run of the kernel; returns a value that depends on every sum.
double RunArithmeticLimit();

// Heap allocations made by the process so far (operator new).
std::uint64_t HeapAllocations();

// Per-call times of a benchmark loop, for the median and the ratio to the
// arithmetic limit.
class CallTimes {
 public:
  explicit CallTimes(benchmark::State& state) : state_(state) { times_.reserve(1 << 16); }
  void Add(std::chrono::steady_clock::duration d) {
    if (times_.size() < times_.capacity()) times_.push_back(std::chrono::duration<double, std::nano>(d).count());
  }
  // Sets median_us, p90_us, limit_us (measured right then) and x_limit
  // (median over that limit);
  // `per_call_items` divides the times when one call handles several.
  void Report(double per_call_items = 1.0);

 private:
  benchmark::State& state_;
  std::vector<double> times_;
};

// Sets allocs_per_item: heap allocations during the loop per item.
void ReportAllocations(benchmark::State& state, std::uint64_t before, double items);

// Registers a benchmark and remembers it, so that main can fix the
// iteration count of all of them.
benchmark::internal::Benchmark* Register(const std::string& name, std::function<void(benchmark::State&)> run);
const std::vector<benchmark::internal::Benchmark*>& RegisteredBenchmarks();

// The fast implementations that this machine runs.
std::vector<Implementation> RunnableFastImplementations();

}  // namespace zuraru::bench
