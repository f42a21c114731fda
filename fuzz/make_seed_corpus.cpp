// Writes the seed corpus of the fuzz targets into FOLDER/<target>/ (the
// committed one is fuzz/corpus): a few small inputs per target that reach
// the interesting corners at once. Crashers that the fuzzers find are kept
// next to these seeds under names of their own; this program does not touch
// them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_inputs.hpp"
#include "stroke_model.hpp"

namespace zuraru::fuzz {
namespace {

using test::PackedBitmap;

void Write(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

std::vector<std::uint8_t> BitmapBytes(const PackedBitmap& b) { return {b.bytes().begin(), b.bytes().end()}; }

void WriteRecognizeSeeds(const std::filesystem::path& folder) {
  Write(folder, "empty", BitmapBytes(PackedBitmap()));
  Write(folder, "all-ink", BitmapBytes(PackedBitmap().Fill(0, 0, 127, 127)));
  Write(folder, "glyph-0", BitmapBytes(test::DrawClassSample(0, 0)));
  Write(folder, "glyph-17-drawing-3", BitmapBytes(test::DrawClassSample(17, 3)));
  Write(folder, "ink-in-columns-0-1", BitmapBytes(PackedBitmap().Fill(20, 0, 90, 1)));
  Write(folder, "ink-in-rows-0-1", BitmapBytes(PackedBitmap().Fill(0, 40, 1, 60)));
  Write(folder, "corner-pixel", BitmapBytes(PackedBitmap().Set(127, 127)));
  PackedBitmap checker;
  for (int r = 0; r < 128; ++r)
    for (int c = (r % 2); c < 128; c += 2) checker.Set(r, c);
  Write(folder, "checkerboard", BitmapBytes(checker));
  // Shorter than a bitmap: the rest is background.
  Write(folder, "first-row-only", std::vector<std::uint8_t>(16, 0xFF));
}

std::vector<std::uint8_t> FloatBytes(float v) {
  std::vector<std::uint8_t> out;
  AppendLittleEndian32(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

void WriteModelLoadSeeds(const std::filesystem::path& folder) {
  Write(folder, "raw-empty", EncodeRawFile({}));
  std::vector<std::uint8_t> short_file(64);
  for (std::size_t i = 0; i < short_file.size(); ++i) short_file[i] = static_cast<std::uint8_t>(i * 37);
  Write(folder, "raw-64-bytes", EncodeRawFile(short_file));
  Write(folder, "complete-zeros", EncodeTiledFile(ModelFileBytes, {}));
  Write(folder, "complete-ones", EncodeTiledFile(ModelFileBytes, FloatBytes(1.0f)));
  Write(folder, "one-byte-short", EncodeTiledFile(ModelFileBytes - 1, FloatBytes(0.5f)));
  Write(folder, "cut-inside-last-value", EncodeTiledFile(ModelFileBytes - 2, FloatBytes(2.0f)));
  Write(folder, "trailing-bytes", EncodeTiledFile(ModelFileBytes + 100, FloatBytes(0.25f)));
  Write(folder, "axes-block-only", EncodeTiledFile(ModelMeansOffset, FloatBytes(1.0f)));
  Write(folder, "complete-not-a-number",
        EncodeTiledFile(ModelFileBytes, FloatBytes(std::numeric_limits<float>::quiet_NaN())));
}

void WriteHostileModelSeeds(const std::filesystem::path& folder) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float big = std::numeric_limits<float>::max();
  Write(folder, "real-model", EncodePatches(0, {}));
  Write(folder, "zero-model", EncodePatches(StartFromZero, {}));
  Write(folder, "zero-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, 0.0f}}));
  Write(folder, "negative-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, -1.0f}}));
  Write(folder, "infinite-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, inf}}));
  Write(folder, "nan-variance-of-one-class", EncodePatches(0, {{Patch::ClassVariances, 4, 0, nan}}));
  Write(folder, "zero-residual", EncodePatches(0, {{Patch::Residual, 0, 0, 0.0f}}));
  Write(folder, "negative-infinite-residual", EncodePatches(0, {{Patch::Residual, 0, 0, -inf}}));
  // Every entry alike, so that the entry picked is hostile whatever the
  // distances are.
  Write(folder, "confidence-above-one", EncodePatches(0, {{Patch::AllConfidence, 0, 0, 2.0f}}));
  Write(folder, "confidence-negative", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -1.0f}}));
  Write(folder, "confidence-huge", EncodePatches(0, {{Patch::AllConfidence, 0, 0, big}}));
  Write(folder, "confidence-huge-negative", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -big}}));
  Write(folder, "confidence-2-to-the-40", EncodePatches(0, {{Patch::AllConfidence, 0, 0, 1099511627776.0f}}));
  Write(folder, "confidence-nan", EncodePatches(0, {{Patch::AllConfidence, 0, 0, nan}}));
  Write(folder, "confidence-infinite", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -inf}}));
  Write(folder, "long-and-zero-axes",
        EncodePatches(0, {{Patch::ScaleClassAxes, 4, 0, 1e20f}, {Patch::ScaleAxis, 5, 3, 0.0f}}));
  Write(folder, "huge-mean", EncodePatches(0, {{Patch::FillMean, 4, 0, 1e30f}, {Patch::MeanElement, 5, 7, -inf}}));
  Write(folder, "tied-classes",
        EncodePatches(
            StartFromZero,
            {{Patch::AllVariances, 0, 0, 1.0f}, {Patch::Residual, 0, 0, 1.0f}, {Patch::AllConfidence, 0, 0, 0.5f}}));
  std::vector<std::uint8_t> whole{WholeFileFromInput};
  for (float v : {1.0f, -2.0f, 0.0f, 3.0f}) {
    const auto bytes = FloatBytes(v);
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  Write(folder, "whole-file-repeating", whole);
}

}  // namespace
}  // namespace zuraru::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\nWrites the fuzz targets' seed inputs into FOLDER/<target>/.\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path root = argv[1];
    zuraru::fuzz::WriteRecognizeSeeds(root / "recognize");
    zuraru::fuzz::WriteModelLoadSeeds(root / "model_load");
    zuraru::fuzz::WriteHostileModelSeeds(root / "hostile_model");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
