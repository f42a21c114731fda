// Rewrites the golden records of the source tree; run by
// scripts/regenerate-golden.sh, only when a change of the outputs is meant:
//
//   zuraru_write_golden SOURCE_DIR
//
// The bitmaps are the sample images, read as `zuraru recognize` reads them,
// and bitmaps made from fixed rules and seeds; the records come from the
// reference implementation, which the golden test then holds every
// implementation to.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "golden/golden_files.hpp"
#include "golden/golden_models.hpp"
#include "synthetic.hpp"
#include "zuraru/image.hpp"

namespace zuraru::golden {
namespace {

using test::TestBitmap;

// The opening comment of a golden file: what it holds, then how it is made.
std::vector<std::string> Header(std::vector<std::string> lines) {
  lines.push_back("");
  lines.push_back("Written by scripts/regenerate-golden.sh; the golden test reads it. Do not edit by hand.");
  return lines;
}

TestBitmap Inverted(TestBitmap bitmap) {
  for (std::uint8_t& b : bitmap.bytes()) b = static_cast<std::uint8_t>(~b);
  return bitmap;
}

// Bands of `on` pixels with `off` pixels between them, along rows or columns.
TestBitmap Stripes(bool rows, int on, int off) {
  TestBitmap bitmap;
  for (int i = 0; i < BitmapSide; ++i) {
    if (i % (on + off) >= on) continue;
    if (rows)
      bitmap.Fill(i, 0, i, 127);
    else
      bitmap.Fill(0, i, 127, i);
  }
  return bitmap;
}

TestBitmap Checkerboard(int cell) {
  TestBitmap bitmap;
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c)
      if ((r / cell + c / cell) % 2 == 0) bitmap.Set(r, c);
  return bitmap;
}

TestBitmap Stroke(int r0, int c0, int r1, int c1, int pen) {
  TestBitmap bitmap;
  test::DrawStroke(bitmap, r0, c0, r1, c1, pen);
  return bitmap;
}

class RuleBitmaps {
 public:
  RuleBitmaps() {
    Edges();
    Hostile();
    Characters();
  }
  std::vector<NamedBitmap> take() { return std::move(bitmaps_); }

 private:
  void Add(std::string name, const TestBitmap& bitmap) { bitmaps_.push_back({std::move(name), bitmap}); }

  // The limits of the crop, the stroke cleaning and the size normalisation.
  void Edges() {
    Add("blank", TestBitmap());
    const struct {
      const char* name;
      int top, left, bottom, right;  // the one filled rectangle
    } rectangles[] = {
        {"all-ink", 0, 0, 127, 127},
        {"pixel-centre", 64, 64, 64, 64},
        {"pixel-top-left", 0, 0, 0, 0},
        {"pixel-top-right", 0, 127, 0, 127},
        {"pixel-bottom-left", 127, 0, 127, 0},
        {"pixel-bottom-right", 127, 127, 127, 127},
        {"dot-2x2", 63, 63, 64, 64},
        {"dot-3x3-near-corner", 1, 124, 3, 126},
        {"row-top", 0, 0, 0, 127},
        {"row-middle", 63, 0, 63, 127},
        {"row-bottom", 127, 0, 127, 127},
        {"column-left", 0, 0, 127, 0},
        {"column-middle", 0, 64, 127, 64},
        {"column-right", 0, 127, 127, 127},
        {"bar-wide", 60, 0, 67, 127},
        {"bar-tall-thin", 0, 63, 127, 64},
        {"bar-short-thick", 56, 40, 71, 87},
        {"block", 32, 32, 95, 95},
    };
    for (const auto& r : rectangles) Add(r.name, TestBitmap().Fill(r.top, r.left, r.bottom, r.right));
    Add("pixel-in-each-corner", TestBitmap().Set(0, 0).Set(0, 127).Set(127, 0).Set(127, 127));
    Add("frame-touching-all-edges",
        TestBitmap().Fill(0, 0, 0, 127).Fill(127, 0, 127, 127).Fill(0, 0, 127, 0).Fill(0, 127, 127, 127));
    Add("diagonal-thin", Stroke(0, 0, 127, 127, 1));
    Add("anti-diagonal-thin", Stroke(0, 127, 127, 0, 1));
    Add("diagonal-thick", Stroke(10, 20, 117, 107, 7));
  }

  // Inputs no segmenter should send, which must still give fixed records.
  void Hostile() {
    Add("checkerboard", Checkerboard(1));
    Add("checkerboard-8", Checkerboard(8));
    Add("stripes-rows", Stripes(true, 1, 1));
    Add("stripes-columns", Stripes(false, 1, 1));
    Add("stripes-rows-3-on-5-off", Stripes(true, 3, 5));
    Add("stripes-columns-2-on-2-off", Stripes(false, 2, 2));
    Add("all-ink-but-centre", Inverted(TestBitmap().Set(64, 64)));
    Add("inverted-grid-shape-3", Inverted(test::GridShape(3)));
    const struct {
      const char* name;
      double density;
    } noise[] = {{"noise-0.001", 0.001}, {"noise-0.01", 0.01}, {"noise-0.05", 0.05}, {"noise-0.2", 0.2},
                 {"noise-0.5", 0.5},     {"noise-0.8", 0.8},   {"noise-0.99", 0.99}};
    for (std::size_t i = 0; i < std::size(noise); ++i) {
      test::Random random(1000 + i);
      Add(noise[i].name, test::RandomBitmap(random, noise[i].density));
    }
  }

