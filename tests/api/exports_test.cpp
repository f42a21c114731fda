// The exported C functions, on the module's one process-wide model. Tests
// that need the module without a model come first in this file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "test_support.hpp"
#include "zuraru/zuraru.h"

namespace zuraru {
namespace {

using test::TestBitmap;

// Fill value for records before a call. It is not zero, so a record of zeros proves that the
// function wrote them.
constexpr std::uint8_t kUntouched = 0xAA;

struct RecogCall {
  std::int32_t status;
  std::array<std::uint8_t, 15> record;
};

// Calls the exported function on a prefilled record and returns status and bytes together, so a
// test can check that a refused call clears all 15 bytes and does not merely return 0.
RecogCall Recog(const TestBitmap& bitmap) {
  RecogCall call;
  call.record.fill(kUntouched);
  call.status = ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.data()),
                                 reinterpret_cast<RecogResult*>(call.record.data()));
  return call;
}

TestBitmap Square() { return TestBitmap().Fill(30, 30, 90, 90); }

// Gives each test an empty folder for its model files. The loaded model belongs to the process and
// outlives the fixture, so a test that needs a certain model has to load it itself.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::FreshTempDir("module"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `model` as <dir>/<sub>nondigit.lib and returns <dir>/<sub>.
  std::string Install(const Model& model, const std::string& sub = "") {
    // `sub` may be a folder ending in a slash or just the start of a file name; any folder in it
    // must exist before the call.
    const auto prefix = dir_.string() + "/" + sub;
    test::WriteFile(prefix + "nondigit.lib", model.ToBytes());
    return prefix;
  }

  // Runs AllocMem and returns its status with what it wrote to stderr.
  std::pair<std::int32_t, std::string> Load(const char* prefix) {
    ::testing::internal::CaptureStderr();
    const std::int32_t status = ZurIziZeduvAllocMem(prefix);
    // Fetching the text also ends the capture, which has to happen before the next Load starts
    // another one.
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  std::filesystem::path dir_;
};

const std::array<std::uint8_t, 15> kZeroRecord{};

// Holds only while no earlier test in the process has loaded a model, since FreeMem does not take
// a loaded one away.
TEST_F(ModuleTest, AnswersNothingBeforeAModelIsLoaded) {
  EXPECT_EQ(Recog(Square()).status, 0);
  EXPECT_EQ(Recog(Square()).record, kZeroRecord);

  const auto [status, message] = Load((dir_.string() + "/").c_str());  // no file there
  EXPECT_EQ(status, ZURARU_LOAD_CANNOT_OPEN);
  EXPECT_EQ(Recog(Square()).record, kZeroRecord);

  // 1000 bytes are far short of the 495204 that a model file needs, so the file opens but the load
  // is incomplete.
  test::WriteFile(dir_ / "nondigit.lib", std::vector<std::byte>(1000));
  EXPECT_EQ(Load((dir_.string() + "/").c_str()).first, ZURARU_LOAD_INCOMPLETE);
  EXPECT_EQ(Recog(Square()).status, 0) << "a truncated file must not count as a loaded model";
}

TEST_F(ModuleTest, NullPointersAreRefused) {
  ASSERT_EQ(Load(Install(test::UniformModel(1.0f, 1.0f)).c_str()).first, ZURARU_LOAD_OK);
  std::array<std::uint8_t, 15> record;
  record.fill(kUntouched);
  // A missing bitmap still clears the record, whereas a missing record below leaves only the
  // status to report the refusal.
  EXPECT_EQ(ZurIziZeduvRecog(nullptr, reinterpret_cast<RecogResult*>(record.data())), 0);
  EXPECT_EQ(record, kZeroRecord);
  const TestBitmap bitmap = Square();
  EXPECT_EQ(ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.data()), nullptr), 0);

  const auto [status, message] = Load(nullptr);
  EXPECT_EQ(status, ZURARU_LOAD_CANNOT_OPEN);
  EXPECT_NE(message.find("Zirivav Error"), std::string::npos) << message;
  EXPECT_EQ(Recog(Square()).status, 1) << "a failed load keeps the model";
}

TEST_F(ModuleTest, MissingFileIsReportedWithTheFullPath) {
  const std::string prefix = dir_.string() + "/nowhere/";
  const auto [status, message] = Load(prefix.c_str());
  EXPECT_EQ(status, ZURARU_LOAD_CANNOT_OPEN);
  // The whole text is compared, line end included, so any change to the wording or the path breaks
  // this test.
  EXPECT_EQ(message, "Zirivav Error: Can not open " + prefix + "nondigit.lib file !!!\n");

  // A second call with a good prefix then loads normally.
  EXPECT_EQ(Load(Install(test::UniformModel(1.0f, 1.0f)).c_str()), std::make_pair(ZURARU_LOAD_OK, std::string()));
  EXPECT_EQ(Recog(Square()).status, 1);
}

