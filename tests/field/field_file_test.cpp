// The field data file beside a model: what it keeps, what it refuses, and a
// model folder without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "field_lines.hpp"
#include "support/sha256.hpp"
#include "test_support.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

// Ties the values to the model through made_for, which the encoder demands and FieldValuesBeside
// compares with the model it is given. A few shapes and costs are set by hand, so a test can
// follow particular numbers through a file.
FieldValues FittedValues(const Model& model) {
  FieldValues values;
  values.made_for = model.Fingerprint();
  values.shapes[3].width_low = 0.71f;
  values.shapes[32].middle_high = 0.66f;
  values.costs.long_bar = 0.6f;
  values.costs.swallowed_dots = 0.25f;
  return values;
}

// Replaces the last 32 bytes with the SHA-256 of everything before them, so a deliberately changed
// body passes the checksum and the decoder reaches the check under test. The input must hold at
// least 32 bytes, or the subtraction wraps around.
std::vector<std::byte> Resealed(std::vector<std::byte> bytes) {
  bytes.resize(bytes.size() - 32);
  for (std::uint8_t b : Sha256(bytes)) bytes.push_back(std::byte{b});
  return bytes;
}

// Overwrites four bytes at the offset, lowest byte first whatever the host's byte order, then
// renews the checksum. For example -1.0f has the bits 0xBF800000 and is written as 00 00 80 BF.
std::vector<std::byte> WithFloat(std::vector<std::byte> bytes, std::size_t at, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::byte{static_cast<std::uint8_t>(bits >> (8 * i))};
  return Resealed(bytes);
}

// Only FieldError is turned into text; an exception of another type passes through and fails the
// test. The fallback text contains none of the fragments the tests search for, so a call that
// throws nothing fails as well.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FieldError& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Adds up the warnings of the reading itself and those of its lines, as either place may carry
// this one. A repeated warning fails the expectation here, whatever the caller does with the
// result.
bool HasDefaultWarning(const FieldReading& reading) {
  int count = 0;
  for (const FieldWarning& warning : reading.warnings) count += warning.kind == FieldWarningKind::DefaultValues;
  for (const FieldLine& line : reading.lines)
    for (const FieldWarning& warning : line.warnings) count += warning.kind == FieldWarningKind::DefaultValues;
  EXPECT_LE(count, 1) << "said once a reading";
  return count == 1;
}

TEST(FieldFile, KeepsEveryValueAndWritesTheSameBytesAgain) {
  const FieldValues values = FittedValues(test::ShippedModel());
  const auto bytes = EncodeFieldValues(values);
  const FieldValues read = DecodeFieldValues(bytes);
  EXPECT_EQ(read, values);
  EXPECT_EQ(EncodeFieldValues(read), bytes);
  EXPECT_EQ(FieldPathOf("models/nondigit.lib"), std::filesystem::path("models/nondigit.field"));
}

TEST(FieldFile, RefusesWhatIsNotItsDataNamingIt) {
  const auto good = EncodeFieldValues(FittedValues(test::ShippedModel()));
  // Changes one byte of a copy and leaves the old checksum in place, so unless resealed a change
  // past the magic has to be reported as damage.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = std::byte{value};
    return bytes;
  };
  auto longer = good;
  // The extra zero goes in front of the 32 checksum bytes, so after resealing it counts as body
  // data left over behind the costs.
  longer.insert(longer.end() - 32, std::byte{0});
  // Offsets in the encoded file: 4 bytes of magic and 32 of fingerprint put the sizes at 36, and
  // their 12 bytes put the shapes at 48. Each class then takes 8 floats, 32 bytes, before the
  // costs begin.
  constexpr std::size_t kSizesAt = 4 + 32, kShapesAt = kSizesAt + 12;
  constexpr std::size_t kCostsAt = kShapesAt + ClassCount * 8 * 4;
  RejectionValues rejection;
  rejection.made_for = test::ShippedModel().Fingerprint();
  // Each reason is a fragment of the expected message, which shows that the intended check refused
  // the data and not an earlier one. The flipped bits use exclusive or, so the byte differs
  // whatever it held before.
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "ends early"},
      {"three bytes", {good.begin(), good.begin() + 3}, "ends early"},
      {"other magic", with(0, 'X'), "does not start with ZFD1"},
      {"rejection data", EncodeRejection(rejection), "does not start with ZFD1"},
      {"a flipped bit in a cost", with(kCostsAt + 2, std::to_integer<std::uint8_t>(good[kCostsAt + 2]) ^ 4), "damaged"},
      {"a flipped bit in the model it names", with(9, std::to_integer<std::uint8_t>(good[9]) ^ 1), "damaged"},
      {"cut short by a byte", {good.begin(), good.end() - 1}, "cut short"},
      {"cut short to its magic and model", {good.begin(), good.begin() + 50}, "cut short"},
      {"a byte more, resealed", Resealed(longer), "1 bytes after the end"},
      {"another number of classes", Resealed(with(kSizesAt, 34)), "number of classes"},
      {"another reader's shapes", Resealed(with(kSizesAt + 4, 9)), "another reader"},
      {"a range the wrong way round", WithFloat(good, kShapesAt, 5.0f), "is not a range"},
      {"a shape that is no number", WithFloat(good, kShapesAt + 4, std::nanf("")), "is not a range"},
      {"a cost below 0", WithFloat(good, kCostsAt, -1.0f), "a cost is not"},
      {"an endless cost", WithFloat(good, kCostsAt + 8, std::numeric_limits<float>::infinity()), "a cost is not"},
  };
  for (const auto& c : cases) {
    const std::string message = MessageOf([&] { DecodeFieldValues(c.bytes, "test data"); });
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("test data"), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_NO_THROW(DecodeFieldValues(Resealed(good))) << "resealing alone changes nothing";
}

