// Reading field lines: lines rendered from one font with the scan's
// defects (text height 28 to 90 pixels), fields of 4 to 8 characters (6
// in the median), read from their gray pixels.
// field/read/one_thread: ReadField one line after the other on one thread;
// field/read/all_threads: the same lines spread over every processor.
// Measured, never asserted.
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "training/field_renderer.hpp"
#include "zuraru/field.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::bench {
namespace {

struct Line {
  int width, height;
  std::vector<std::uint8_t> gray;
  std::size_t characters;
};

// 64 lines whose fields hold 4 to 8 characters, 6 in the median one, as
// the fields of a form do: texts are drawn one after the other and kept
// while their length's share is not full.
const std::vector<Line>& Lines() {
  static const std::vector<Line> lines = [] {
    constexpr std::size_t kShortest = 4;
    std::array<int, 5> wanted = {8, 12, 24, 12, 8};  // of 4, 5, 6, 7 and 8 characters
    std::vector<Line> made;
    const training::FontFace face(training::FindFont("AR PL UMing CN"));
    for (int n = 0; made.size() < 64 && n < 100000; ++n) {
      training::SampleRandom random(1, training::NameKey("field-bench"), 0, n);
      const std::u32string text = training::DrawFieldText(random, face);
      const std::size_t slot = text.size() - kShortest;
      if (text.size() < kShortest || slot >= wanted.size() || wanted[slot] == 0) continue;
      --wanted[slot];
      const auto line = training::RenderFieldLine(face, text, training::DrawFieldDegradation(random));
      Line gray{line.width, line.height, std::vector<std::uint8_t>(line.ink.size()), text.size()};
      for (std::size_t i = 0; i < line.ink.size(); ++i) gray.gray[i] = line.ink[i] ? 0 : 255;
      made.push_back(std::move(gray));
    }
    return made;
  }();
  return lines;
}

ImageView ViewOf(const Line& line) {
  return {line.gray.data(), line.width, line.height, line.width, PixelFormat::Gray8};
}

const Model& DefaultModel() {
  static const Model model = Model::Load(DefaultModelPath());
  return model;
}

void ReadOneThread(benchmark::State& state) {
  const auto& lines = Lines();
  const Model& model = DefaultModel();
  std::size_t next = 0, characters = 0;
  for (auto _ : state) {
    const Line& line = lines[next++ % lines.size()];
    benchmark::DoNotOptimize(ReadField(model, ViewOf(line)));
    characters += line.characters;
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["characters/line"] = static_cast<double>(characters) / static_cast<double>(state.iterations());
}

void ReadAllThreads(benchmark::State& state) {
  const auto& lines = Lines();
  const Model& model = DefaultModel();
  for (auto _ : state)
    ParallelFor(lines.size(), ParallelOptions{0, 1, {}, {}}, [&](const ParallelChunk& chunk) {
      for (std::size_t i = chunk.begin; i < chunk.end; ++i)
        benchmark::DoNotOptimize(ReadField(model, ViewOf(lines[i])));
    });
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(ReadOneThread)->Name("field/read/one_thread")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAllThreads)->Name("field/read/all_threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zuraru::bench
