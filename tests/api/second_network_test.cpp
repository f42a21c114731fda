// The second recognizer's network: a hand-made network whose logits are
// known, the shipped network against the training script's own logits,
// and its data file's round trip and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "second/quadratic.hpp"
#include "second/rejection.hpp"
#include "support/sha256.hpp"
#include "test_support.hpp"
#include "zuraru/second.hpp"

namespace zuraru {
namespace {

// Checks a small image classifier from both ends: what it computes and how its data survives
// encoding. The computing tests start from one hand-built network whose logits can be worked out
// on paper, and compare distances, probabilities, quantized levels and the two extra rules with
// those sums. The file tests grow that same network by a none output, a rejection rule and a bar
// rule, encode and decode it, and then spoil bytes or values to see each refusal. Resealing the
// digest after a change is what lets a spoilt file get past the damage check to the check under
// test.
constexpr int kPooled = SecondGrid / 2;

// One convolution that reads each pixel's right-hand neighbour, 1 minus
// it: 1 only in the last column, whose neighbour is outside the image. The
// hidden layer sums the halved image's last column (16 when the border is
// zero and the layout is channel, row, column) and passes the first size
// input; the output gives class 0 the sum, class 1 the size input, class 2
// the sum negated (the output is not clamped at 0).
SecondValues RightEdgeValues() {
  // On an all-ink image the convolution gives 1 - 1 = 0 inside and 1 - 0 = 1 in the last column.
  // The expected sum of 16 also pins the halving to keeping the larger value of each pair: an
  // average of 0 and 1 would make it 8.
  SecondValues v;
  v.made_for = ModelFingerprint{};
  v.made_for->fill(3);
  // Softmax divides the logits by this, so 16 counts as 8 in the expected probabilities. Its float
  // bits also turn up in the refusal of a file with two convolutions.
  v.temperature = 2;
  SecondNetwork& n = v.network.emplace();
  SecondLayer conv{1, 1, std::vector<float>(9, 0.0f), {1.0f}};
  // Weights run row by row, so index 5 is the middle row's right-hand column. A transposed kernel
  // would read the pixel below instead.
  conv.weights[1 * 3 + 2] = -1;
  n.convolutions = {conv};
  // The hidden layer takes the flattened 16 x 16 map first and the size inputs after it, so the
  // first size input is input 256.
  n.hidden = {kPooled * kPooled + SecondSizeInputs, 2, {}, {0.0f, 0.0f}};
  n.hidden.weights.assign(2 * n.hidden.inputs, 0.0f);
  // Picks the last column of each row: inputs 15, 31, 47 and so on up to 255. Any other flattening
  // order would pick up zeros from the inner columns and miss the sum of 16.
  for (int y = 0; y < kPooled; ++y) n.hidden.weights[y * kPooled + kPooled - 1] = 1;
  // Weights are stored one output after another, so adding hidden.inputs moves to the second
  // output's row.
  n.hidden.weights[n.hidden.inputs + kPooled * kPooled] = 1;
  n.output = {2, ClassCount, std::vector<float>(2 * ClassCount, 0.0f), std::vector<float>(ClassCount, 0.0f)};
  // Each class has a row of two weights, one for each hidden output. The classes from 3 on keep
  // rows of zeros and so a logit of 0.
  n.output.weights[0 * 2 + 0] = 1;
  n.output.weights[1 * 2 + 1] = 1;
  n.output.weights[2 * 2 + 0] = -1;
  return v;
}

// RightEdgeValues with an output for none of the classes, whose logit is
// `none_weight` times the hidden layer's sum (16 for an image that is all ink).
SecondValues WithNone(float none_weight) {
  SecondValues v = RightEdgeValues();
  SecondLayer& out = v.network->output;
  out.outputs = ClassCount + 1;
  // Because the weights are stored by output, a row appended at the end adds an output without
  // moving those of the classes. The weights, the biases and the output count have to grow
  // together, or the layer is refused.
  out.weights.insert(out.weights.end(), {none_weight, 0.0f});
  out.biases.push_back(0.0f);
  return v;
}

// Distances are the logits negated, so the likeliest class has the smallest one. The sums are
// small whole numbers or binary fractions, which is why exact equality is asked for.
TEST(SecondNetwork, ComputesTheLayersAsLaidOut) {
  const SecondRecognizer recognizer(RightEdgeValues());
  EXPECT_EQ(recognizer.dim(), 0);
  SecondImage image;
  image.gray.fill(SecondGrayLevels);
  // Four different values show which size input reaches class 1: only the first gives 0.75.
  image.size = {0.75f, 0.5f, 0.25f, 1.0f};
  const auto distances = SecondNetworkDistances(recognizer, image);
  EXPECT_EQ(distances[0], -16.0f);
  EXPECT_EQ(distances[1], -0.75f);
  EXPECT_EQ(distances[2], 16.0f);
  for (int c = 3; c < ClassCount; ++c) EXPECT_EQ(distances[c], 0.0f) << c;

  // The same picture by way of a bitmap, which also covers turning the bitmap into the gray image
  // and its size inputs.
  test::TestBitmap full;
  full.Fill(0, 0, BitmapSide - 1, BitmapSide - 1);
  const SecondRecognition r = RecognizeSecond(recognizer, full);
  EXPECT_EQ(r.classes[0], 0);
  EXPECT_EQ(r.classes[1], 1) << "the whole bitmap's width over 128 is 1";
  EXPECT_EQ(r.distances[1], -1.0f);
  // The logits 16, 1, thirty zeros and -16 become 8, 0.5, 0 and -8 at temperature 2. Dividing the
  // softmax through by exp(8) leaves 1 + exp(-7.5) + 30 exp(-8) + exp(-16) below the line.
  EXPECT_NEAR(r.probabilities[0], 1 / (1 + std::exp(-7.5) + 30 * std::exp(-8.0) + std::exp(-16.0)), 1e-6);
  // A recognizer that holds a network has no use for the feature vector, and asking it for
  // distances from one is an error rather than an empty answer.
  EXPECT_THROW(SecondDistances(recognizer, ExtractSecondFeatures(full)), SecondError);
}

// The none output shares the softmax without being ranked; the class
// probabilities are not renormalised over the classes.
TEST(SecondNetwork, GivesTheNoneProbabilityBesideTheClasses) {
  test::TestBitmap full;
  full.Fill(0, 0, BitmapSide - 1, BitmapSide - 1);
  // Logits at temperature 2: class 0 16, class 1 1, class 2 -16, the rest 0.
  const double classes = std::exp(8.0) + std::exp(0.5) + 30 + std::exp(-8.0);
  // The none logit is the weight times 16. A weight of 1 ties with class 0, and each gets about
  // 0.497; a weight of 10 takes nearly the whole probability, yet class 0 must still be ranked
  // first.
  const struct {
    float none_weight;
    double none_logit;
  } cases[] = {{1.0f, 16}, {0.5f, 8}, {-1.0f, -16}, {10.0f, 160}};
  for (const auto& c : cases) {
    const SecondRecognizer recognizer(WithNone(c.none_weight));
    const SecondRecognition r = RecognizeSecond(recognizer, full);
    const double none = std::exp(c.none_logit / 2);
    EXPECT_NEAR(r.none_probability, none / (classes + none), 1e-6) << c.none_weight;
    EXPECT_NEAR(r.probabilities[0], std::exp(8.0) / (classes + none), 1e-6) << c.none_weight;
    EXPECT_EQ(r.classes[0], 0) << "none is not ranked among the classes";
    EXPECT_EQ(r.classes[1], 1);
    const auto distances = SecondNetworkDistances(recognizer, ExtractSecondImage(full));
    EXPECT_EQ(distances[0], -16.0f) << "the classes' distances leave none out";
  }
  EXPECT_EQ(RecognizeSecond(SecondRecognizer(RightEdgeValues()), full).none_probability, 0.0f)
      << "a network without a none output";
}

// tests/fixtures/second-network-logits.txt: a few images and the logits
// the training script's network gave them, for the shipped data.
TEST(SecondNetwork, TheShippedDataGivesTheTrainingScriptsLogits) {
  // The test needs files from the source tree, so it is skipped rather than failed where the
  // variable is not set.
  const char* source = std::getenv("ZURARU_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
  const std::filesystem::path root(source);
  const SecondValues values = LoadSecond(root / "models" / "nondigit.second");
  if (!values.network) GTEST_SKIP() << "the shipped data is not a network";
  // The float network as the script trained it, and the integer one the
  // shipped data runs, whose levels move each logit by a little.
  SecondValues floats = values;
  // Without the integer layers the recognizer falls back on the float ones, which the data holds
  // as well. The rest of the values is the same in both forms.
  floats.network->integer_convolutions.clear();
  const struct {
    const char* name;
    SecondRecognizer recognizer;
    // The tolerance grows with the logit: at 9 it is 0.001 for the floats and 5 for the integers.
    // That is loose for the integer form, so the comparison of the best output below carries much
    // of its weight.
    float tolerance;
  } forms[] = {{"in floats", SecondRecognizer(floats), 1e-4f}, {"as shipped", SecondRecognizer(values), 0.5f}};
  std::ifstream fixture(root / "tests" / "fixtures" / "second-network-logits.txt");
  ASSERT_TRUE(fixture) << "the fixture is missing";
  int lines = 0;
  // A line holds the true class, the gray levels, the size inputs and then the logits, all
  // separated by blanks.
  for (std::string line; std::getline(fixture, line); ++lines) {
    std::istringstream in(line);
    int truth = 0;
    in >> truth;
    SecondImage image;
    for (auto& g : image.gray) {
      // Read through an int because extracting into a uint8_t takes a single character: the text
      // 16 would give the code of '1'.
      int level = 0;
      in >> level;
      g = static_cast<std::uint8_t>(level);
    }
    for (float& s : image.size) in >> s;
    std::vector<float> logits;
    // Takes whatever is left on the line, so a line with too few or too many numbers shows up as a
    // wrong count of logits.
    for (float z = 0; in >> z;) logits.push_back(z);
    const int outputs = values.network->output.outputs;
    ASSERT_EQ(logits.size(), static_cast<std::size_t>(outputs))
        << "line " << lines + 1 << " does not hold a logit for each output";
    for (const auto& form : forms) {
      const auto library = second::Logits(*PreparedSecondOf(form.recognizer).network, image);
      int best = 0, expected_best = 0;
      for (int c = 0; c < outputs; ++c) {
        // The script's sums run in another order: a few units in the last place.
        EXPECT_NEAR(library[c], logits[c], form.tolerance * (1 + std::fabs(logits[c])))
            << form.name << ", line " << lines + 1 << ", output " << c;
        // Both searches keep the first output on a tie and run over none as well, if the network
        // has it.
        if (library[c] > library[best]) best = c;
        if (logits[c] > logits[expected_best]) expected_best = c;
      }
      EXPECT_EQ(best, expected_best) << form.name << ", line " << lines + 1 << " of class " << truth;
    }
  }
  // Without this an empty fixture would pass, having compared nothing.
  EXPECT_GE(lines, 4);
}

TEST(SecondNetworkFile, KeepsEveryValueAndTheSameBytes) {
  SecondValues values = RightEdgeValues();
  // 0.1 has no exact binary form, so a file that rounded through text or another width would show
  // here.
  values.network->convolutions[0].weights[4] = 0.1f;
  values.network->output.biases[7] = -3.25f;
  const auto bytes = EncodeSecond(values);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "ZSD2");
  const SecondValues read = DecodeSecond(bytes);
  ASSERT_TRUE(read.network);
  EXPECT_EQ(read.made_for, values.made_for);
  EXPECT_EQ(read.temperature, values.temperature);
  EXPECT_EQ(read.network->convolutions[0].weights, values.network->convolutions[0].weights);
  EXPECT_EQ(read.network->hidden.weights, values.network->hidden.weights);
  EXPECT_EQ(read.network->output.biases, values.network->output.biases);
  // Encoding what was read must give the same bytes, digest included, so nothing is lost or
  // reordered on the way.
  EXPECT_EQ(EncodeSecond(read), bytes);

  const SecondValues with_none = WithNone(0.5f);
  const auto none_bytes = EncodeSecond(with_none);
  // Byte 44 is the lowest byte of the output count. Finding 34 there also fixes the byte order as
  // little-endian.
  EXPECT_EQ(std::to_integer<int>(none_bytes[4 + 32 + 8]), ClassCount + 1) << "the outputs, none among them";
  const SecondValues none_read = DecodeSecond(none_bytes);
  ASSERT_TRUE(none_read.network);
  EXPECT_EQ(none_read.network->output.outputs, ClassCount + 1);
  EXPECT_EQ(none_read.network->output.weights, with_none.network->output.weights);
  EXPECT_EQ(none_read.network->output.biases, with_none.network->output.biases);
  EXPECT_EQ(EncodeSecond(none_read), none_bytes);

  const auto dir = test::FreshTempDir("second_network_file");
  SaveSecond(values, dir / "m.second");
  try {
    // The fingerprint of all 3s is not that of the grid shape model, so loading has to stop even
    // though the file itself is sound.
    SecondRecognizer::Load(dir / "m.second", test::GridShapeModel());
    ADD_FAILURE() << "data of another model was taken";
  } catch (const SecondError& e) {
    EXPECT_NE(std::string(e.what()).find("made for another model"), std::string::npos) << e.what();
  }
}

// Replaces the last 32 bytes by the SHA-256 of what comes before them. The input must hold at
// least 32 bytes, or the new size would wrap round to a huge one. It works on its own copy, so the
// caller's bytes stay as they were.
std::vector<std::byte> Resealed(std::vector<std::byte> bytes) {
  bytes.resize(bytes.size() - 32);
  for (std::uint8_t b : Sha256(bytes)) bytes.push_back(std::byte{b});
  return bytes;
}

// A good file spoilt at its tail: the values of a rule written last
// (from `rule_at` to the 32 bytes of the digest), each variant resealed
// so that only what is checked after the digest can refuse it.
struct SpoiltTail {
  std::vector<std::byte> good;
  std::size_t rule_at;

