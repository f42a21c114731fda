// The second recognizer: its features' invariances, the distances and
// probabilities of a small hand-made data set, the data file's round trip
// and refusals, and the same bits on every run and thread.
#include "zuraru/second.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "second/quadratic.hpp"
#include "second_values.hpp"
#include "support/sha256.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"

namespace zuraru {
namespace {

constexpr int kBlockCount = SecondBlocks * SecondBlocks;
constexpr int kWidth = SecondDirectionFeatures, kHeight = kWidth + 1;

float DirectionSum(const SecondFeatures& f, int direction) {
  float sum = 0;
  for (int k = 0; k < kBlockCount; ++k) sum += f[direction * kBlockCount + k];
  return sum;
}

test::TestBitmap Transposed(const PackedBitmap& bitmap) {
  test::TestBitmap t;
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x)
      if (bitmap.ink(x, y)) t.Set(x, y);
  return t;
}

test::TestBitmap Shifted(const PackedBitmap& bitmap, int dx, int dy) {
  test::TestBitmap t;
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x)
      if (bitmap.ink(x, y)) t.Set(y + dy, x + dx);  // the glyph lies within 45 of each side
  return t;
}

// A shape with strokes of every direction and no symmetry: an L, a
// diagonal and a dot.
test::TestBitmap Glyph() {
  test::TestBitmap b;
  b.Fill(20, 30, 80, 36).Fill(74, 30, 80, 70);
  for (int i = 0; i < 40; ++i) b.Fill(20 + i, 40 + i, 22 + i, 43 + i);
  b.Fill(30, 75, 34, 79);
  return b;
}

TEST(SecondFeatures, AnEmptyBitmapHasNone) {
  const SecondFeatures f = ExtractSecondFeatures(PackedBitmap());
  EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float x) { return x == 0; }));
}

// The ink is measured in its own box: where it lies does not matter.
TEST(SecondFeatures, AreTheSameWhereverTheInkLies) {
  const test::TestBitmap glyph = Glyph();
  EXPECT_EQ(ExtractSecondFeatures(glyph), ExtractSecondFeatures(Shifted(glyph, -20, 37)));
  EXPECT_EQ(ExtractSecondFeatures(glyph), ExtractSecondFeatures(Shifted(glyph, 40, -20)));
}

// Transposing the bitmap swaps east with south and north with west, the
// diagonals south-west with north-east, the blocks' rows with their
// columns, and width with height: exactly, since every sum is an integer.
TEST(SecondFeatures, TransposedInkGivesTheTransposedFeatures) {
  const test::TestBitmap glyph = Glyph();
  const SecondFeatures f = ExtractSecondFeatures(glyph);
  const SecondFeatures t = ExtractSecondFeatures(Transposed(glyph));
  constexpr int kTransposedDirection[SecondDirections] = {2, 1, 0, 7, 6, 5, 4, 3};
  for (int d = 0; d < SecondDirections; ++d)
    for (int a = 0; a < SecondBlocks; ++a)
      for (int b = 0; b < SecondBlocks; ++b)
        ASSERT_EQ(t[kTransposedDirection[d] * kBlockCount + b * SecondBlocks + a],
                  f[d * kBlockCount + a * SecondBlocks + b])
            << "direction " << d << ", block " << a << ", " << b;
  EXPECT_EQ(t[kWidth], f[kHeight]);
  EXPECT_EQ(t[kHeight], f[kWidth]);
  EXPECT_NE(f[kWidth], f[kHeight]) << "the glyph is not square, so the test sees a swap";
}

