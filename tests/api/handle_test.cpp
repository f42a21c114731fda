// The handle interface: opening with a reason for every failure, refusing
// values that cannot be a model, and recognitions that are the C++
// interface's, one at a time, in batches and on two models at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "stroke_model.hpp"
#include "synthetic.hpp"
#include "zuraru/zuraru_handle.h"

namespace zuraru {
namespace {

// gtest makes a new fixture for each test, so the folder made in SetUp holds one test's files, and
// TearDown removes it with everything written there.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::FreshTempDir("handle"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path so that a call can stand directly as the argument of an open. The
  // refusal loop writes under one name again and again, so each write has to replace the contents
  // before it.
  std::filesystem::path Write(const std::string& name, const std::vector<std::byte>& bytes) {
    test::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // Opens `file`, expecting `status`; returns the message.
  std::string OpenExpecting(const std::filesystem::path& file, std::int32_t status) {
    // The handle starts as a non-null address that is no model, so finding null afterwards shows
    // that the failed open cleared it rather than left it alone.
    zuraru_model* model = reinterpret_cast<zuraru_model*>(this);
    char message[512];
    // With no zero byte in the buffer beforehand, the terminator found below must have been
    // written by the open.
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(zuraru_model_open(file.string().c_str(), &model, message, sizeof message), status) << message;
    EXPECT_EQ(model, nullptr);
    EXPECT_NE(std::memchr(message, '\0', sizeof message), nullptr);
    return message;
  }

  std::filesystem::path dir_;
};

// The seed is fixed, so each call starts from the same valid model and `change` is the only
// difference. Bad values have to pass through Model and ToBytes unrefused, since the open is what
// must refuse them.
std::vector<std::byte> ModelBytes(const std::function<void(NonDigitModel&)>& change) {
  test::Random random(71);
  ModelValues values(test::OrthonormalModel(random).values());
  change(*values);
  return Model(values).ToBytes();
}

TEST_F(HandleTest, EveryFailedOpenSaysWhyAndNamesTheFile) {
  EXPECT_NE(OpenExpecting(dir_ / "missing.lib", ZURARU_ERROR_OPEN).find("missing.lib"), std::string::npos);
  const auto whole = ModelBytes([](NonDigitModel&) {});
  // One byte short of 495204 leaves 495203, and the message has to give both counts.
  const auto short_file = Write("short.lib", {whole.begin(), whole.end() - 1});
  EXPECT_NE(OpenExpecting(short_file, ZURARU_ERROR_READ).find("495203 of 495204"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void(NonDigitModel&)> change;
    const char* reason;
  };
  // Every case has the full file length, so only the values can be at fault. Where a variance or a
  // confidence entry is spoiled, the reason must carry its index: AxisVariances[5][29] has to come
  // back as class 5 along axis 29.
  const Case refused[] = {
      {"all zero", [](NonDigitModel& m) { m = NonDigitModel{}; }, "every value is zero"},
      {"zero variance", [](NonDigitModel& m) { m.AxisVariances[5][29] = 0.0f; }, "class 5 along axis 29"},
      {"negative residual", [](NonDigitModel& m) { m.ResidualVariance = -1.0f; }, "residual"},
      {"not a number", [](NonDigitModel& m) { m.ClassMeans[3][7] = NAN; }, "not a finite"},
      {"confidence above 1", [](NonDigitModel& m) { m.ConfidenceTable[49] = 1.5f; }, "entry 49"},
      {"confidence below 0", [](NonDigitModel& m) { m.ConfidenceTable[0] = -0.01f; }, "entry 0"},
  };
  for (const Case& c : refused) {
    const std::string message = OpenExpecting(Write("bad.lib", ModelBytes(c.change)), ZURARU_ERROR_INVALID_MODEL);
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("bad.lib"), std::string::npos) << c.name << ": " << message;
  }

  // Random bytes are refused too: some value is out of range.
  std::vector<std::byte> noise(ModelFileBytes);
  // The noise is exactly ModelFileBytes long, so it is not refused as a short file and the status
  // has to come from the values.
  test::Random random(72);
  for (std::byte& b : noise) b = static_cast<std::byte>(random() & 0xFF);
  OpenExpecting(Write("noise.lib", noise), ZURARU_ERROR_INVALID_MODEL);
}

// The records depend on the model file alone: a rejection file beside it
// is not read, so even one that is not rejection data fails nothing.
TEST_F(HandleTest, OpenReadsNoRejectionDataBesideTheModel) {
  const auto file = Write("m.lib", ModelBytes([](NonDigitModel&) {}));
  // Ten zero bytes and an empty file are both no rejection data. Model::Load fails on the ten
  // bytes beside a model, whereas this open must succeed.
  for (const auto& rejection : {std::vector<std::byte>(10), std::vector<std::byte>{}}) {
    Write("m.rejection", rejection);
    zuraru_model* model = nullptr;
    EXPECT_EQ(zuraru_model_open(file.string().c_str(), &model, nullptr, 0), ZURARU_OK);
    zuraru_model_close(model);
  }
}

TEST_F(HandleTest, NullArgumentsAndShortMessageBuffers) {
  zuraru_model* model = nullptr;
  EXPECT_EQ(zuraru_model_open(nullptr, &model, nullptr, 0), ZURARU_ERROR_ARGUMENT);
  EXPECT_EQ(zuraru_model_open("x", nullptr, nullptr, 0), ZURARU_ERROR_ARGUMENT);
  char tiny[8];
  EXPECT_EQ(zuraru_model_open((dir_ / "missing.lib").string().c_str(), &model, tiny, sizeof tiny), ZURARU_ERROR_OPEN);
  // A message that does not fit is cut and still terminated: 8 bytes hold 7 characters and the
  // zero.
  EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);