  // The offset counts bytes from the start of the rule, not floats: 4 is its second value.
  std::vector<std::byte> WithFloat(std::size_t at, float value) const {
    auto bytes = good;
    std::memcpy(bytes.data() + rule_at + at, &value, sizeof value);
    return Resealed(bytes);
  }
  // Changes only the digit of the magic, so the length and the contents no longer suit the version
  // that is named.
  std::vector<std::byte> Renamed(char version) const {
    auto bytes = good;
    bytes[3] = std::byte{static_cast<std::uint8_t>(version)};
    return Resealed(bytes);
  }
  std::vector<std::byte> WithoutRule() const {
    std::vector<std::byte> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(rule_at));
    // Resealed drops the last 32 bytes, so room for a digest is added first. Without it the end of
    // the output layer would be cut off too.
    bytes.resize(bytes.size() + 32);
    return Resealed(bytes);
  }
  // Left with its old digest on purpose: this variant has to fail the damage check itself.
  std::vector<std::byte> Flipped(std::size_t at, std::byte bit) const {
    auto bytes = good;
    bytes[rule_at + at] ^= bit;
    return bytes;
  }
  // Counts from the very end, digest included: cutting 40 bytes takes the 32 of the digest and 8
  // of the rule.
  std::vector<std::byte> Cut(std::size_t bytes) const {
    return {good.begin(), good.end() - static_cast<std::ptrdiff_t>(bytes)};
  }
};

// The reason is a piece of the expected message, not the whole of it.
struct RefusedFile {
  const char* name;
  std::vector<std::byte> bytes;
  const char* reason;
};

// Each file is refused with a SecondError naming it and giving the reason.
void ExpectEachRefused(const std::vector<RefusedFile>& cases) {
  for (const auto& c : cases) {
    try {
      DecodeSecond(c.bytes, "test data");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const SecondError& e) {
      EXPECT_NE(std::string(e.what()).find("test data"), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(SecondNetworkFile, RefusesCutDamagedForeignAndUnusableData) {
  const auto good = EncodeSecond(RightEdgeValues());
  // Overwrites one byte of a fresh copy and keeps the old digest, so a case that should get past
  // the digest wraps the result in Resealed.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = std::byte{value};
    return bytes;
  };
  // The sizes begin at byte 36. From there the image is at +0, the outputs at +8, the convolutions
  // at +12, their outputs at +16 and, with one convolution, the hidden outputs at +20.
  constexpr std::size_t kSizesAt = 4 + 32;
  // With two convolutions claimed, each later size is read one place too early: the hidden layer's
  // 2 becomes the second convolution's outputs, and the temperature's bits, 0x40000000, become
  // 1073741824 hidden outputs. The magic is changed without resealing, so its own message shows
  // that it is checked before the digest.
  ExpectEachRefused({
      {"cut short", {good.begin(), good.end() - 7}, "cut short"},
      {"cut to its magic", {good.begin(), good.begin() + 4}, "cut short"},
      {"a flipped bit in a weight", with(good.size() - 300, std::to_integer<std::uint8_t>(good[good.size() - 300]) ^ 8),
       "damaged"},
      {"another magic", with(3, '9'), "does not start with ZSD1 to ZSD7"},
      {"another image", Resealed(with(kSizesAt, 16)), "another image"},
      {"another number of classes", Resealed(with(kSizesAt + 8, 32)), "number of classes"},
      {"an output past none", Resealed(with(kSizesAt + 8, ClassCount + 2)), "35 outputs, not 33 classes"},
      {"no convolution", Resealed(with(kSizesAt + 12, 0)), "0 convolutions"},
      {"two convolutions", Resealed(with(kSizesAt + 12, 2)), "a layer of 1073741824 outputs"},  // the temperature, 2
      {"a wider convolution", Resealed(with(kSizesAt + 16, 2)), "does not match its layers"},
      {"no hidden outputs", Resealed(with(kSizesAt + 20, 0)), "0 outputs"},
  });

  SecondValues values = RightEdgeValues();
  values.network->hidden.inputs += 1;
  EXPECT_THROW(EncodeSecond(values), SecondError) << "layers that do not fit are not written";
  // The braces matter: with parentheses the statement would declare a variable called values
  // instead of building a recognizer from it.
  EXPECT_THROW(SecondRecognizer{values}, SecondError);
  values = RightEdgeValues();
  values.network->output.weights[5] = std::nanf("");
  EXPECT_THROW(SecondRecognizer{values}, SecondError);
  values = RightEdgeValues();
  values.network->convolutions.push_back(values.network->convolutions[0]);
  values.network->convolutions[1].inputs = 2;
  EXPECT_THROW(SecondRecognizer{values}, SecondError) << "a convolution that takes channels it is not given";
  // 32 and 35 lie just outside the two counts that are accepted, 33 classes with or without none.
  for (const int outputs : {ClassCount - 1, ClassCount + 2}) {
    values = RightEdgeValues();
    SecondLayer& out = values.network->output;
    out.outputs = outputs;
    // The weights and biases are resized to suit, so the number of outputs is the only thing left
    // to refuse.
    out.weights.resize(2 * outputs, 0.0f);
    out.biases.resize(outputs, 0.0f);
    const std::string reason = "its output layer has " + std::to_string(outputs) + " outputs";
    // The constructor and the encoder must give the same reason. The lambdas have different types,
    // so std::function is needed to put them in one list.
    for (const auto& attempt : {std::function<void()>([&] {
                                  SecondRecognizer{values, "test data"};
                                }),
                                std::function<void()>([&] { EncodeSecond(values); })}) {
      try {
        attempt();
        ADD_FAILURE() << "an output layer of " << outputs << " outputs was taken";
      } catch (const SecondError& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      }
    }
  }
  values = RightEdgeValues();
  values.temperature = 0;
  EXPECT_THROW(SecondRecognizer{values}, SecondError);
}

// RightEdgeValues on an image all ink: the convolution's largest value is
// 1 (its last column), so its levels are steps of 1/127; its one weight is
// -127 steps of 1/127, its bias 1 over (1/16 x 1/127), and a sum becomes a
// level at (1/16 x 1/127) / (1/127).
SecondValues QuantizedRightEdgeValues() {
  SecondValues v = RightEdgeValues();
  SecondImage full;
  full.gray.fill(SecondGrayLevels);
  // No image can push the convolution past 1, as it is 1 minus a value from 0 to 1, so the second
  // image leaves the peak where the first put it.
  const SecondImage images[] = {full, SecondImage{}};
  v.network = QuantizeSecondNetwork(*v.network, images);
  return v;
}

TEST(SecondNetwork, QuantizesEachLayerInStepsOfItsPeakAndItsWeights) {
  const SecondValues v = QuantizedRightEdgeValues();
  ASSERT_EQ(v.network->integer_convolutions.size(), 1u);
  const SecondIntegerLayer& q = v.network->integer_convolutions[0];
  std::vector<std::int8_t> weights(9, 0);
  weights[1 * 3 + 2] = -127;
  EXPECT_EQ(q.weights, weights);
  // 1 over (1/16 x 1/127) is 2032. An inked neighbour adds 16 x -127 = -2032 and the sum is 0; in
  // the last column nothing is added, and 2032 x 1/16 gives level 127.
  EXPECT_EQ(q.biases, std::vector<std::int32_t>{16 * 127});
  EXPECT_EQ(q.scales, std::vector<float>{1.0f / 16});
  EXPECT_EQ(v.network->level_scale, 1.0f / 127);
  // The last column's level is 127, which the hidden layer takes as 1.
  SecondImage image;
  image.gray.fill(SecondGrayLevels);
  image.size = {0.75f, 0.5f, 0.25f, 1.0f};
  const auto distances = SecondNetworkDistances(SecondRecognizer(v), image);
  // 127 times the float nearest to 1/127 need not be exactly 1, hence a tolerance. The size input
  // goes past the convolutions unquantized, so class 1 is still exact.
  EXPECT_NEAR(distances[0], -16.0f, 1e-4f);
  EXPECT_EQ(distances[1], -0.75f);

  // A usable image, so that in the loop only the quantile can be at fault: 0 or below, above 1, or
  // not a number.
  const SecondImage none[1] = {};
  EXPECT_THROW(QuantizeSecondNetwork(*v.network, std::span<const SecondImage>()), SecondError) << "no images";
  for (const double quantile : {0.0, -1.0, 1.5, std::nan("")})
    EXPECT_THROW(QuantizeSecondNetwork(*v.network, none, quantile), SecondError) << quantile;
  SecondNetwork unusable = *RightEdgeValues().network;
  unusable.hidden.inputs += 1;
  EXPECT_THROW(QuantizeSecondNetwork(unusable, none), SecondError) << "a network whose layers do not fit";
}

// Quantizing what was quantized starts again from the float network.
TEST(SecondNetwork, QuantizesAgainFromTheFloatNetwork) {
  SecondValues v = QuantizedRightEdgeValues();
  // The float network would give 0 here, so a 100 that survived would show that the old integer
  // weights had been reused.
  v.network->integer_convolutions[0].weights[0] = 100;
  SecondImage full;
  full.gray.fill(SecondGrayLevels);
  const SecondImage images[] = {full, SecondImage{}};
  const SecondNetwork again = QuantizeSecondNetwork(*v.network, images);
  EXPECT_EQ(again.integer_convolutions[0].weights, QuantizedRightEdgeValues().network->integer_convolutions[0].weights);
}

TEST(SecondNetworkFile, KeepsTheIntegerConvolutions) {
  const SecondValues values = QuantizedRightEdgeValues();
  const auto bytes = EncodeSecond(values);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "ZSD3");
  const SecondValues read = DecodeSecond(bytes);
  ASSERT_TRUE(read.network);
  ASSERT_EQ(read.network->integer_convolutions.size(), 1u);
  const SecondIntegerLayer &was = values.network->integer_convolutions[0], &is = read.network->integer_convolutions[0];
  EXPECT_EQ(is.weights, was.weights);
  EXPECT_EQ(is.biases, was.biases);
  EXPECT_EQ(is.scales, was.scales);
  EXPECT_EQ(read.network->level_scale, values.network->level_scale);
  EXPECT_EQ(read.network->convolutions[0].weights, values.network->convolutions[0].weights) << "the floats kept too";
  EXPECT_EQ(EncodeSecond(read), bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EncodeSecond(RightEdgeValues()).data()), 4), "ZSD2")
      << "a float network alone is written as before";
}

TEST(SecondNetworkFile, RefusesIntegerConvolutionsThatCannotBeUsed) {
  const auto good = EncodeSecond(QuantizedRightEdgeValues());
  const auto float_only = EncodeSecond(RightEdgeValues());
  auto integer_magic = float_only;
  // Names the integer version on a file that ends after the float layers, so the length cannot
  // fit.
  integer_magic[3] = std::byte{'3'};
  auto cut = good;
  // Takes out the four bytes just before the digest; the result is resealed below so that the
  // length is what gets refused.
  cut.erase(cut.end() - 32 - 4, cut.end() - 32);  // the level scale
  ExpectEachRefused({
      {"cut short", {good.begin(), good.end() - 3}, "cut short"},
      {"a float network called integer", Resealed(integer_magic), "does not match its layers"},
      {"without its level scale", Resealed(cut), "does not match its layers"},
  });

  // Each entry spoils one thing in a network that is otherwise usable. The bias is left 100 short
  // of the 32-bit limit, while the layer's one weight can move a sum by 127 x 16 = 2032.
  const struct {
    const char* name;
    std::function<void(SecondNetwork&)> spoil;
    const char* reason;
  } unusable[] = {
      {"a scale that is not a number", [](SecondNetwork& n) { n.integer_convolutions[0].scales[0] = std::nanf(""); },
       "scale that is not a finite number"},
      {"a scale below 0", [](SecondNetwork& n) { n.integer_convolutions[0].scales[0] = -1; },
       "scale that is not a finite number"},
      {"no level scale", [](SecondNetwork& n) { n.level_scale = 0; }, "level scale"},
      {"a weight too few", [](SecondNetwork& n) { n.integer_convolutions[0].weights.pop_back(); },
       "sizes do not agree"},
      {"two for one convolution", [](SecondNetwork& n) { n.integer_convolutions.push_back(n.integer_convolutions[0]); },
       "2 integer convolutions for 1"},
      {"a bias past 32 bits of sums",
       [](SecondNetwork& n) { n.integer_convolutions[0].biases[0] = std::numeric_limits<std::int32_t>::max() - 100; },
       "could pass 32 bits"},
  };
  for (const auto& c : unusable) {
    SecondValues values = QuantizedRightEdgeValues();
    c.spoil(*values.network);
    try {
      SecondRecognizer recognizer(values, "test data");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const SecondError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    // The encoder applies the same conditions, so a file that no recognizer could take is never
    // written from these values.
    EXPECT_THROW(EncodeSecond(values), SecondError) << c.name << " was written";
  }
}

// RightEdgeValues with none's output and the second stage's rejection rule.
SecondValues Judging() {
  SecondValues v = WithNone(1.0f);
  // Three linear weights, six for the products and a bias make ten floats, or 40 bytes in the
  // file. The values all differ and are exact in binary, so a swapped pair or a rounding would
  // show.
  v.rejection = SecondRejection{{0.5f, 1.25f, -0.75f}, {0.25f, -0.5f, 0.125f, 1.5f, -2.0f, 0.375f}, 2.0f};
  return v;
}

void ExpectSameRejection(const std::optional<SecondRejection>& got, const SecondRejection& want) {
  // Stops this helper before an empty optional is read; the calling test goes on.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->linear, want.linear);
  EXPECT_EQ(got->products, want.products);
  EXPECT_EQ(got->bias, want.bias);
}

// The rule rides last, after the output layer, in versions of the format
// of its own; data without it is written and read as before.
TEST(SecondNetworkFile, KeepsTheRejectionRuleInItsOwnVersion) {
  const SecondValues judging = Judging();
  const auto bytes = EncodeSecond(judging);
  EXPECT_EQ(std::memcmp(bytes.data(), "ZSD4", 4), 0);
  const SecondValues read = DecodeSecond(bytes);
  ExpectSameRejection(read.rejection, *judging.rejection);
  EXPECT_EQ(EncodeSecond(read), bytes);

  SecondValues plain = judging;
  plain.rejection.reset();
  const auto old = EncodeSecond(plain);
  EXPECT_EQ(std::memcmp(old.data(), "ZSD2", 4), 0);
  EXPECT_EQ(old.size() + 10 * sizeof(float), bytes.size());
  EXPECT_FALSE(DecodeSecond(old).rejection.has_value());
  // The old digest is left out because it covers other bytes. The only difference let through is a
  // '2' against a '4', which the version digit needs.
  EXPECT_TRUE(std::equal(old.begin(), old.end() - 32, bytes.begin() + 0, [](std::byte a, std::byte b) {
    return a == b || (a == std::byte{'2'} && b == std::byte{'4'});
  })) << "ZSD4 is ZSD2 with the rule after it";
}

TEST(SecondNetworkFile, RefusesABadRejectionRule) {
  const auto good = EncodeSecond(Judging());
  // The rule is the last 40 bytes before the digest.
  const SpoiltTail file{good, good.size() - 32 - 10 * sizeof(float)};
  // Offset 4 is the second linear weight, 20 the third product weight and 36 the bias, so each
  // part of the rule is checked for values that are not finite.
  ExpectEachRefused({
      {"cut in the rule", file.Cut(40), "cut short"},
      {"a flipped bit in the rule", file.Flipped(1, std::byte{0x20}), "damaged"},
      {"the rule left out", file.WithoutRule(), "does not match its layers"},
      {"a rule in the older version", file.Renamed('2'), "does not match its layers"},
      {"a weight that is not a number", file.WithFloat(4, std::nanf("")), "rejection weight is not finite"},
      {"an infinite product weight", file.WithFloat(20, INFINITY), "rejection weight is not finite"},
      {"an infinite bias", file.WithFloat(36, -INFINITY), "rejection weight is not finite"},
  });

  SecondValues values = Judging();
  values.rejection->products[4] = -INFINITY;
  EXPECT_THROW(EncodeSecond(values), SecondError) << "a rule that is not finite is not written";
  EXPECT_THROW(SecondRecognizer{values}, SecondError);
  SecondValues quadratic;
  quadratic.made_for = ModelFingerprint{};
  quadratic.rejection = SecondRejection{};
  EXPECT_THROW(EncodeSecond(quadratic), SecondError) << "a rule without the network whose none it reads";
}

// Judging() with the second stage's bar rule.
SecondValues WithBars() {
  SecondValues v = Judging();
  // Weights for the width's logarithm, the network's log-odds and the height, then the bias and
  // the none limit: five floats, 20 bytes.
  v.bars = SecondBars{{8.5f, 0.5f, 0.75f}, 2.5f, 0.8f};
  return v;
}

// The bar rule rides after the rejection rule, in versions of its own for
// float and integer convolutions; data without it is written and read as
// before (ZSD4, ZSD5).
TEST(SecondNetworkFile, KeepsTheBarRuleInItsOwnVersion) {
  SecondValues quantized = WithBars();
  SecondImage full;
  full.gray.fill(SecondGrayLevels);
  const SecondImage images[] = {full, SecondImage{}};
  // Only the network is replaced, so both rules carry over to the integer form.
  quantized.network = QuantizeSecondNetwork(*quantized.network, images);
  // The digit is 2 for float and 3 for integer convolutions, plus 2 with the rejection rule and 2
  // more with the bar rule: 2 + 2 + 2 = 6 and 3 + 2 + 2 = 7.
  const struct {
    const char* name;
    SecondValues values;
    const char *with, *without;
  } cases[] = {{"float", WithBars(), "ZSD6", "ZSD4"}, {"integer", quantized, "ZSD7", "ZSD5"}};
  for (const auto& c : cases) {
    const auto bytes = EncodeSecond(c.values);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), c.with) << c.name;
    const SecondValues read = DecodeSecond(bytes);
    ASSERT_TRUE(read.bars) << c.name;
    EXPECT_EQ(read.bars->weights, c.values.bars->weights);
    EXPECT_EQ(read.bars->bias, c.values.bars->bias);
    EXPECT_EQ(read.bars->none_limit, c.values.bars->none_limit);
    ExpectSameRejection(read.rejection, *c.values.rejection);
    EXPECT_EQ(read.network->integer_convolutions.size(), c.values.network->integer_convolutions.size());
    EXPECT_EQ(EncodeSecond(read), bytes) << c.name;

    SecondValues older = c.values;
    older.bars.reset();
    const auto old = EncodeSecond(older);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(old.data()), 4), c.without) << c.name;
    EXPECT_EQ(old.size() + 5 * sizeof(float), bytes.size());
    const SecondValues old_read = DecodeSecond(old);
    EXPECT_FALSE(old_read.bars) << c.name;
    ExpectSameRejection(old_read.rejection, *c.values.rejection);
  }
}

