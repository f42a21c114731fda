// Rejection data: the file's round trip and its refusals, and the verdict
// of a model with background classes against one without.
#include "zuraru/rejection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sha256.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// Background classes at the features of grid shapes that are not classes,
// and a rule that rejects when the nearest background class is nearer than
// the best class: the score is log(d1 / b1), near enough.
RejectionValues GridBackground(int first_shape, int count, int axes = BackgroundAxes) {
  RejectionValues values;
  for (int i = 0; i < count; ++i) {
    BackgroundClass c;
    c.code_point = U'a' + i;
    const Features f = ExtractFeatures(Bitmap(test::GridShape(first_shape + i).bytes()));
    std::copy(f.begin(), f.end(), c.mean.begin());
    c.axes.resize(axes);
    c.variances.assign(axes, 1.0f);
    for (int j = 0; j < axes; ++j) c.axes[j][40 + j] = 1.0f;
    values.classes.push_back(c);
  }
  values.residual = 1.0f;
  values.weights[LogBestOverBackground] = 1.0f;
  values.bias = 0.0f;
  return values;
}

// The same values, made for `model`.
RejectionValues MadeFor(RejectionValues values, const Model& model) {
  values.made_for = model.Fingerprint();
  return values;
}

ModelFingerprint SomeFingerprint() {
  ModelFingerprint fingerprint{};
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(3 * i + 1);
  return fingerprint;
}

// Where the older format's fields start in the current one: after the
// magic and the model it names.
constexpr std::size_t kBodyAt = 4 + 32;

// The checksum made again over changed bytes, as a writer of bad data would.
std::vector<std::byte> Resealed(std::vector<std::byte> bytes) {
  const Sha256Digest checksum = Sha256(std::span(bytes).first(bytes.size() - 32));
  for (std::size_t i = 0; i < 32; ++i) bytes[bytes.size() - 32 + i] = static_cast<std::byte>(checksum[i]);
  return bytes;
}

// A file of the older format, written before the data named its model:
// the current fields without the model and the checksum.
std::vector<std::byte> UntiedFormat(const std::vector<std::byte>& current) {
  std::vector<std::byte> bytes(current.begin() + (kBodyAt - 4), current.end() - 32);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>("ZRJ3"[i]);
  return bytes;
}

std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Data of earlier trainings has more axes a class than the trainer makes
// now; every count a file may hold reads back as it was written.
TEST(RejectionFile, RoundTripsToTheSameBytesAndKeepsTheValues) {
  for (int axes : {0, 1, BackgroundAxes, 5, MaxBackgroundAxes}) {
    SCOPED_TRACE(axes);
    RejectionValues values = GridBackground(40, 5, axes);
    values.classes[2].mean[7] = -0.123456789f;
    if (axes > 0) {
      values.classes[3].variances[axes - 1] = 1e-6f;
      values.classes[1].axes[axes - 1][3] = -0.3f;
    }
    values.weights[InkBoxCoverage] = -3.25f;
    values.made_for = SomeFingerprint();
    const auto bytes = EncodeRejection(values);
    const RejectionValues back = DecodeRejection(bytes);
    EXPECT_EQ(EncodeRejection(back), bytes);
    EXPECT_EQ(back.made_for, values.made_for);
    EXPECT_EQ(BackgroundAxesOf(back), axes);
    ASSERT_EQ(back.classes.size(), values.classes.size());
    for (std::size_t b = 0; b < values.classes.size(); ++b) {
      EXPECT_EQ(back.classes[b].code_point, values.classes[b].code_point);
      EXPECT_EQ(back.classes[b].variances, values.classes[b].variances);
      for (int k = 0; k < FeatureDim; ++k) EXPECT_NEAR(back.classes[b].mean[k], values.classes[b].mean[k], 1e-4) << b;
      for (int j = 0; j < axes; ++j)
        for (int k = 0; k < FeatureDim; ++k)
          EXPECT_NEAR(back.classes[b].axes[j][k], values.classes[b].axes[j][k], 1e-4) << b << " axis " << j;
    }
    EXPECT_EQ(back.weights, values.weights);
    EXPECT_EQ(back.bias, values.bias);
    EXPECT_EQ(back.residual, values.residual);
  }
}