  std::uint8_t record[RecordBytes];
  // The fill is non-zero so that the zeros checked below prove that a refused recognition clears
  // the record.
  std::memset(record, 0xAA, sizeof record);
  const std::uint8_t bitmap[BitmapBytes] = {};
  EXPECT_EQ(zuraru_recognize(nullptr, bitmap, record), ZURARU_ERROR_ARGUMENT);
  for (std::uint8_t b : record) EXPECT_EQ(b, 0);
  EXPECT_EQ(zuraru_recognize(nullptr, bitmap, nullptr), ZURARU_ERROR_ARGUMENT);
  EXPECT_EQ(zuraru_recognize_batch(nullptr, bitmap, 1, record, 0), ZURARU_ERROR_ARGUMENT);
  // A count of zero succeeds even with a null model and null buffers, while the same null model
  // with one bitmap is an argument error.
  EXPECT_EQ(zuraru_recognize_batch(nullptr, nullptr, 0, nullptr, 0), ZURARU_OK);
  zuraru_model_close(nullptr);
  EXPECT_STREQ(zuraru_status_text(ZURARU_ERROR_INVALID_MODEL), "the file is not a usable model");
  EXPECT_EQ(std::string(zuraru_version()), std::string(Version()));
}

// Both handles stay open throughout, so state shared between them would show as one model giving
// the other's records.
TEST_F(HandleTest, TwoModelsAnswerEachAsTheCppInterfaceDoes) {
  test::Random random(73);
  const Model first = test::OrthonormalModel(random);
  const Model second = test::StrokeModel();
  zuraru_model* handles[2] = {};
  const Model* models[2] = {&first, &second};
  for (int m = 0; m < 2; ++m) {
    const auto file = Write("model" + std::to_string(m) + ".lib", models[m]->ToBytes());
    ASSERT_EQ(zuraru_model_open(file.string().c_str(), &handles[m], nullptr, 0), ZURARU_OK);
  }
  const auto bitmaps = test::MixedBitmaps(random, 50);
  std::vector<std::uint8_t> packed;
  // The batch reads its bitmaps back to back, BitmapBytes apart, and writes record i at i *
  // RecordBytes.
  for (const auto& b : bitmaps) packed.insert(packed.end(), b.data(), b.data() + BitmapBytes);
  bool models_differ = false;
  for (int m = 0; m < 2; ++m) {
    std::vector<std::uint8_t> batch(bitmaps.size() * RecordBytes);
    // The thread count must not change any record or the order of the records.
    for (int threads : {1, 3, 0}) {
      ASSERT_EQ(zuraru_recognize_batch(handles[m], packed.data(), bitmaps.size(), batch.data(), threads), ZURARU_OK);
      for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const auto expected = Recognize(*models[m], Bitmap(bitmaps[i].data(), BitmapBytes)).record;
        std::uint8_t single[RecordBytes];
        ASSERT_EQ(zuraru_recognize(handles[m], bitmaps[i].data(), single), ZURARU_OK);
        ASSERT_EQ(std::memcmp(single, expected.data(), RecordBytes), 0) << "model " << m << ", bitmap " << i;
        ASSERT_EQ(std::memcmp(batch.data() + i * RecordBytes, expected.data(), RecordBytes), 0)
            << "model " << m << ", bitmap " << i << ", " << threads << " threads";
        // If both models gave equal records, swapped handles would go unnoticed; at least one
        // bitmap has to tell them apart.
        if (m == 1) models_differ |= expected != Recognize(first, Bitmap(bitmaps[i].data(), BitmapBytes)).record;
      }
    }
  }
  EXPECT_TRUE(models_differ);
  for (zuraru_model* h : handles) zuraru_model_close(h);
}

}  // namespace
}  // namespace zuraru