TEST(SecondNetworkFile, RefusesABadBarRule) {
  const auto good = EncodeSecond(WithBars());
  // Here the tail is the bar rule alone; the rejection rule lies before it and stays whole in the
  // variants.
  const SpoiltTail file{good, good.size() - 32 - 5 * sizeof(float)};
  // Offset 0 is the width's weight, which must be above 0, and 16 is the none limit, which must
  // lie in 0 to 1. Cutting 36 bytes takes the digest and the last float.
  ExpectEachRefused({
      {"cut in the bar rule", file.Cut(36), "cut short"},
      {"a flipped bit in the bar rule", file.Flipped(2, std::byte{0x10}), "damaged"},
      {"the bar rule left out", file.WithoutRule(), "does not match its layers"},
      {"a bar rule in the version without", file.Renamed('4'), "does not match its layers"},
      {"a version past the last", file.Renamed('8'), "does not start with ZSD1 to ZSD7"},
      {"a weight that is not a number", file.WithFloat(4, std::nanf("")), "bar rule value is not finite"},
      {"an infinite none limit", file.WithFloat(16, INFINITY), "bar rule value is not finite"},
      {"shorter bars more likely 一", file.WithFloat(0, -1.0f), "does not call longer bars more likely 一"},
      {"a length that does not count", file.WithFloat(0, 0.0f), "does not call longer bars more likely 一"},
      {"a none limit above 1", file.WithFloat(16, 1.5f), "none limit is outside 0 to 1"},
      {"a none limit below 0", file.WithFloat(16, -0.25f), "none limit is outside 0 to 1"},
  });

  for (const auto& spoil : {std::function<void(SecondBars&)>([](SecondBars& b) { b.weights[1] = NAN; }),
                            std::function<void(SecondBars&)>([](SecondBars& b) { b.weights[0] = -2; }),
                            std::function<void(SecondBars&)>([](SecondBars& b) { b.none_limit = 2; })}) {
    SecondValues values = WithBars();
    spoil(*values.bars);
    EXPECT_THROW(EncodeSecond(values), SecondError) << "a bar rule that cannot be used is not written";
    EXPECT_THROW(SecondRecognizer{values}, SecondError);
  }
  // The other direction is allowed: a rejection rule may stand without a bar rule.
  SecondValues unjudged = WithBars();
  unjudged.rejection.reset();
  EXPECT_THROW(EncodeSecond(unjudged), SecondError) << "a bar rule without the rejection rule it gates";
  EXPECT_THROW(SecondRecognizer{unjudged}, SecondError);
}

