// The pipeline of this build computes the same features and class distances
// as the Linux build, bit for bit: the records round the distances to bytes
// and could hide a difference in the last bits of a float (x87 arithmetic in
// a 32-bit build, a contracted multiply-add, another cosine).
//
//   windows_features_test <folder>
//
// <folder> holds nondigit.lib and reference.bin (tests/reference).
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classifier/classify.hpp"
#include "host_check.h"
#include "reference/reference_file.h"
#include "zuraru/zuraru.hpp"

namespace {

// Recomputes features and class distances for the stored reference bitmaps and compares the float
// bits with the stored ones. Run first validates the reference file's magic and size, then loads
// the model, and for each case passes the features it has just extracted on to ClassDistance, so a
// feature difference can also surface as a distance difference. Failures go through the shared
// check counters to the summary line.
constexpr int kMaxReported = 10;

// Builds the value by shifts, so the result depends neither on the machine's byte order nor on
// alignment. The bytes 00 00 80 3F give 0x3F800000, the bits of 1.0f.
std::uint32_t LittleEndianWord(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A file that cannot be opened gives an empty vector, which the size test in Run rejects.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Run(const std::string& folder) {
  // The name is appended as is, so the folder argument must end in a separator.
  const std::vector<unsigned char> reference = ReadFile(folder + ZURARU_REFERENCE_FILE_NAME);
  if (!Check(reference.size() >= ZURARU_REFERENCE_HEADER_BYTES &&
                 std::memcmp(reference.data(), ZURARU_REFERENCE_MAGIC, ZURARU_REFERENCE_MAGIC_BYTES) == 0,
             "%s%s is missing or not a reference file", folder.c_str(), ZURARU_REFERENCE_FILE_NAME))
    return Summary("windows_features");
  const std::uint32_t count = LittleEndianWord(&reference[8]);
  if (!Check(reference.size() == ZURARU_REFERENCE_HEADER_BYTES + std::size_t{count} * ZURARU_REFERENCE_CASE_BYTES,
             "the reference file has %u bytes, not those of %u cases", static_cast<unsigned>(reference.size()), count))
    return Summary("windows_features");
  const zuraru::Model model = zuraru::Model::Load(folder + "nondigit.lib");

  int feature_differences = 0;
  int distance_differences = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* expected =
        &reference[ZURARU_REFERENCE_HEADER_BYTES + std::size_t{i} * ZURARU_REFERENCE_CASE_BYTES];
    const zuraru::Features features =
        zuraru::ExtractFeatures(zuraru::Bitmap(expected + ZURARU_REFERENCE_BITMAP_OFFSET, zuraru::BitmapBytes));
    for (int k = 0; k < zuraru::FeatureDim; ++k) {
      const std::uint32_t want = LittleEndianWord(expected + ZURARU_REFERENCE_FEATURES_OFFSET + 4 * k);
      // Bits are compared because float equality would accept 0.0 for -0.0 and reject a NaN equal
      // to itself bit for bit.
      const std::uint32_t got = std::bit_cast<std::uint32_t>(features[k]);
      // The counter grows with each mismatch, but details are printed for the first ten; the total
      // is checked after the loop.
      if (got != want && feature_differences++ < kMaxReported)
        Check(false, "case %u, feature %d: %08x (%.9g), Linux %08x (%.9g)", i, k, got, features[k], want,
              std::bit_cast<float>(want));
    }
    for (int c = 0; c < zuraru::ClassCount; ++c) {
      const float distance = zuraru::ClassDistance(model.values(), features.data(), c);
      const std::uint32_t want = LittleEndianWord(expected + ZURARU_REFERENCE_DISTANCES_OFFSET + 4 * c);
      const std::uint32_t got = std::bit_cast<std::uint32_t>(distance);
      if (got != want && distance_differences++ < kMaxReported)
        Check(false, "case %u, class %d: distance %08x (%.9g), Linux %08x (%.9g)", i, c, got, distance, want,
              std::bit_cast<float>(want));
    }
  }
  Check(feature_differences == 0, "%d features of %u cases differ from the Linux build", feature_differences, count);
  Check(distance_differences == 0, "%d distances of %u cases differ from the Linux build", distance_differences, count);
  return Summary("windows_features");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: windows_features_test <folder with nondigit.lib and %s>\n", ZURARU_REFERENCE_FILE_NAME);
    return 2;
  }
  try {
    return Run(argv[1]);
  } catch (const std::exception& e) {
    // An exception counts as a failed check, so the summary line still appears and the exit status
    // is 1.
    Check(false, "%s", e.what());
    return Summary("windows_features");
  }
}