TEST_F(ModuleTest, RecordCarriesCodesLowByteFirst) {
  // Every class at distance 1: classes 0..4 in index order, confidence
  // index 0, distance bytes 500 limited to 255.
  ASSERT_EQ(Load(Install(test::UniformModel(1.0f, 0.5f)).c_str()).first, ZURARU_LOAD_OK);
  const RecogCall call = Recog(Square());
  EXPECT_EQ(call.status, 1);
  // Ten bytes hold the five codes, low byte first; then comes the confidence byte, 0.5 * 255 + 0.2
  // = 127.7 cut to 127, and then four distance bytes, each held at 255.
  const std::array<std::uint8_t, 15> expected = {0xCA, 0xD5, 0xC5, 0xBA, 0xD2, 0xB1, 0xD6, 0xD6,
                                                 0xF0, 0xBD, 127,  255,  255,  255,  255};
  EXPECT_EQ(call.record, expected);
}

TEST_F(ModuleTest, PrefixIsJoinedWithoutASeparatorAndHasNoLengthLimit) {
  const Model model = test::UniformModel(2.0f, 1.0f);
  // No slash is added between prefix and name, so this prefix opens "glued-nondigit.lib" in the
  // test's folder.
  const std::string glued = Install(model, "glued-");
  EXPECT_EQ(Load(glued.c_str()).first, ZURARU_LOAD_OK);

  std::string deep = "/";
  // Twenty names of 28 or 29 characters with their slashes add 570 characters, which takes the
  // prefix past the 500 asserted below.
  for (int i = 0; i < 20; ++i) deep += "a-rather-long-folder-name-" + std::to_string(i) + "/";
  std::filesystem::create_directories(dir_.string() + deep);
  // `deep` starts with a slash for the folder creation above; Install puts in its own, so the
  // first one is dropped here.
  const std::string long_prefix = Install(model, deep.substr(1));
  ASSERT_GT(long_prefix.size(), 500u);
  EXPECT_EQ(Load(long_prefix.c_str()).first, ZURARU_LOAD_OK);

  // This folder is never created, so the load fails and the message must carry the long path
  // uncut.
  const std::string missing_long = long_prefix + "missing/";
  const auto [status, message] = Load(missing_long.c_str());
  EXPECT_EQ(status, ZURARU_LOAD_CANNOT_OPEN);
  EXPECT_NE(message.find(missing_long + "nondigit.lib"), std::string::npos);
}

TEST_F(ModuleTest, EmptyPrefixOpensTheCurrentFolder) {
  Install(test::UniformModel(2.0f, 1.0f));
  // The current folder belongs to the whole process. It is put back right after the load, before
  // any check and before TearDown removes the folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const auto [status, message] = Load("");
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, ZURARU_LOAD_OK) << message;
  // Byte 11 is the first distance byte: 0.5 * 500 = 250, below the limit of 255.
  EXPECT_EQ(Recog(Square()).record[11], 250);  // distance 0.5
}

TEST_F(ModuleTest, FailedLoadKeepsThePreviousModelExactly) {
  ASSERT_EQ(Load(Install(test::UniformModel(2.0f, 1.0f)).c_str()).first, ZURARU_LOAD_OK);
  const RecogCall before = Recog(Square());
  // Confidence 1.0 gives 255.2, cut to 255. The model loaded next differs in both of its values,
  // so parts of it leaking into the live model could show in the record.
  ASSERT_EQ(before.record[10], 255);

  // The start of another model, cut inside its axes block.
  auto other = test::UniformModel(4.0f, 0.0f).ToBytes();
  // Leaves out the last 20004 of 495204 bytes, so most of the file can be read before the load
  // fails.
  other.resize(475200);
  test::WriteFile(dir_ / "short-nondigit.lib", other);
  const auto [status, message] = Load((dir_.string() + "/short-").c_str());
  EXPECT_EQ(status, ZURARU_LOAD_INCOMPLETE);
  EXPECT_EQ(message,
            "Zirivav Error: Can not read " + dir_.string() + "/short-nondigit.lib file: 475200 of 495204 bytes !!!\n");
  EXPECT_EQ(Recog(Square()).record, before.record);
}

TEST_F(ModuleTest, ReloadingAndFreeMemChangeNothing) {
  const std::string prefix = Install(test::UniformModel(2.0f, 0.75f));
  ASSERT_EQ(Load(prefix.c_str()).first, ZURARU_LOAD_OK);
  const RecogCall first = Recog(Square());
  // The model stays in use after this call: the next recognition must give the same bytes without
  // a new load.
  ZurIziZeduvFreeMem();
  EXPECT_EQ(Recog(Square()).record, first.record);
  ASSERT_EQ(Load(prefix.c_str()).first, ZURARU_LOAD_OK);
  EXPECT_EQ(Recog(Square()).record, first.record);
}

TEST_F(ModuleTest, LongerFileLoadsLikeItsFirstBytes) {
  auto bytes = test::UniformModel(2.0f, 0.75f).ToBytes();
  // The appended bytes lie past the end of the model, so the load must succeed and ignore them
  // instead of refusing the size.
  bytes.resize(bytes.size() + 4096, std::byte{0xFF});
  test::WriteFile(dir_ / "nondigit.lib", bytes);
  EXPECT_EQ(Load((dir_.string() + "/").c_str()).first, ZURARU_LOAD_OK);
  EXPECT_EQ(Recog(Square()).record[10], 191);  // 0.75 * 255 + 0.2 = 191.45
}

}  // namespace
}  // namespace zuraru