// The bar rule's logistic of the width's logarithm, the network's log-odds
// (limited) and the height, against the C library's functions.
TEST(SecondBarRule, IsALogisticOfTheWidthsLogTheNetworksLogOddsAndTheHeight) {
  const SecondBars rule = *WithBars().bars;
  const struct {
    double width, odds, height;
  } cases[] = {{0.4, -3, 0.1}, {0.95, 2, 0.08}, {1.2, 40, 0.2}, {0.3, -100, 0.05}, {0, 0, 0.1}, {1e-9, 0, 0.1}};
  for (const auto& c : cases) {
    // For width 0.4, log-odds -3 and height 0.1 this is 2.5 - 7.79 - 1.5 + 0.075, about -6.71, a
    // probability near 0.0012. The floor on the width keeps the logarithm finite at width 0.
    const double s = 2.5 + 8.5 * std::log(std::max(c.width, SecondShortestBar)) +
                     0.5 * std::clamp(c.odds, -SecondLogOddsLimit, SecondLogOddsLimit) + 0.75 * c.height;
    const double want = 1 / (1 + std::exp(-s));
    EXPECT_NEAR(second::ProbabilityOfOne(rule, c.width, c.odds, c.height), want, 1e-12) << c.width << " " << c.odds;
  }
  double last = 0;
  // A longer bar must be strictly more likely. The widths stop below 3, where the probability is
  // still far enough from 1 for each step to show.
  for (double width = 0.05; width < 3; width *= 1.25) {
    const double one = second::ProbabilityOfOne(rule, width, 0, 0.1);
    EXPECT_GT(one, last) << width;
    last = one;
  }
}