// The products' weights follow the inputs' when the rule has any; a rule
// without them is written as data of a rule without products always was,
// and such data reads back with none.
TEST(RejectionFile, WritesTheProductsOnlyForARuleThatHasThem) {
  constexpr std::size_t inputs_at = kBodyAt + 8;
  RejectionValues plain = GridBackground(40, 3);
  plain.made_for = SomeFingerprint();
  const auto plain_bytes = EncodeRejection(plain);
  EXPECT_EQ(std::to_integer<int>(plain_bytes[inputs_at]), RejectionInputs);
  EXPECT_EQ(DecodeRejection(plain_bytes).product_weights, plain.product_weights);

  RejectionValues with = plain;
  with.product_weights[0] = 0.5f;
  with.product_weights[RejectionProducts - 1] = -1e-3f;
  const auto bytes = EncodeRejection(with);
  EXPECT_EQ(std::to_integer<int>(bytes[inputs_at]), RejectionInputs + RejectionProducts);
  EXPECT_EQ(bytes.size(), plain_bytes.size() + 4 * RejectionProducts);
  const RejectionValues back = DecodeRejection(bytes);
  EXPECT_EQ(back.product_weights, with.product_weights);
  EXPECT_EQ(back.weights, with.weights);
  EXPECT_EQ(back.bar_spread, with.bar_spread);
  EXPECT_EQ(EncodeRejection(back), bytes);
}

// The score sums the inputs' terms, then the products' in their order.
TEST(RejectionScore, WeighsEachInputAndEachPairOfInputs) {
  RejectionValues rule;
  rule.bias = -1;
  rule.weights[DistanceRatio] = 2;
  rule.weights[UnwideBar] = 20;
  rule.product_weights[0] = 0.5f;                   // input 0 squared
  rule.product_weights[1] = -4;                     // input 0 times input 1
  rule.product_weights[ProductInputs] = 0.25f;      // input 1 squared
  rule.product_weights[RejectionProducts - 1] = 8;  // the last input before the bar flags, squared
  std::array<double, RejectionInputs> inputs{};
  inputs[BestDistanceRoot] = 3;
  inputs[BackgroundDistanceRoot] = 0.5;
  inputs[DistanceRatio] = 0.75;
  inputs[InkAmount] = 0.5;
  EXPECT_EQ(RejectionScore(rule, inputs), -1 + 2 * 0.75 + 0.5 * 9 - 4 * 1.5 + 0.25 * 0.25 + 8 * 0.25);
  inputs[UnwideBar] = 1;  // weighed alone, in no product
  EXPECT_EQ(RejectionScore(rule, inputs), -1 + 2 * 0.75 + 20 + 0.5 * 9 - 4 * 1.5 + 0.25 * 0.25 + 8 * 0.25);
}