  // Shapes like characters: grids of blocks and strokes drawn by pen.
  void Characters() {
    for (int c : {0, 17, 32}) Add("grid-shape-" + std::to_string(c), test::GridShape(c));
    Add("grid-shape-5-at-top-left-edges", test::GridShape(5, -25, -25));
    test::Random random(19);
    for (int i = 0; i < 6; ++i) {
      const test::Glyph glyph = test::RandomGlyph(random, test::UniformInt(random, 2, 9));
      Add("drawn-character-" + std::to_string(i), test::RandomCharacter(random, glyph));
    }
  }

  std::vector<NamedBitmap> bitmaps_;
};

// Every image in samples/, in name order; other files are left out.
std::vector<NamedBitmap> SampleBitmaps(const std::filesystem::path& source_dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(source_dir / "samples"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<NamedBitmap> bitmaps;
  for (const auto& file : files) {
    const auto read = ReadImage(file);
    if (!read.ok() && read.error().kind == ImageErrorKind::NotAnImage) continue;
    if (!read.ok()) throw std::runtime_error(file.string() + ": " + read.error().Message());
    bitmaps.push_back({"samples/" + file.filename().string(), read.bitmap().bits});
  }
  return bitmaps;
}

void WriteBitmaps(const std::filesystem::path& source_dir) {
  std::vector<NamedBitmap> bitmaps = SampleBitmaps(source_dir);
  std::vector<NamedBitmap> rules = RuleBitmaps().take();
  bitmaps.insert(bitmaps.end(), rules.begin(), rules.end());
  WriteGoldenFile(BitmapsFile(source_dir),
                  Header({"The golden bitmaps: the sample images as `zuraru recognize` reads them, and",
                          "edge cases, hostile patterns and drawn shapes made by tests/golden/write_golden.cpp.",
                          "Each: \"bitmap NAME\", then 128 rows of 16 bytes in hex, most significant bit",
                          "leftmost, a set bit is ink."}),
                  BitmapsText(bitmaps));
}

// The golden records and verdicts are the exact pipeline's.
const RecognizeOptions kExact = ExactPipelineOptions();

std::vector<HexLine> ReferenceRecords(const Model& model, const std::vector<NamedBitmap>& bitmaps) {
  std::vector<HexLine> records;
  for (const NamedBitmap& bitmap : bitmaps) {
    const Recognition r = Recognize(model, Bitmap(bitmap.bits), kExact);
    records.push_back({bitmap.name, {r.record.begin(), r.record.end()}});
  }
  return records;
}

bool BestTwoAreTheBars(const Recognition& r) {
  return (r.classes[0] == HyphenClass && r.classes[1] == OneClass) ||
         (r.classes[0] == OneClass && r.classes[1] == HyphenClass);
}

// Every bitmap without a text height, then the bars at each of
// BarTextHeights, where the bar rule reorders them and gives the
// confidence.
std::vector<VerdictLine> ReferenceVerdicts(const Model& model, const std::vector<NamedBitmap>& bitmaps) {
  std::vector<VerdictLine> lines;
  for (const NamedBitmap& bitmap : bitmaps)
    lines.push_back(VerdictLineOf(bitmap.name, std::nullopt, Recognize(model, Bitmap(bitmap.bits), kExact)));
  for (const NamedBitmap& bitmap : bitmaps) {
    if (!BestTwoAreTheBars(Recognize(model, Bitmap(bitmap.bits), kExact))) continue;
    for (const float height : BarTextHeights) {
      RecognizeOptions options = kExact;
      options.text_height = height;
      lines.push_back(VerdictLineOf(bitmap.name, height, Recognize(model, Bitmap(bitmap.bits), options)));
    }
  }
  return lines;
}

int Run(const std::filesystem::path& source_dir) {
  if (!SelectImplementation(Implementation::Reference)) throw std::runtime_error("no reference implementation");
  WriteBitmaps(source_dir);
  // The records come from the file as the test reads it, not from memory.
  const std::vector<NamedBitmap> bitmaps = ReadBitmaps(BitmapsFile(source_dir));
  std::vector<HexLine> fingerprints;
  for (const GoldenModel& golden : GoldenModels) {
    const Model model = golden.make(source_dir);
    WriteGoldenFile(golden.RecordsFile(source_dir),
                    Header({
                        "The 15-byte records of the golden bitmaps under the " + std::string(golden.name) + " model,",
                        "from the reference implementation: NAME, then the record in hex.",
                    }),
                    HexLinesText(ReferenceRecords(model, bitmaps)));
    if (!golden.verdicts_file.empty())
      WriteGoldenFile(
          golden.VerdictsFile(source_dir),
          Header({
              "The verdicts of the golden bitmaps under the " + std::string(golden.name) +
                  " model and its rejection data, from the",
              "reference implementation: NAME, the text height (- when unset), the verdict, the bits of the",
              "rejection score (a 32-bit float, in hex) and the record in hex. Every bitmap without a text",
              "height, then those whose best two classes are - and 一 at the heights that the bar rule tells",
              "apart.",
          }),
          VerdictLinesText(ReferenceVerdicts(model, bitmaps)));
    fingerprints.push_back({std::string(golden.name), Fingerprint(model)});
  }
  WriteGoldenFile(ModelsFile(source_dir),
                  Header({
                      "FNV-1a (64 bits) of the bytes of each model, then of its rejection data's, that the golden "
                      "records were made with.",
                  }),
                  HexLinesText(fingerprints));
  std::printf("zuraru_write_golden: %zu bitmaps under %zu models in %s\n", bitmaps.size(), GoldenModels.size(),
              GoldenDir(source_dir).string().c_str());
  return 0;
}

}  // namespace
}  // namespace zuraru::golden

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zuraru_write_golden SOURCE_DIR\n");
    return 2;
  }
  try {
    return zuraru::golden::Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zuraru_write_golden: %s\n", e.what());
    return 1;
  }
}