TEST(FieldFile, WritesOnlyUsableValuesOfAModel) {
  FieldValues untied;
  EXPECT_NE(MessageOf([&] { EncodeFieldValues(untied); }).find("made_for"), std::string::npos);
  FieldValues reversed = FittedValues(test::ShippedModel());
  // Only the low end is raised, above its high end; made_for is set, so the complaint can only be
  // about the range.
  reversed.shapes[0].height_low = 2;
  EXPECT_NE(MessageOf([&] { EncodeFieldValues(reversed); }).find("is not a range"), std::string::npos);
}

TEST(FieldFile, BesideTheModelItIsLoadedAndChecked) {
  const auto dir = test::FreshTempDir("field_beside");
  const Model& model = test::ShippedModel();
  model.Save(dir / "m.lib");
  // A missing file gives a null pointer and no exception, unlike the unusable files below. This
  // has to run before the save that follows.
  EXPECT_EQ(FieldValuesBeside(dir / "m.lib", model), nullptr) << "none there";

  SaveFieldValues(FittedValues(model), dir / "m.field");
  const auto loaded = FieldValuesBeside(dir / "m.lib", model);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(*loaded, FittedValues(model));

  // A default-constructed model has another fingerprint than the one stored in made_for, so a file
  // that is intact in itself is still refused.
  const std::string other = MessageOf([&] { FieldValuesBeside(dir / "m.lib", Model()); });
  EXPECT_NE(other.find("fitted with another model"), std::string::npos) << other;
  EXPECT_NE(other.find("m.field"), std::string::npos) << other;
  EXPECT_NE(other.find("train-field"), std::string::npos) << other;

  auto bytes = EncodeFieldValues(FittedValues(model));
  bytes.resize(bytes.size() / 2);
  test::WriteFile(dir / "m.field", bytes);
  const std::string cut = MessageOf([&] { FieldValuesBeside(dir / "m.lib", model); });
  EXPECT_NE(cut.find("m.field' is damaged or cut short"), std::string::npos) << cut;
  // The file has to go first, since a directory cannot be created over it. A folder of that name
  // must raise an error and not pass for a missing file.
  std::filesystem::remove(dir / "m.field");
  std::filesystem::create_directory(dir / "m.field");
  const std::string folder = MessageOf([&] { FieldValuesBeside(dir / "m.lib", model); });
  EXPECT_NE(folder.find("field data file"), std::string::npos) << folder;
  std::filesystem::remove_all(dir);
}

TEST(FieldFile, AReadingWithoutFieldDataUsesTheBuiltInValuesAndSaysSoOnce) {
  const test::Gray gray = test::GrayOf(test::RenderLine(U"帐号"));
  const FieldResult without = ReadField(test::ShippedModel(), gray.view());
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(HasDefaultWarning(without.reading()));
  ASSERT_EQ(without.reading().lines.size(), 1u);
  EXPECT_EQ(without.reading().lines[0].text(), "帐号");

  // Default values passed explicitly leave made_for unset, which the encoder would refuse but the
  // reader accepts. The warning therefore depends on whether values were given, not on what they
  // hold.
  FieldOptions options;
  options.values = std::make_shared<const FieldValues>();
  const FieldResult with = ReadField(test::ShippedModel(), gray.view(), options);
  ASSERT_TRUE(with.ok());
  EXPECT_FALSE(HasDefaultWarning(with.reading()));
  EXPECT_EQ(with.reading().lines[0].text(), "帐号") << "the defaults given read as the built-in ones";
}

}  // namespace
}  // namespace zuraru