// Values a host builds itself are checked where they are taken in.
TEST(RejectionValues, RefusesClassesThatDifferInTheirAxes) {
  const Model model = test::GridShapeModel();
  struct Case {
    const char* name;
    std::function<void(RejectionValues&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"one class with an axis more", [](RejectionValues& v) { v.classes[1].axes.emplace_back(); }, "different"},
      {"a variance missing", [](RejectionValues& v) { v.classes[2].variances.pop_back(); }, "variances"},
      {"too many axes",
       [](RejectionValues& v) {
         for (BackgroundClass& c : v.classes) {
           c.axes.resize(MaxBackgroundAxes + 1);
           c.variances.resize(MaxBackgroundAxes + 1, 1.0f);
         }
       },
       "more than"},
  };
  for (const Case& c : cases) {
    RejectionValues values = GridBackground(40, 3);
    c.spoil(values);
    try {
      (void)model.WithRejection(values);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const RejectionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_THROW(EncodeRejection(values), RejectionError) << c.name;
  }
}

// Damage anywhere is found by the checksum; bytes whose checksum was made
// again are still checked for what they hold.
TEST(RejectionFile, RefusesWhatIsNotRejectionData) {
  RejectionValues values = GridBackground(40, 3);
  values.made_for = SomeFingerprint();
  const auto good = EncodeRejection(values);
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = std::byte{value};
    return bytes;
  };
  auto extra_byte = [&] {
    auto b = good;
    b.push_back(std::byte{0});
    return b;
  };
  const Case cases[] = {
      {"empty", {}, "ends early"},
      {"other magic", with(0, 'X'), "does not start with ZRJ4"},
      {"a flipped bit in a mean", with(good.size() / 2, std::to_integer<std::uint8_t>(good[good.size() / 2]) ^ 4),
       "damaged"},
      {"a flipped bit in the model it names", with(10, std::to_integer<std::uint8_t>(good[10]) ^ 1), "damaged"},
      {"a flipped bit in the checksum", with(good.size() - 1, std::to_integer<std::uint8_t>(good.back()) ^ 0x80),
       "damaged"},
      {"truncated", {good.begin(), good.end() - 1}, "cut short"},
      {"shorter than a model and a checksum", {good.begin(), good.begin() + 60}, "cut short"},
      {"extra byte", extra_byte(), "damaged"},
      {"extra byte, resealed", Resealed(extra_byte()), "after the end"},
      {"more classes than fit", Resealed(with(kBodyAt + 3, 0x7F)), "do not fit"},
      {"more axes than a class may have", Resealed(with(kBodyAt + 4, MaxBackgroundAxes + 1)), "more than"},
      {"a rule of another number of inputs", Resealed(with(kBodyAt + 8, RejectionInputs + 1)),
       "another number of inputs"},
      {"the first format", with(3, '1'), "older rule"},
      {"the second format", with(3, '2'), "older rule"},
      {"the older format, cut short",
       [&] {
         auto b = UntiedFormat(good);
         b.pop_back();
         return b;
       }(),
       "ends early"},
  };
  for (const Case& c : cases) {
    try {
      DecodeRejection(c.bytes, "test data");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const RejectionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("test data"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(DecodeRejection(Resealed(good)).bias, values.bias) << "resealing alone changes nothing";
}

// Files written before the data named its model still load, with nothing
// to check them against; data is written only with its model.
TEST(RejectionFile, ReadsTheOlderFormatAndWritesOnlyTheCurrentOne) {
  RejectionValues values = GridBackground(40, 3);
  values.product_weights[4] = 0.25f;
  values.made_for = SomeFingerprint();
  const auto current = EncodeRejection(values);
  const RejectionValues old = DecodeRejection(UntiedFormat(current));
  EXPECT_FALSE(old.made_for.has_value());
  RejectionValues tied_again = old;
  tied_again.made_for = values.made_for;
  EXPECT_EQ(EncodeRejection(tied_again), current) << "the older file's values are the same";

  EXPECT_NE(MessageOf([&] { EncodeRejection(old); }).find("only with the model it was made for"), std::string::npos);
  const auto dir = test::FreshTempDir("rejection-untied");
  EXPECT_THROW(SaveRejection(old, dir / "m.rejection"), RejectionError);
  EXPECT_FALSE(std::filesystem::exists(dir / "m.rejection")) << "nothing is written";
  std::filesystem::remove_all(dir);
}

TEST(Verdict, AcceptsTheClassesRejectsTheBackgroundAndIsUnknownWithoutData) {
  const Model plain = test::GridShapeModel();
  const Model judged = plain.WithRejection(GridBackground(40, 8));
  ASSERT_NE(judged.rejection(), nullptr);
  EXPECT_EQ(plain.rejection(), nullptr);
  for (int c : {0, 7, 22, 32}) {
    const test::TestBitmap shape = test::GridShape(c);
    const Recognition r = Recognize(judged, Bitmap(shape.bytes()));
    EXPECT_EQ(r.classes[0], c);
    EXPECT_EQ(r.verdict, Verdict::Accepted) << c << ": score " << r.rejection_score;
    EXPECT_LT(r.rejection_score, 0);
    const Recognition without = Recognize(plain, Bitmap(shape.bytes()));
    EXPECT_EQ(without.verdict, Verdict::Unknown);
    EXPECT_EQ(without.record, r.record) << "the verdict changed the ranking";
  }
  for (int i = 0; i < 8; ++i) {
    const test::TestBitmap shape = test::GridShape(40 + i);
    const Recognition r = Recognize(judged, Bitmap(shape.bytes()));
    EXPECT_EQ(r.verdict, Verdict::Rejected) << i << ": score " << r.rejection_score;
    EXPECT_EQ(r.nearest_background, static_cast<char32_t>(U'a' + i));
    EXPECT_NEAR(r.background_distance, 0.0, 1e-6);
    const auto inputs = RejectionInputsOf(r, Bitmap(shape.bytes()));
    EXPECT_NEAR(r.rejection_score, judged.rejection()->bias + inputs[LogBestOverBackground], 1e-6);
  }
}

// The host's level moves the verdict and nothing else: each bitmap is
// rejected just below its score and accepted at it, in the batch as one at
// a time.
TEST(Verdict, TheHostsLevelDecidesAtTheScore) {
  const Model judged = test::GridShapeModel().WithRejection(GridBackground(40, 8));
  for (int shape_index : {3, 22, 41, 46}) {
    const test::TestBitmap shape = test::GridShape(shape_index);
    const Recognition at_zero = Recognize(judged, Bitmap(shape.bytes()));
    const float score = at_zero.rejection_score;
    for (const float level : {std::nextafter(score, -INFINITY), score, 100.0f, -100.0f}) {
      RecognizeOptions options;
      options.rejection_level = level;
      const Recognition r = Recognize(judged, Bitmap(shape.bytes()), options);
      EXPECT_EQ(r.verdict, score > level ? Verdict::Rejected : Verdict::Accepted) << shape_index << " at " << level;
      EXPECT_EQ(r.rejection_score, score);
      EXPECT_EQ(r.record, at_zero.record);
      std::vector<Recognition> batch(1);
      RecognizeBatch(judged, shape.bytes(), batch, options, 1);
      EXPECT_EQ(batch[0].verdict, r.verdict) << shape_index << " at " << level;
    }
  }
  const test::TestBitmap shape = test::GridShape(3);
  for (const float level : {NAN, INFINITY, -INFINITY}) {
    RecognizeOptions options;
    options.rejection_level = level;
    EXPECT_THROW(Recognize(judged, Bitmap(shape.bytes()), options), std::invalid_argument) << level;
    std::vector<Recognition> batch(1);
    EXPECT_THROW(RecognizeBatch(judged, shape.bytes(), batch, options, 1), std::invalid_argument) << level;
  }
}

TEST(Verdict, TheBatchJudgesAsOneAtATime) {
  const Model judged = test::GridShapeModel().WithRejection(GridBackground(40, 8));
  test::Random random(95);
  std::vector<std::uint8_t> packed;
  std::vector<test::TestBitmap> bitmaps;
  for (int i = 0; i < 48; ++i) bitmaps.push_back(test::GridShape(i % 50, i % 3, i % 5));
  for (const auto& b : test::MixedBitmaps(random, 30)) bitmaps.push_back(b);
  for (const auto& b : bitmaps) packed.insert(packed.end(), b.bytes().begin(), b.bytes().end());
  for (int threads : {1, 4}) {
    const auto results = RecognizeBatch(judged, packed, threads);
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      const Recognition one = Recognize(judged, Bitmap(bitmaps[i].bytes()));
      EXPECT_EQ(results[i].verdict, one.verdict) << i;
      EXPECT_EQ(results[i].rejection_score, one.rejection_score) << i;
      EXPECT_EQ(results[i].nearest_background, one.nearest_background) << i;
      EXPECT_EQ(results[i].record, one.record) << i;
    }
  }
}

TEST(Verdict, LoadTakesTheRejectionFileBesideTheModel) {
  const auto dir = test::FreshTempDir("rejection");
  const Model plain = test::GridShapeModel();
  plain.Save(dir / "m.lib");
  EXPECT_EQ(Model::Load(dir / "m.lib").rejection(), nullptr);
  SaveRejection(MadeFor(GridBackground(40, 4), plain), RejectionPathOf(dir / "m.lib"));
  EXPECT_EQ(RejectionPathOf(dir / "m.lib"), dir / "m.rejection");
  const Model loaded = Model::Load(dir / "m.lib");
  ASSERT_NE(loaded.rejection(), nullptr);
  EXPECT_EQ(loaded.rejection()->classes.size(), 4u);
  EXPECT_EQ(loaded.rejection()->made_for, plain.Fingerprint());
  EXPECT_EQ(Recognize(loaded, Bitmap(test::GridShape(41).bytes())).verdict, Verdict::Rejected);
  EXPECT_EQ(Model::LoadWithoutRejection(dir / "m.lib").rejection(), nullptr);
  std::filesystem::remove_all(dir);
}

// The fingerprint is the SHA-256 of the model file, so that a user can
// check it with any tool.
TEST(Verdict, TheFingerprintIsTheModelFilesSha256) {
  const Model model = test::GridShapeModel();
  EXPECT_EQ(model.Fingerprint(), Sha256(model.ToBytes()));
  ModelValues other(model.values());
  other->ResidualVariance = std::nextafter(other->ResidualVariance, 2.0f);
  EXPECT_NE(Model(other).Fingerprint(), model.Fingerprint()) << "one bit of the model changes it";
}

// A rejection file that cannot be used beside its model is a ModelError
// that names both files; nothing of it is taken silently.
TEST(Verdict, LoadRefusesRejectionDataItCannotTrust) {
  const auto dir = test::FreshTempDir("rejection-refused");
  const Model model = test::GridShapeModel();
  model.Save(dir / "m.lib");
  ModelValues other_values(model.values());
  other_values->ClassMeans[5][0] += 0.25f;
  const Model other(other_values);
  const auto model_file = (dir / "m.lib").string();
  const auto rejection_file = (dir / "m.rejection").string();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"made for another model",
       [&] { SaveRejection(MadeFor(GridBackground(40, 4), other), rejection_file); },
       {"made for another model", "SHA-256 begins", "train-rejection"}},
      {"a flipped bit",
       [&] {
         auto bytes = EncodeRejection(MadeFor(GridBackground(40, 4), model));
         bytes[bytes.size() / 3] ^= std::byte{0x10};
         test::WriteFile(rejection_file, bytes);
       },
       {"damaged", "train-rejection"}},
      {"ten zero bytes", [&] { test::WriteFile(rejection_file, std::vector<std::byte>(10)); }, {"does not start"}},
      {"a folder", [&] { std::filesystem::create_directory(rejection_file); }, {"cannot"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(rejection_file);
    c.make();
    const std::string message = MessageOf([&] {
      try {
        Model::Load(model_file);
      } catch (const ModelError&) {
        throw;
      } catch (const std::exception& e) {
        throw std::logic_error(std::string("not a ModelError: ") + e.what());
      }
    });
    for (const std::string& word : c.words)
      EXPECT_NE(message.find(word), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("rejection file '" + rejection_file + "'"), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("model file '" + model_file + "'"), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(Model::LoadWithoutRejection(model_file).ToBytes(), model.ToBytes()) << c.name;
  }
  // Data of the older format says no model: it loads unchecked.
  std::filesystem::remove_all(rejection_file);
  test::WriteFile(rejection_file, UntiedFormat(EncodeRejection(MadeFor(GridBackground(40, 4), other))));
  const Model untied = Model::Load(model_file);
  ASSERT_NE(untied.rejection(), nullptr);
  EXPECT_FALSE(untied.rejection()->made_for.has_value());
  std::filesystem::remove_all(dir);
}

// Values a host hands over are checked against the model too, when they
// say which model they are for.
TEST(Verdict, WithRejectionRefusesDataMadeForAnotherModel) {
  const Model model = test::GridShapeModel();
  const Model other = Model(test::UniformValues(1.0f, 0.5f));
  EXPECT_NE(model.WithRejection(MadeFor(GridBackground(40, 2), model)).rejection(), nullptr);
  EXPECT_NE(model.WithRejection(GridBackground(40, 2)).rejection(), nullptr) << "data that does not say is taken";
  EXPECT_NE(MessageOf([&] {
              (void)model.WithRejection(MadeFor(GridBackground(40, 2), other));
            }).find("made for another model"),
            std::string::npos);
  EXPECT_THROW((void)model.WithRejection(MadeFor(GridBackground(40, 2), other)), RejectionError);
}

}  // namespace
}  // namespace zuraru

namespace zuraru {
namespace {

// A model under which a bar's best two classes are 一 and -, tied (一
// first, by index), grid shape 3 is class 3, and a bar rule that calls a bar 一 from 3/4 of the text
// height on.
Model BarModel() {
  test::TestBitmap bar;
  bar.Fill(60, 44, 67, 83);  // 40 x 8
  ModelValues values = test::UniformValues(1.0f, 0.5f);
  const Features f = ExtractFeatures(Bitmap(bar.bytes()));
  for (int c = 0; c < ClassCount; ++c) values->ClassMeans[c][0] = 5.0f;
  std::copy(f.begin(), f.end(), values->ClassMeans[OneClass]);
  std::copy(f.begin(), f.end(), values->ClassMeans[HyphenClass]);
  const Features shape = ExtractFeatures(Bitmap(test::GridShape(3).bytes()));
  std::copy(shape.begin(), shape.end(), values->ClassMeans[3]);
  RejectionValues rejection = GridBackground(40, 2);
  rejection.bias = -10;  // accept everything: only the bars matter here
  rejection.bar_threshold = 0.75f;
  rejection.bar_spread = 0.05f;
  return Model(values).WithRejection(rejection);
}

TEST(Bars, TheTextHeightDecidesBetweenTheTwoBars) {
  const Model model = BarModel();
  test::TestBitmap bar;
  bar.Fill(60, 44, 67, 83);
  const Recognition unknown = Recognize(model, Bitmap(bar.bytes()));
  ASSERT_EQ(unknown.classes[0], OneClass);
  ASSERT_EQ(unknown.classes[1], HyphenClass);
  struct Case {
    float text_height;
    int first;
    int least_confidence;
  };
  // 40 pixels long: a hyphen in a line 100 high, 一 in one 45 high, and
  // unsure in one 53 high (40 / 53 is at the threshold).
  for (const Case c : {Case{100, HyphenClass, 230}, Case{45, OneClass, 200}, Case{53.3f, OneClass, 127}}) {
    const Recognition r = Recognize(model, Bitmap(bar.bytes()), RecognizeOptions{c.text_height});
    EXPECT_EQ(r.classes[0], c.first) << c.text_height;
    EXPECT_EQ(r.codes[0], ClassCodeTable[c.first]);
    EXPECT_EQ(r.record[0] | r.record[1] << 8, ClassCodeTable[c.first]) << "the record follows";
    EXPECT_EQ(r.record[10], r.confidence);
    EXPECT_GE(r.confidence, c.least_confidence) << c.text_height;
    EXPECT_EQ(r.class_distances[0], unknown.class_distances[c.first == OneClass ? 0 : 1]);
  }
  // Not the two bars on top, or no rule: the text height changes nothing.
  const test::TestBitmap shape = test::GridShape(3);
  EXPECT_EQ(Recognize(model, Bitmap(shape.bytes()), RecognizeOptions{100}).record,
            Recognize(model, Bitmap(shape.bytes())).record);
  EXPECT_EQ(Recognize(model.WithoutRejection(), Bitmap(bar.bytes()), RecognizeOptions{100}).record,
            Recognize(model.WithoutRejection(), Bitmap(bar.bytes())).record);
  // The batch with the same options.
  std::vector<std::uint8_t> packed(bar.bytes().begin(), bar.bytes().end());
  std::vector<Recognition> results(1);
  RecognizeBatch(model, packed, results, RecognizeOptions{100}, 2);
  EXPECT_EQ(results[0].classes[0], HyphenClass);
}

}  // namespace
}  // namespace zuraru

namespace zuraru {
namespace {

// BarModel without its grid shape, so that any ink ranks the two bars
// first, and with a rule that rejects everything: whatever is accepted, the
// text height accepted.
Model RejectingBarModel() {
  const Model model = BarModel();
  ModelValues values(model.values());
  std::fill(std::begin(values->ClassMeans[3]), std::end(values->ClassMeans[3]), 0.0f);
  values->ClassMeans[3][0] = 5.0f;
  RejectionValues rejection = *model.rejection();
  rejection.bias = 100;  // beyond the clamped logarithm of the distances
  return Model(values).WithRejection(rejection);
}

TEST(Bars, WhatTheTextHeightShowsToBeABarIsAccepted) {
  const Model model = RejectingBarModel();
  test::TestBitmap bar, block, specks;
  bar.Fill(60, 44, 67, 83);        // 40 x 8
  block.Fill(54, 54, 73, 73);      // 20 x 20: no bar's shape
  specks.Set(64, 40).Set(64, 80);  // 41 wide, covering almost nothing
  struct Case {
    const char* what;
    const test::TestBitmap* bitmap;
    std::optional<float> text_height;
    Verdict verdict;
  };
  const Case cases[] = {
      {"no height", &bar, std::nullopt, Verdict::Rejected},
      {"一 by its length", &bar, 45.0f, Verdict::Accepted},
      {"- by its length", &bar, 100.0f, Verdict::Accepted},
      {"shorter than any hyphen", &bar, 40 / 0.19f, Verdict::Rejected},
      {"longer than any 一", &bar, 40 / 1.3f, Verdict::Rejected},
      {"not wider than high", &block, 20.0f, Verdict::Rejected},
      {"too little ink in its box", &specks, 50.0f, Verdict::Rejected},
  };
  std::vector<std::uint8_t> packed;
  std::vector<RecognizeOptions> options;
  std::vector<Recognition> one_by_one;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Recognition unknown = Recognize(model, Bitmap(c.bitmap->bytes()));
    ASSERT_TRUE(unknown.classes[0] == OneClass || unknown.classes[0] == HyphenClass);
    ASSERT_TRUE(unknown.classes[1] == OneClass || unknown.classes[1] == HyphenClass);
    const Recognition r = Recognize(model, Bitmap(c.bitmap->bytes()), RecognizeOptions{c.text_height});
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.rejection_score, unknown.rejection_score) << "the score never sees the height";
    packed.insert(packed.end(), c.bitmap->bytes().begin(), c.bitmap->bytes().end());
    options.push_back(RecognizeOptions{c.text_height});
    one_by_one.push_back(r);
  }
  // Each bitmap with its own height, in a batch.
  std::vector<Recognition> batch(one_by_one.size());
  RecognizeBatch(model, packed, batch, options, 3);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].record, one_by_one[i].record) << cases[i].what;
    EXPECT_EQ(batch[i].verdict, one_by_one[i].verdict) << cases[i].what;
  }
  options.pop_back();
  EXPECT_THROW(RecognizeBatch(model, packed, batch, options, 1), std::invalid_argument);
}

