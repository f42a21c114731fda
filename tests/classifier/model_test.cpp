/*
 * Checks that the binary model format, its class code tables and the model's sanity check keep
 * their agreed behaviour. Most format tests feed one generated byte buffer, in which a float's
 * value tells its position, through decoding, encoding, saving or loading. Decoded fields can
 * therefore be compared with values computed from byte offsets alone. The last test instead uses
 * the default model and a synthetic one, then edits single variances to find where the check
 * starts to refuse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "classifier/model_file.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// A model file whose every float slot holds its own slot number, so any
// misplaced block or stride shows up as a wrong value.
std::vector<std::byte> NumberedModelFile(std::size_t size = ModelFileBytes) {
  std::vector<std::byte> bytes(size);
  // A size that is not a multiple of 4 still gets its last, partial slot: for 495203 bytes, slot
  // 123800 writes three bytes and the inner bound drops the fourth. Slot numbers stay far below
  // 2^24, so a float holds them exactly.
  for (std::size_t slot = 0; slot * 4 < size; ++slot) {
    const float v = static_cast<float>(slot);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // Shifting out the lowest byte first makes the buffer little-endian on any host.
    for (std::size_t i = 0; i < 4 && slot * 4 + i < size; ++i)
      bytes[slot * 4 + i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFF);
  }
  return bytes;
}

float SlotAt(std::size_t byte_offset) { return static_cast<float>(byte_offset / 4); }

TEST(ModelFile, BlocksLieAtTheirOffsets) {
  // The offsets follow from the block sizes: 33 classes * 30 axes * 480 bytes = 475200, then 33
  // means * 480 = 15840, then 33 * 30 variances * 4 = 3960, then one 4-byte residual.
  EXPECT_EQ(ModelMeansOffset, 475200u);
  EXPECT_EQ(ModelVariancesOffset, 491040u);
  EXPECT_EQ(ModelResidualOffset, 495000u);
  EXPECT_EQ(ModelConfidenceOffset, 495004u);

  const Model model = Model::FromBytes(NumberedModelFile());
  const NonDigitModel& m = model.values();
  // First, inner and last indices expose a wrong stride as well as a wrong start. Class 32, axis
  // 29 ends at byte 989 * 480 + 476 = 475196, the last float before the means.
  for (int c : {0, 7, 32}) {
    for (int j : {0, 13, 29}) {
      EXPECT_EQ(m.ClassAxes[c][j][0], SlotAt((30 * c + j) * 480));
      EXPECT_EQ(m.ClassAxes[c][j][119], SlotAt((30 * c + j) * 480 + 476));
      EXPECT_EQ(m.AxisVariances[c][j], SlotAt(491040 + 4 * (30 * c + j)));
    }
    EXPECT_EQ(m.ClassMeans[c][0], SlotAt(475200 + 480 * c));
    EXPECT_EQ(m.ClassMeans[c][119], SlotAt(475200 + 480 * c + 476));
  }
  EXPECT_EQ(m.ResidualVariance, SlotAt(495000));
  EXPECT_EQ(m.ConfidenceTable[0], SlotAt(495004));
  EXPECT_EQ(m.ConfidenceTable[49], SlotAt(495200));
}

TEST(ModelFile, UnusedVarianceSlotsAreNeverWritten) {
  Model model = Model::FromBytes(NumberedModelFile());
  // In memory a variance row has FeatureDim entries, but the file supplies only AxisCount, so a
  // decoder that copied full-width rows would fail here.
  for (int c = 0; c < ClassCount; ++c)
    for (int j = AxisCount; j < FeatureDim; ++j) EXPECT_EQ(model.values().AxisVariances[c][j], 0.0f);
}

TEST(ModelFile, EncodingIsTheInverseOfDecoding) {
  const auto bytes = NumberedModelFile();
  // Comparing the whole buffer also covers the slots that the offset test does not sample.
  EXPECT_EQ(Model::FromBytes(bytes).ToBytes(), bytes);
}

TEST(ModelFile, BytesAfterTheModelAreIgnored) {
  auto longer = NumberedModelFile();
  longer.resize(ModelFileBytes + 100, std::byte{0x7F});
  EXPECT_EQ(Model::FromBytes(longer).ToBytes(), NumberedModelFile());
}

TEST(ModelFile, IncompleteInputIsRefusedAndLeavesTheModelUntouched) {
  // Nothing at all, the axes without anything after them, and a single missing byte.
  for (std::size_t size : {std::size_t{0}, std::size_t{475200}, ModelFileBytes - 1}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(Model::FromBytes(NumberedModelFile(size)), ModelError);
    NonDigitModel model{};
    // A marker unlike the file's own value for this field, slot number 123750, so a partial decode
    // that reached it would show.
    model.ResidualVariance = 7.0f;
    const auto bytes = NumberedModelFile(size);
    EXPECT_FALSE(DecodeNonDigitModel(bytes, model));
    EXPECT_EQ(model.ResidualVariance, 7.0f);
    EXPECT_EQ(model.ClassAxes[0][0][0], 0.0f);
  }
}

TEST(ModelFile, LoadNamesTheFileAndTheReason) {
  const auto dir = test::FreshTempDir("model");
  try {
    Model::Load(dir / "missing.lib");
    FAIL() << "a missing file loaded";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.lib"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
  }
  test::WriteFile(dir / "short.lib", NumberedModelFile(1000));
  try {
    Model::Load(dir / "short.lib");
    FAIL() << "a short file loaded";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("1000 of 495204"), std::string::npos) << e.what();
  }
  try {
    // Only the path is required in this message, not a particular reason.
    Model::Load(dir);
    FAIL() << "a folder loaded";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos) << e.what();
  }
  const Model numbered = Model::FromBytes(NumberedModelFile());
  numbered.Save(dir / "whole.lib");
  EXPECT_EQ(Model::Load(dir / "whole.lib").ToBytes(), NumberedModelFile());
  std::filesystem::remove_all(dir);
}

TEST(ClassCodes, TableAndTextAgree) {
  EXPECT_EQ(ClassCodeTable[0], 0xD5CA);
  EXPECT_EQ(ClassCodeTable[29], 0x0052);
  EXPECT_EQ(ClassCodeTable[32], 0x002D);
  EXPECT_EQ(ClassText(0xD5CA), "帐");
  EXPECT_EQ(ClassText(0xD0F2), "序");
  EXPECT_EQ(ClassText(0x002D), "-");
  EXPECT_EQ(ClassText(0x1234), "?");
  // The round trip also proves the codes and texts distinct: a duplicate would map back to one
  // index and fail for the other class.
  for (int c = 0; c < ClassCount; ++c) {
    EXPECT_EQ(ClassOfCode(ClassCodeTable[c]), c);
    EXPECT_EQ(ClassOfText(ClassTextTable[c]), c);
  }
  EXPECT_EQ(ClassOfText("x"), -1);
}

}  // namespace
}  // namespace zuraru

namespace zuraru {
namespace {

TEST(ModelCheck, TrainedAndSyntheticModelsPass) {
  EXPECT_NO_THROW(Model::Load(DefaultModelPath()).Check());
  test::Random random(81);
  EXPECT_NO_THROW(test::OrthonormalModel(random).Check());
  // The variance slots past AxisCount are not part of the file: zero there is fine.
  ModelValues values(test::OrthonormalModel(random).values());
  values->AxisVariances[0][AxisCount] = 0.0f;
  EXPECT_NO_THROW(Model(values).Check());
  // Index 29 is the last variance the file does hold, so zero is refused here though it passed one
  // slot further on.
  values->AxisVariances[0][AxisCount - 1] = 0.0f;
  EXPECT_THROW(Model(values).Check("edited"), ModelError);
}

}  // namespace
}  // namespace zuraru
