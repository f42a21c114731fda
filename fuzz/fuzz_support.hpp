// Shared pieces of the fuzz targets: the failure check, the model the
// targets recognise with, installing a model as the process-wide model, and
// the invariants of every result record.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "stroke_model.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

namespace zuraru::fuzz {

// A broken invariant aborts, which libFuzzer records as a crash with the
// input that caused it.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::zuraru::fuzz::Fail(#condition, __FILE__, __LINE__))

using RecordArray = std::array<std::uint8_t, ZURARU_RECORD_BYTES>;

// Standard error is closed for the duration of a load: every failed load
// reports itself there, thousands of times a second under a fuzzer.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

// A folder of this process for model files handed to ZurIziZeduvAllocMem.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zuraru-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The prefix under which ScratchDir's "nondigit.lib" is found.
inline std::string ScratchPrefix() { return ScratchDir().string() + "/"; }

// Writes a file of that name into ScratchDir and returns its path.
inline std::filesystem::path WriteScratchFile(const std::string& name, const void* bytes, std::size_t size) {
  const auto path = ScratchDir() / name;
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(bytes, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
  return path;
}

// Loads the bytes as the process-wide model; returns ZurIziZeduvAllocMem's
// result.
inline std::int32_t LoadProcessModel(const std::byte* bytes, std::size_t size) {
  WriteScratchFile("nondigit.lib", bytes, size);
  QuietStderr quiet;
  return ZurIziZeduvAllocMem(ScratchPrefix().c_str());
}

inline void InstallProcessModel(const Model& model) {
  const auto bytes = model.ToBytes();
  FUZZ_CHECK(LoadProcessModel(bytes.data(), bytes.size()) == ZURARU_LOAD_OK);
}

// The shipped model when one is found (ZURARU_MODEL or the default place),
// else a model trained from drawn strokes: either way a model with the
// shape of a real one.
inline const Model& RealModel() {
  static const Model model = [] {
    try {
      return Model::Load(DefaultModelPath());
    } catch (const ModelError&) {
      return test::StrokeModel();
    }
  }();
  return model;
}

inline RecordArray RecogThroughC(const std::uint8_t* bitmap, std::int32_t* status) {
  RecordArray record;
  record.fill(0xA5);
  *status =
      ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap), reinterpret_cast<RecogResult*>(record.data()));
  return record;
}

// The recognition through the C function, which must answer.
inline RecordArray RecogThroughC(const std::uint8_t* bitmap) {
  std::int32_t status = 0;
  const RecordArray record = RecogThroughC(bitmap, &status);
  FUZZ_CHECK(status == 1);
  return record;
}

// Low 8 bits of (entry * 255 + 0.2) truncated toward zero, 0 for an entry
// that is not a finite number. fmod of the truncated value is exact for
// every double, so this needs no integer conversion at all.
inline std::uint8_t ExpectedConfidenceByte(float entry) {
  if (!std::isfinite(entry)) return 0;
  double low = std::fmod(std::trunc(entry * 255.0 + 0.2), 256.0);
  if (low < 0) low += 256.0;
  return static_cast<std::uint8_t>(low);
}

inline std::uint16_t CodeAt(const RecordArray& record, int s) {
  return static_cast<std::uint16_t>(record[2 * s] | (record[2 * s + 1] << 8));
}

// What every answer satisfies whatever the model holds: five different
// classes from the code table; a confidence byte that one of the table's
// entries gives; distance bytes that follow the ranking (numbers in
// increasing order, then not-a-number distances, whose byte is 0).
inline void CheckRecord(const RecordArray& record, const NonDigitModel& model) {
  std::array<bool, ClassCount> seen{};
  for (int s = 0; s < 5; ++s) {
    const int c = ClassOfCode(CodeAt(record, s));
    FUZZ_CHECK(c >= 0);
    FUZZ_CHECK(!seen[c]);
    seen[c] = true;
  }
  bool confidence_from_table = false;
  for (float entry : model.ConfidenceTable) confidence_from_table |= ExpectedConfidenceByte(entry) == record[10];
  FUZZ_CHECK(confidence_from_table);
  for (int s = 12; s < 15; ++s)
    if (record[s] < record[s - 1])
      for (int t = s; t < 15; ++t) FUZZ_CHECK(record[t] == 0);
}

// The exact ranking's fields are the record's bytes, and so are the
// answer's when the exact pipeline gave it; either way the answer's
// classes are five different ones with their codes.
inline void CheckRecognitionMatchesRecord(const Recognition& r) {
  const ExactRanking& exact = r.exact;
  std::array<bool, ClassCount> seen{};
  for (int s = 0; s < 5; ++s) {
    FUZZ_CHECK(exact.codes[s] == CodeAt(r.record, s));
    FUZZ_CHECK(exact.classes[s] == ClassOfCode(exact.codes[s]));
    FUZZ_CHECK(r.classes[s] >= 0 && r.classes[s] < ClassCount && !seen[r.classes[s]]);
    seen[r.classes[s]] = true;
    FUZZ_CHECK(r.codes[s] == ClassCodeTable[r.classes[s]]);
  }
  FUZZ_CHECK(exact.confidence == r.record[10]);
  for (int s = 0; s < 4; ++s) FUZZ_CHECK(exact.distances[s] == r.record[11 + s]);
  if (r.stage == Stage::Exact) {
    FUZZ_CHECK(r.codes == exact.codes && r.confidence == exact.confidence && r.distances == exact.distances);
    FUZZ_CHECK(r.verdict == exact.verdict);
  }
}

// Bitmaps that every model is tried on: no ink, a drawn glyph, all ink.
inline const std::vector<test::TestBitmap>& ProbeBitmaps() {
  static const std::vector<test::TestBitmap> probes = {test::TestBitmap(), test::DrawClassSample(4, 0),
                                                       test::TestBitmap().Fill(0, 0, 127, 127)};
  return probes;
}

// What `read` gives; an exception from it fails the run, named by `what`
// ("the image reader threw").
template <typename Read>
auto NoThrow(Read read, const char* what) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
  } catch (...) {
  }
  Fail(what, __FILE__, __LINE__);
}

}  // namespace zuraru::fuzz