// What the exact pipeline throws away: a hyphen and a long bar of the same
// proportions differ in size, and a bar's edges run along it.
TEST(SecondFeatures, KeepTheInksSizeAspectAndDirection) {
  test::TestBitmap shortbar, longbar, upright;
  shortbar.Fill(60, 50, 65, 79);
  longbar.Fill(50, 4, 69, 123);
  upright.Fill(10, 60, 119, 67);
  const SecondFeatures s = ExtractSecondFeatures(shortbar), l = ExtractSecondFeatures(longbar);
  EXPECT_FLOAT_EQ(s[kWidth], 30.0f / 128);
  EXPECT_FLOAT_EQ(l[kWidth], 120.0f / 128);
  EXPECT_FLOAT_EQ(s[kHeight], 6.0f / 128);
  EXPECT_FLOAT_EQ(s[kWidth + 2], 30.0f / 36);
  EXPECT_FLOAT_EQ(s[kWidth + 3], 1.0f) << "a filled box covers all of it";
  const SecondFeatures u = ExtractSecondFeatures(upright);
  // Across a lying bar the gradient points south (2) and north (6); across
  // a standing one east (0) and west (4).
  EXPECT_GT(DirectionSum(l, 2) + DirectionSum(l, 6), 3 * (DirectionSum(l, 0) + DirectionSum(l, 4)));
  EXPECT_GT(DirectionSum(u, 0) + DirectionSum(u, 4), 3 * (DirectionSum(u, 2) + DirectionSum(u, 6)));
}

// The image keeps the ink's aspect: a box twice as wide as tall fills the
// grid's width and the middle half of its rows, and the image has the
// features' size inputs.
TEST(SecondImage, ScalesTheInksBoxKeepingItsAspect) {
  test::TestBitmap box;
  box.Fill(40, 20, 71, 83);  // rows 40..71, columns 20..83: 64 wide, 32 tall
  const SecondImage image = ExtractSecondImage(box);
  for (int y = 0; y < SecondGrid; ++y)
    for (int x = 0; x < SecondGrid; ++x)
      ASSERT_EQ(image.gray[y * SecondGrid + x], y >= 8 && y < 24 ? SecondGrayLevels : 0) << y << ", " << x;
  const SecondFeatures f = ExtractSecondFeatures(box);
  EXPECT_TRUE(std::equal(image.size.begin(), image.size.end(), f.begin() + SecondDirectionFeatures));
  EXPECT_FLOAT_EQ(image.size[0], 64.0f / 128);

  const SecondImage glyph = ExtractSecondImage(Glyph()), moved = ExtractSecondImage(Shifted(Glyph(), 40, -20));
  EXPECT_EQ(glyph.gray, moved.gray);
  EXPECT_TRUE(std::any_of(glyph.gray.begin(), glyph.gray.end(), [](int g) { return g > 0 && g < SecondGrayLevels; }))
      << "a diagonal's edge is gray";
  const SecondImage empty = ExtractSecondImage(PackedBitmap());
  EXPECT_TRUE(std::all_of(empty.gray.begin(), empty.gray.end(), [](int g) { return g == 0; }));
}

// The image by its definition, one sample point at a time: the ink's box,
// a square of its longer side centred on it, split into the grid's pixels,
// each counting its 4 x 4 evenly spaced sample points on ink.
SecondImage PlainImage(const PackedBitmap& bitmap) {
  int left = BitmapSide, top = BitmapSide, right = -1, bottom = -1, pixels = 0;
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x)
      if (bitmap.ink(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        ++pixels;
      }
  SecondImage image;
  if (pixels == 0) return image;
  const int width = right - left + 1, height = bottom - top + 1, side = std::max(width, height);
  // Every value is a multiple of 1/256 well within a double's precision.
  const auto sample = [side](int start, int extent, int pixel, int point) {
    return static_cast<int>(
        std::floor(start + (extent - side) / 2.0 + (pixel + (point + 0.5) / 4) * side / SecondGrid));
  };
  const auto ink = [&bitmap](int x, int y) {
    return x >= 0 && x < BitmapSide && y >= 0 && y < BitmapSide && bitmap.ink(x, y);
  };
  for (int v = 0; v < SecondGrid; ++v)
    for (int u = 0; u < SecondGrid; ++u) {
      int count = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) count += ink(sample(left, width, u, j), sample(top, height, v, i));
      image.gray[v * SecondGrid + u] = static_cast<std::uint8_t>(count);
    }
  image.size = {static_cast<float>(width) / BitmapSide, static_cast<float>(height) / BitmapSide,
                static_cast<float>(width) / static_cast<float>(width + height),
                static_cast<float>(pixels) / static_cast<float>(width * height)};
  return image;
}

