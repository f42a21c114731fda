// Random numbers keyed by what a sample is, not by when it is drawn: every
// sample gets its own stream from (seed, source, class, sample index), so a
// training run gives the same bytes whatever the thread count or order.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace zuraru::training {

// SplitMix64: a small generator whose output function is a good 64-bit
// mixer, so consecutive keys give unrelated streams.
class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t key) : state_(key) {}
  SampleRandom(std::uint64_t seed, std::uint64_t source, std::uint64_t class_index, std::uint64_t sample)
      : state_(Mix(Mix(Mix(Mix(seed) ^ source) ^ class_index) ^ sample)) {}

  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix(state_);
  }
  // Uniform in [0, 1), from the top 53 bits; the standard distributions are
  // not used because their results differ between standard libraries.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
  // Uniform on a log scale, for factors such as 0.8 .. 1.25.
  double LogUniform(double low, double high) { return std::exp(Uniform(std::log(low), std::log(high))); }
  // Integer in [low, high].
  int Between(int low, int high) { return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1)); }
  bool Chance(double probability) { return Uniform() < probability; }

  static std::uint64_t Mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// FNV-1a of a name, so that a source keeps its samples when the order of
// the sources on the command line changes.
inline std::uint64_t NameKey(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char ch : name) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace zuraru::training