// What the header promises of the last stage alone under a model with
// rejection data: the ranking of Recognize, and no verdict, since the
// features lack the ink that the rule and the bar rule read.
TEST(RecognizeFeatures, RanksAsRecognizeAndLeavesTheVerdictToIt) {
  const Model judged = test::GridShapeModel().WithRejection(GridBackground(40, 8));
  for (const int shape : {0, 7, 22, 32, 40, 45}) {
    SCOPED_TRACE(shape);
    const test::TestBitmap bitmap = test::GridShape(shape);
    const Recognition whole = Recognize(judged, Bitmap(bitmap.bytes()));
    const Features features = ExtractFeatures(Bitmap(bitmap.bytes()));
    for (const Recognition& part :
         {RecognizeFeatures(judged, features), RecognizeDistances(judged, ClassDistances(judged, features))}) {
      EXPECT_EQ(part.record, whole.record);
      EXPECT_EQ(part.classes, whole.classes);
      EXPECT_EQ(part.class_distances, whole.class_distances);
      EXPECT_EQ(part.verdict, Verdict::Unknown);
      EXPECT_EQ(part.rejection_score, 0);
      EXPECT_EQ(part.nearest_background, 0u);
      EXPECT_EQ(part.background_distance, 0);
    }
    EXPECT_NE(whole.verdict, Verdict::Unknown);
  }
  // The bar rule needs the text height and the bar's length, which only
  // Recognize has.
  const Model bars = BarModel();
  test::TestBitmap bar;
  bar.Fill(60, 44, 67, 83);
  const Recognition hyphen = Recognize(bars, Bitmap(bar.bytes()), RecognizeOptions{100});
  const Recognition ranked = RecognizeFeatures(bars, ExtractFeatures(Bitmap(bar.bytes())));
  EXPECT_EQ(hyphen.classes[0], HyphenClass);
  EXPECT_EQ(ranked.classes[0], OneClass);
  EXPECT_EQ(ranked.record, Recognize(bars, Bitmap(bar.bytes())).record);
}