// Bitmaps that reach every sample path: blank and full, single pixels and
// one-pixel strokes at every row and column (every bit of a byte, both
// words of a row, the edges), boxes against each edge, and random ink of
// several densities in random boxes.
std::vector<test::TestBitmap> ImageCases() {
  std::vector<test::TestBitmap> cases(1);
  cases.emplace_back().Fill(0, 0, BitmapSide - 1, BitmapSide - 1);
  for (const auto& [y, x] : {std::pair{0, 0}, {0, 127}, {127, 0}, {127, 127}, {63, 64}, {5, 71}})
    cases.emplace_back().Set(y, x);
  for (int at = 0; at < BitmapSide; ++at) {
    cases.emplace_back().Fill(at, 0, at, BitmapSide - 1);
    cases.emplace_back().Fill(0, at, BitmapSide - 1, at);
    cases.emplace_back().Fill(at, 40, at, 40 + at % 23);
    cases.emplace_back().Fill(at % 50, at, at % 50 + 7, at);
  }
  cases.emplace_back().Fill(0, 0, 127, 9);
  cases.emplace_back().Fill(0, 118, 127, 127);
  cases.emplace_back().Fill(0, 0, 3, 127);
  cases.emplace_back().Fill(120, 30, 127, 60);
  std::mt19937 random(31);
  for (const double density : {0.01, 0.1, 0.5, 0.95})
    for (int n = 0; n < 50; ++n) {
      std::uniform_int_distribution<int> corner(0, BitmapSide - 1);
      const int y0 = corner(random), y1 = corner(random), x0 = corner(random), x1 = corner(random);
      std::bernoulli_distribution ink(density);
      test::TestBitmap& b = cases.emplace_back();
      for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
          if (ink(random)) b.Set(y, x);
    }
  return cases;
}

TEST(SecondImage, CountsEverySamplePointAsItsDefinitionDoes) {
  const auto cases = ImageCases();
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const SecondImage fast = ExtractSecondImage(cases[c]), plain = PlainImage(cases[c]);
    for (int p = 0; p < SecondGrid * SecondGrid; ++p)
      ASSERT_EQ(fast.gray[p], plain.gray[p])
          << "case " << c << ", grid pixel " << p % SecondGrid << ", " << p / SecondGrid;
    ASSERT_EQ(fast.size, plain.size) << "case " << c;
  }
}

// Two dimensions: the ink box's width and height. Class 0 is wide, class 1
// tall, every other class far off; class 1 has one axis.
SecondValues SizeValues() {
  SecondValues v;
  v.made_for = ModelFingerprint{};
  v.made_for->fill(7);
  v.projection.assign(2, std::vector<float>(SecondFeatureDim, 0.0f));
  v.projection[0][kWidth] = 1;
  v.projection[1][kHeight] = 1;
  for (int c = 0; c < ClassCount; ++c) {
    SecondClass& k = v.classes[c];
    k.mean = {10.0f + c, 10.0f};
    k.axes = {{1.0f, 0.0f}};
    k.variances = {1.0f};
    k.residual = 1;
  }
  v.classes[0].mean = {0.5f, 0.125f};
  v.classes[1].mean = {0.125f, 0.5f};
  v.classes[1].axes = {{0.6f, 0.8f}};
  v.classes[1].variances = {0.25f};
  v.classes[1].residual = 0.5f;
  v.classes[1].constant = 0.25f;
  v.temperature = 0.125f;
  return v;
}