// The rule's logistic of the inputs and their products, with log-odds
// limited as documented; the library's own logarithm against the C
// library's.
TEST(SecondRejectionRule, ScoresTheLogOddsOfTheThreeInputsAndTheirProducts) {
  // The error allowed is relative for large logarithms, but never below 1e-15, since at x = 1 the
  // logarithm is 0 and a relative bound would allow none.
  for (const double x : {1e-300, 1e-7, 0.01, 0.5, 0.7071, 0.9999, 1.0, 2.0, 3.5, 1e10})
    EXPECT_NEAR(second::PortableLog(x), std::log(x), 1e-15 * std::max(1.0, std::fabs(std::log(x)))) << x;
  const SecondRejection rule = *Judging().rejection;
  const struct { double exact, none, best; } cases[] = {{-3, 0.1, 0.8}, {40, 0.5, 0.5}, {0, 0, 1}, {-100, 1, 0.999999}};
  for (const auto& c : cases) {
    // A probability of 0 or 1 goes straight to the limit, which avoids the logarithm of 0 and a
    // division by 0.
    const auto odds = [](double p) {
      return p <= 0 ? -SecondLogOddsLimit : p >= 1 ? SecondLogOddsLimit : std::log(p / (1 - p));
    };
    // The first input is already a log-odds and is only limited; the other two are probabilities
    // and are converted.
    const double e = std::clamp(c.exact, -SecondLogOddsLimit, SecondLogOddsLimit), n = odds(c.none), b = odds(c.best);
    // The products are divided by 10 before they are added. For -3, 0.1 and 0.8 the inputs are -3,
    // -2.197 and 1.386; the linear part is -5.29, the products 12.49 / 10 = 1.25, and with the
    // bias of 2 the score is about -2.04.
    const double want = 0.5 * e + 1.25 * n - 0.75 * b +
                        (0.25 * e * e - 0.5 * e * n + 0.125 * e * b + 1.5 * n * n - 2.0 * n * b + 0.375 * b * b) / 10 +
                        2;
    EXPECT_NEAR(second::RejectionScoreOf(rule, c.exact, c.none, c.best), want, 1e-9 * std::max(1.0, std::fabs(want)))
        << c.exact << " " << c.none;
  }
}

}  // namespace
}  // namespace zuraru