// One check for every entry point: a height is a finite number above 0,
// and every refusal says the same.
TEST(Bars, EveryEntryPointRefusesTheSameTextHeights) {
  const Model model = BarModel();
  test::TestBitmap bar;
  bar.Fill(60, 44, 67, 83);
  const std::vector<std::uint8_t> packed(bar.bytes().begin(), bar.bytes().end());
  std::vector<Recognition> results(1);
  for (const float height : {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, -1.0f, -1e-30f}) {
    SCOPED_TRACE(height);
    RecognizeOptions options;
    options.text_height = height;
    std::string message;
    try {
      CheckRecognizeOptions(options);
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("the text height must be a finite number above 0"), std::string::npos) << message;
    const std::vector<std::function<void()>> entry_points = {
        [&] { Recognize(model, Bitmap(bar.bytes()), options); },
        [&] { RecognizeBatch(model, packed, results, options, 1); },
        [&] { RecognizeBatch(model, packed, results, std::vector<RecognizeOptions>{options}, 1); },
    };
    for (const auto& entry_point : entry_points) {
      try {
        entry_point();
        ADD_FAILURE() << "taken";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message);
      }
    }
  }
  for (const float height : {1e-3f, 0.5f, 45.0f, 1e6f}) {
    RecognizeOptions options;
    options.text_height = height;
    EXPECT_NO_THROW(Recognize(model, Bitmap(bar.bytes()), options)) << height;
  }
}

}  // namespace
}  // namespace zuraru