TEST(SecondRecognizer, RanksAHandMadeDataSetByItsDistancesAndProbabilities) {
  const SecondRecognizer recognizer(SizeValues());
  test::TestBitmap wide;
  wide.Fill(40, 20, 55, 83);  // 64 x 16: (0.5, 0.125)
  const SecondRecognition r = RecognizeSecond(recognizer, wide);
  EXPECT_EQ(r.classes[0], 0);
  EXPECT_EQ(r.codes[0], ClassCodeTable[0]);
  EXPECT_EQ(r.classes[1], 1);
  EXPECT_FLOAT_EQ(r.distances[0], 0);
  // Class 1: z = (0.375, -0.375); along its axis 0.6 z0 + 0.8 z1 = -0.075.
  const double along = -0.075, squares = 2 * 0.375 * 0.375;
  const double d1 = 0.25 + along * along / 0.25 + (squares - along * along) / 0.5;
  EXPECT_NEAR(r.distances[1], d1, 1e-6);
  const double p1 = std::exp(-d1 / 0.125);
  EXPECT_NEAR(r.probabilities[0], 1 / (1 + p1), 1e-6);
  EXPECT_NEAR(r.probabilities[1], p1 / (1 + p1), 1e-6);
  EXPECT_EQ(r.classes[2], 2) << "the far classes follow by distance";
  EXPECT_EQ(r.probabilities[2], 0.0f);
  test::TestBitmap tall = Transposed(wide);
  EXPECT_EQ(RecognizeSecond(recognizer, tall).classes[0], 1);
}

TEST(SecondRecognizer, BreaksTiesTowardTheSmallerClassAndSumsProbabilitiesToOne) {
  std::array<float, ClassCount> distances;
  distances.fill(3);
  distances[9] = distances[4] = 1;
  const SecondRecognition r = SecondRecognitionOf(distances, 2);
  EXPECT_EQ(r.classes[0], 4);
  EXPECT_EQ(r.classes[1], 9);
  EXPECT_EQ(r.probabilities[0], r.probabilities[1]);
  EXPECT_NEAR(2 * r.probabilities[0] + 31 * r.probabilities[2], 1, 1e-6);
  EXPECT_THROW(SecondRecognitionOf(distances, 0), std::invalid_argument);
}

// The five best as a stable sort by distance ranks them, ties to the
// smaller index, with few distinct distances so that ties are many.
TEST(SecondRecognizer, RanksTiesToTheSmallerIndex) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    std::array<float, ClassCount> distances;
    for (float& d : distances) d = static_cast<float>(random() % (round % 2 ? 3 : 40));
    std::array<int, ClassCount> order;
    for (int c = 0; c < ClassCount; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distances[a] < distances[b]; });
    const SecondRecognition r = SecondRecognitionOf(distances, 1.5f);
    for (int s = 0; s < RankedClasses; ++s) ASSERT_EQ(r.classes[s], order[s]) << "round " << round << ", rank " << s;
  }
}

TEST(SecondRecognizer, RefusesValuesItCannotUse) {
  const std::vector<std::pair<const char*, std::function<void(SecondValues&)>>> cases = {
      {"no projection", [](SecondValues& v) { v.projection.clear(); }},
      {"a short projection row", [](SecondValues& v) { v.projection[1].pop_back(); }},
      {"a short centre", [](SecondValues& v) { v.centre.pop_back(); }},
      {"a mean of another length", [](SecondValues& v) { v.classes[3].mean.push_back(0); }},
      {"classes with other axes", [](SecondValues& v) { v.classes[5].axes.clear(), v.classes[5].variances.clear(); }},
      {"more axes than dimensions",
       [](SecondValues& v) {
         for (auto& c : v.classes) c.axes.assign(3, {1, 0}), c.variances.assign(3, 1);
       }},
      {"a variance of 0", [](SecondValues& v) { v.classes[2].variances[0] = 0; }},
      {"a negative residual", [](SecondValues& v) { v.classes[32].residual = -1; }},
      {"a temperature of 0", [](SecondValues& v) { v.temperature = 0; }},
      {"a projection that is not finite", [](SecondValues& v) { v.projection[0][3] = NAN; }},
      {"a constant that is not finite", [](SecondValues& v) { v.classes[0].constant = INFINITY; }},
  };
  for (const auto& [name, change] : cases) {
    SecondValues values = SizeValues();
    change(values);
    try {
      SecondRecognizer recognizer(values, "test data");
      ADD_FAILURE() << name << " was taken";
    } catch (const SecondError& e) {
      EXPECT_NE(std::string(e.what()).find("test data cannot be used"), std::string::npos) << name << ": " << e.what();
    }
  }
}

TEST(SecondFile, RoundTripsToTheSameBytesAndValues) {
  const SecondValues values = SizeValues();
  const auto bytes = EncodeSecond(values);
  const SecondValues read = DecodeSecond(bytes);
  EXPECT_EQ(read.made_for, values.made_for);
  EXPECT_EQ(read.projection, values.projection);
  EXPECT_EQ(read.centre, values.centre);
  EXPECT_EQ(read.temperature, values.temperature);
  for (int c = 0; c < ClassCount; ++c) {
    EXPECT_EQ(read.classes[c].mean, values.classes[c].mean);
    EXPECT_EQ(read.classes[c].axes, values.classes[c].axes);
    EXPECT_EQ(read.classes[c].variances, values.classes[c].variances);
    EXPECT_EQ(read.classes[c].residual, values.classes[c].residual);
    EXPECT_EQ(read.classes[c].constant, values.classes[c].constant);
  }
  EXPECT_EQ(EncodeSecond(read), bytes);
  const auto dir = test::FreshTempDir("second_file");
  SaveSecond(values, dir / "m.second");
  EXPECT_EQ(EncodeSecond(LoadSecond(dir / "m.second")), bytes);
  EXPECT_EQ(SecondPathOf("models/nondigit.lib"), std::filesystem::path("models/nondigit.second"));
}

TEST(SecondFile, WritesOnlyDataThatNamesItsModelAndAgreesInItsSizes) {
  SecondValues values = SizeValues();
  values.made_for.reset();
  EXPECT_THROW(EncodeSecond(values), SecondError);
  values = SizeValues();
  values.classes[4].mean.pop_back();
  EXPECT_THROW(EncodeSecond(values), SecondError);
}

// The checksum made again over changed bytes, as a writer of bad data would.
std::vector<std::byte> Resealed(std::vector<std::byte> bytes) {
  bytes.resize(bytes.size() - 32);
  for (std::uint8_t b : Sha256(bytes)) bytes.push_back(std::byte{b});
  return bytes;
}

TEST(SecondFile, RefusesWhatIsNotItsDataNamingIt) {
  const auto good = EncodeSecond(SizeValues());
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = std::byte{value};
    return bytes;
  };
  auto longer = [&] {
    auto b = good;
    b.push_back(std::byte{0});
    return b;
  };
  constexpr std::size_t kSizesAt = 4 + 32;
  RejectionValues rejection;
  rejection.made_for = SizeValues().made_for;
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "ends early"},
      {"three bytes", {good.begin(), good.begin() + 3}, "ends early"},
      {"other magic", with(0, 'X'), "does not start with ZSD1"},
      {"rejection data", EncodeRejection(rejection), "does not start with ZSD1"},
      {"a flipped bit in a mean", with(good.size() - 100, std::to_integer<std::uint8_t>(good[good.size() - 100]) ^ 4),
       "damaged"},
      {"a flipped bit in the model it names", with(9, std::to_integer<std::uint8_t>(good[9]) ^ 1), "damaged"},
      {"cut short by a byte", {good.begin(), good.end() - 1}, "cut short"},
      {"cut short to its magic and model", {good.begin(), good.begin() + 50}, "cut short"},
      {"a byte more", longer(), "damaged"},
      {"a byte more, resealed", Resealed(longer()), "does not match its dimensions"},
      {"other features", Resealed(with(kSizesAt, 7)), "other features"},
      {"no dimensions", Resealed(with(kSizesAt + 4, 0)), "0 dimensions"},
      {"another number of classes", Resealed(with(kSizesAt + 8, 34)), "number of classes"},
      {"more axes than dimensions", Resealed(with(kSizesAt + 12, 3)), "more than its 2 dimensions"},
  };
  for (const auto& c : cases) {
    try {
      DecodeSecond(c.bytes, "test data");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const SecondError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("test data"), std::string::npos) << c.name;
    }
  }
  EXPECT_NO_THROW(DecodeSecond(Resealed(good))) << "resealing alone changes nothing";
}

TEST(SecondFile, LoadNamesTheFileAndRefusesDataOfAnotherModel) {
  const auto dir = test::FreshTempDir("second_load");
  const Model model = test::GridShapeModel();
  SecondValues values = SizeValues();
  values.made_for = model.Fingerprint();
  SaveSecond(values, dir / "m.second");
  EXPECT_EQ(SecondRecognizer::Load(dir / "m.second", model).dim(), 2);
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const SecondError& e) {
      return std::string(e.what());
    }
    return std::string("nothing thrown");
  };
  const std::string other = message([&] { SecondRecognizer::Load(dir / "m.second", Model()); });
  EXPECT_NE(other.find("made for another model"), std::string::npos) << other;
  EXPECT_NE(other.find("m.second"), std::string::npos) << other;
  EXPECT_NE(other.find("train-second"), std::string::npos) << other;
  const std::string missing = message([&] { LoadSecond(dir / "none.second"); });
  EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
  EXPECT_NE(missing.find("none.second"), std::string::npos) << missing;
  auto bytes = EncodeSecond(values);
  bytes.resize(bytes.size() / 2);
  test::WriteFile(dir / "cut.second", bytes);
  const std::string cut = message([&] { LoadSecond(dir / "cut.second"); });
  EXPECT_NE(cut.find("cut.second' is damaged or cut short"), std::string::npos) << cut;
  const std::string folder = message([&] { LoadSecond(dir); });
  EXPECT_NE(folder.find("second recognizer file"), std::string::npos) << folder;
}

TEST(SecondExponential, IsWithinAFewUnitsInTheLastPlaceOfTheTrueValue) {
  EXPECT_EQ(second::PortableExp(0), 1.0);
  EXPECT_EQ(second::PortableExp(-800), 0.0);
  for (double x = -700; x <= 0; x += 0.37) {
    const double want = std::exp(x), got = second::PortableExp(x);
    EXPECT_NEAR(got, want, 4 * (std::nextafter(want, INFINITY) - want)) << x;
  }
}

// Random data of full size: every dimension and axis takes part.
SecondValues RandomValues(int dim, int axes) {
  return test::RandomSecondValues(dim, axes, 11, 1.0f / std::sqrt(static_cast<float>(dim)), 40);
}

// The distances' order of additions is fixed: the same bits on every
// run and on every thread at once.
TEST(SecondRecognizer, GivesTheSameBitsOnEveryRunAndThread) {
  const SecondRecognizer recognizer(RandomValues(96, 40));
  std::vector<test::TestBitmap> bitmaps;
  for (int c = 0; c < 24; ++c) bitmaps.push_back(test::GridShape(c, c % 5, c % 3));
  bitmaps.push_back(Glyph());
  std::vector<SecondRecognition> first;
  for (const auto& b : bitmaps) first.push_back(RecognizeSecond(recognizer, b));
  std::vector<std::vector<SecondRecognition>> threads(4);
  std::vector<std::thread> workers;
  for (auto& results : threads)
    workers.emplace_back([&] {
      for (const auto& b : bitmaps) results.push_back(RecognizeSecond(recognizer, b));
    });
  for (auto& w : workers) w.join();
  for (const auto& results : threads)
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      EXPECT_EQ(std::memcmp(&results[i], &first[i], sizeof(SecondRecognition)), 0) << i;
    }
  EXPECT_NE(first[0].classes, first[1].classes) << "the bitmaps are told apart";
}

}  // namespace
}  // namespace zuraru
