// The recognizer against the committed golden records: every implementation,
// through Recognize, RecognizeBatch and the exported C function, must give
// the records in tests/golden byte for byte. The equality tests compare one
// path with another, so a change that every path follows together passes
// them; it fails here until scripts/regenerate-golden.sh rewrites the
// records on purpose.
//
//   zuraru_golden_tests --source-dir=DIR   (ctest passes the source tree)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fast/equality.hpp"
#include "golden/golden_files.hpp"
#include "golden/golden_models.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

namespace zuraru::golden {
namespace {

using Records = std::vector<std::array<std::uint8_t, RecordBytes>>;

// The static lives inside the function, so it exists from the first call on, and both main, which
// writes it through this reference, and SourceDir, which reads it, share one path.
std::filesystem::path& SourceDirArgument() {
  static std::filesystem::path dir;
  return dir;
}

// Throws on an empty path instead of returning it: joined with "tests", an empty path would
// silently mean the current folder. GoogleTest reports the exception as a failure of the test that
// asked.
const std::filesystem::path& SourceDir() {
  if (SourceDirArgument().empty()) throw std::runtime_error("run with --source-dir=DIR, DIR the source tree");
  return SourceDirArgument();
}

// Read from disk at the first call and kept until the process ends, in the order of the file.
// Records are matched to bitmaps by index in this order, and VerdictCase points into this vector,
// so it must stay unchanged.
const std::vector<NamedBitmap>& GoldenBitmaps() {
  static const std::vector<NamedBitmap> bitmaps = ReadBitmaps(BitmapsFile(SourceDir()));
  return bitmaps;
}

std::vector<std::string> NamesOf(const auto& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// Gives up the order of the lines, and of two lines with one name keeps the last.
// HoldOneRecordPerBitmapUnderEachModel therefore compares the names as a sequence, where a wrong
// order or a duplicate still shows.
std::map<std::string, std::vector<std::uint8_t>> ByName(std::vector<HexLine> lines) {
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  // Only the bytes are moved out; the name stays intact, as it is the key in the same statement.
  for (HexLine& line : lines) bytes[line.name] = std::move(line.bytes);
  return bytes;
}

// A record as a reader of the failure wants it: classes, confidence,
// distances.
std::string Describe(std::span<const std::uint8_t> record) {
  std::string text;
  // Bytes 0 to 9 hold five class codes of two bytes, low byte first: 0x42 then 0x30 is 0x3042.
  // Byte 10 is the confidence.
  for (std::size_t s = 0; s < 5; ++s)
    text += std::string(ClassText(static_cast<std::uint16_t>(record[2 * s] | record[2 * s + 1] << 8))) + ' ';
  text += "| confidence " + std::to_string(record[10]) + " | distances";
  // The four bytes left of the 15, at 11 to 14, are the distances, one fewer than the classes.
  for (std::size_t s = 11; s < RecordBytes; ++s) text += ' ' + std::to_string(record[s]);
  return text;
}

// Holds the records that `path` gave for the golden bitmaps, in their
// order, to the committed records of `golden`.
void ExpectGoldenRecords(const GoldenModel& golden, const std::string& path, const Records& records) {
  const auto committed = ByName(ReadHexLines(golden.RecordsFile(SourceDir()), RecordBytes));
  const std::vector<NamedBitmap>& bitmaps = GoldenBitmaps();
  // The loop pairs records[i] with bitmaps[i], so a count that differs must stop here. ASSERT_EQ
  // returns from this function only; the calling test goes on with its next path or model.
  ASSERT_EQ(records.size(), bitmaps.size());
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const auto found = committed.find(bitmaps[i].name);
    // A missing record is reported and passed over, so that one run lists every bitmap that fails
    // rather than the first.
    if (found == committed.end()) {
      ADD_FAILURE() << "no record of bitmap " << bitmaps[i].name << " in " << golden.RecordsFile(SourceDir());
      continue;
    }
    const std::string expected = ToHex(found->second), actual = ToHex(records[i]);
    EXPECT_EQ(actual, expected) << "bitmap " << bitmaps[i].name << ", " << path << ", " << golden.name << " model"
                                << "\n  expected " << Describe(found->second) << "\n  actual   "
                                << Describe(records[i]);
  }
}

// A committed verdict line's bitmap and options.
struct VerdictCase {
  // Points into the vector that GoldenBitmaps keeps for the whole process; not owned.
  const NamedBitmap* bitmap;
  RecognizeOptions options;
};

// Returns one case per line in the order of the lines, which ExpectGoldenVerdicts relies on when
// it compares by index. One bitmap can appear in several cases, once without a text height and
// again at each height kept for it.
std::vector<VerdictCase> CasesOf(const std::vector<VerdictLine>& lines) {
  std::map<std::string, const NamedBitmap*> bitmaps;
  for (const NamedBitmap& bitmap : GoldenBitmaps()) bitmaps[bitmap.name] = &bitmap;
  std::vector<VerdictCase> cases;
  for (const VerdictLine& line : lines) {
    const auto found = bitmaps.find(line.name);
    if (found == bitmaps.end()) throw std::runtime_error("a verdict of " + line.name + ", which is no golden bitmap");
    RecognizeOptions options;
    // An optional on both sides: a line without a height leaves the option unset, which is a case
    // of its own and not a height of 0.
    options.text_height = line.text_height;
    // The committed verdicts are the exact pipeline's, so the cases ask for that stage instead of
    // leaving the default.
    options.stage = Stage::Exact;
    cases.push_back({found->second, options});
  }
  return cases;
}

using Recognitions = std::vector<Recognition>;

Recognitions CasesThroughRecognize(const Model& model, const std::vector<VerdictCase>& cases) {
  Recognitions recognitions;
  for (const VerdictCase& c : cases) recognitions.push_back(Recognize(model, Bitmap(c.bitmap->bits), c.options));
  return recognitions;
}

// One batch, each bitmap with its own options.
Recognitions CasesThroughRecognizeBatch(const Model& model, const std::vector<VerdictCase>& cases) {
  // The bitmaps lie end to end without separators, 128 rows of 16 bytes or 2048 bytes each, so the
  // third starts at byte 4096. The options must be pushed in the same order to stay with their
  // bitmaps.
  std::vector<std::uint8_t> packed;
  std::vector<RecognizeOptions> options;
  for (const VerdictCase& c : cases) {
    packed.insert(packed.end(), c.bitmap->bits.bytes().begin(), c.bitmap->bits.bytes().end());
    options.push_back(c.options);
  }
  // Sized before the call, which fills existing elements and does not append.
  Recognitions recognitions(cases.size());
  RecognizeBatch(model, packed, recognitions, options, 2);
  return recognitions;
}

// Shows the score as a decimal and as its bits, highest byte first: 1.0 has the bits 3F800000.
// std::to_string prints six decimals, so two scores that differ only in their last bits can look
// equal without the hex.
std::string DescribeVerdict(const VerdictLine& line) {
  return line.verdict + ", score " + std::to_string(std::bit_cast<float>(line.score_bits)) + " (" +
         ToHex(std::vector<std::uint8_t>{
             static_cast<std::uint8_t>(line.score_bits >> 24), static_cast<std::uint8_t>(line.score_bits >> 16),
             static_cast<std::uint8_t>(line.score_bits >> 8), static_cast<std::uint8_t>(line.score_bits)}) +
         "), " + Describe(line.record);
}

void ExpectGoldenVerdicts(const std::string& path, const std::vector<VerdictLine>& committed,
                          const Recognitions& recognitions) {
  ASSERT_EQ(recognitions.size(), committed.size());
  for (std::size_t i = 0; i < committed.size(); ++i) {
    const VerdictLine& expected = committed[i];
    // Built by the same VerdictLineOf that writes the committed lines, with the expected name and
    // height passed in, so only the verdict, score and record can differ.
    const VerdictLine actual = VerdictLineOf(expected.name, expected.text_height, recognitions[i]);
    // Scores are compared as bits, not as floats: 0.0 and -0.0 count as different, and a NaN
    // matches the same NaN.
    EXPECT_TRUE(actual.verdict == expected.verdict && actual.score_bits == expected.score_bits &&
                actual.record == expected.record)
        << "bitmap " << expected.name << " at text height "
        << (expected.text_height ? std::to_string(*expected.text_height) : "unset") << ", " << path << "\n  expected "
        << DescribeVerdict(expected) << "\n  actual   " << DescribeVerdict(actual);
  }
}

// The record is the exact pipeline's whatever the stage: both stages give it.
Records ThroughRecognize(const Model& model) {
  Records records;
  for (const NamedBitmap& bitmap : GoldenBitmaps()) {
    // The exact record is the one returned and held to the committed file; the default options are
    // checked against it here, with the stage that answered named on a mismatch.
    const Recognition exact = Recognize(model, Bitmap(bitmap.bits), ExactPipelineOptions());
    const Recognition second = Recognize(model, Bitmap(bitmap.bits));
    EXPECT_EQ(ToHex(second.record), ToHex(exact.record))
        << "bitmap " << bitmap.name << ": the record of the " << StageName(second.stage) << " stage";
    records.push_back(exact.record);
  }
  return records;
}

Records ThroughRecognizeBatch(const Model& model) {
  std::vector<std::uint8_t> packed;
  for (const NamedBitmap& bitmap : GoldenBitmaps())
    packed.insert(packed.end(), bitmap.bits.bytes().begin(), bitmap.bits.bytes().end());
  Records records;
  for (const Recognition& r : RecognizeBatch(model, packed, 1)) records.push_back(r.record);
  return records;
}

// The module holds one model for the process, loaded from a file.
Records ThroughExportedFunction(const Model& model) {
  // The exported function loads from a path, so the model goes through a temporary folder. Only
  // the model's own bytes are written, without rejection data, as just the records are compared on
  // this path.
  const auto dir = test::FreshTempDir("golden");
  test::WriteFile(dir / "nondigit.lib", model.ToBytes());
  const std::int32_t loaded = ZurIziZeduvAllocMem((dir.string() + "/").c_str());
  // Comes before the status check so that a failed load leaves no folder behind.
  std::filesystem::remove_all(dir);
  if (loaded != ZURARU_LOAD_OK) throw std::runtime_error("ZurIziZeduvAllocMem gave " + std::to_string(loaded));
  Records records;
  for (const NamedBitmap& bitmap : GoldenBitmaps()) {
    // The function writes its result straight into this array, so what is compared is the result
    // struct byte for byte as it lies in memory.
    std::array<std::uint8_t, RecordBytes> record{};
    const std::int32_t status = ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.bits.data()),
                                                 reinterpret_cast<RecogResult*>(record.data()));
    if (status != 1)
      throw std::runtime_error("ZurIziZeduvRecog gave " + std::to_string(status) + " for " + bitmap.name);
    records.push_back(record);
  }
  return records;
}

TEST(GoldenFiles, HoldOneRecordPerBitmapUnderEachModel) {
  const std::vector<std::string> bitmaps = NamesOf(GoldenBitmaps());
  ASSERT_FALSE(bitmaps.empty());
  for (const GoldenModel& golden : GoldenModels) {
    const std::vector<std::string> records = NamesOf(ReadHexLines(golden.RecordsFile(SourceDir()), RecordBytes));
    // The form with both ends stops at the shorter list, so unequal lengths are no problem. With
    // 40 bitmaps and 39 matching records it stops at entry 39, with the record side at its end and
    // shown as "(none)".
    const auto [bitmap, record] = std::mismatch(bitmaps.begin(), bitmaps.end(), records.begin(), records.end());
    if (bitmap != bitmaps.end() || record != records.end())
      ADD_FAILURE() << golden.RecordsFile(SourceDir()) << " follows the bitmaps only up to entry "
                    << bitmap - bitmaps.begin() << ": there the bitmap is "
                    << (bitmap != bitmaps.end() ? *bitmap : "(none)") << ", the record "
                    << (record != records.end() ? *record : "(none)");
  }
}

// Every bitmap has its verdict without a text height, in the bitmaps'
// order, before the bars at their heights.
TEST(GoldenFiles, HoldTheVerdictOfEveryBitmapUnderEachModelWithRejectionData) {
  const std::vector<std::string> bitmaps = NamesOf(GoldenBitmaps());
  for (const GoldenModel& golden : GoldenModels) {
    // The synthetic model has no rejection data and so no verdicts file to read.
    if (golden.verdicts_file.empty()) continue;
    const std::vector<VerdictLine> lines = ReadVerdictLines(golden.VerdictsFile(SourceDir()), RecordBytes);
    std::vector<std::string> unset;
    for (const VerdictLine& line : lines)
      if (!line.text_height) unset.push_back(line.name);
    EXPECT_EQ(unset, bitmaps) << golden.VerdictsFile(SourceDir());
    // The lines without a height are already held equal to the bitmaps, so a longer file means at
    // least one line with a height.
    EXPECT_GT(lines.size(), bitmaps.size()) << "no bar at a text height in " << golden.VerdictsFile(SourceDir());
  }
}

// Tells a changed model from a changed recognizer.
TEST(GoldenFiles, NameTheModelsTheRecordsWereMadeWith) {
  // Not const because operator[] below inserts an empty entry for a model the file does not name.
  // That cannot equal an eight-byte fingerprint, so a missing line fails as a mismatch.
  auto committed = ByName(ReadHexLines(ModelsFile(SourceDir()), FingerprintBytes));
  for (const GoldenModel& golden : GoldenModels)
    EXPECT_EQ(ToHex(Fingerprint(golden.make(SourceDir()))), ToHex(committed[std::string(golden.name)]))
        << "the " << golden.name << " model or its rejection data is not the one the golden records were made with; "
        << "if it changed on purpose, run scripts/regenerate-golden.sh";
}

class GoldenRecords : public test::EachImplementation {};

TEST_P(GoldenRecords, OfEveryEntryPoint) {
  // The exported C function is not in this table: its module picks an implementation once, when it
  // starts, and cannot follow the one chosen per test here.
  const struct {
    const char* name;
    Records (*run)(const Model&);
  } entry_points[] = {{"Recognize", ThroughRecognize}, {"RecognizeBatch", ThroughRecognizeBatch}};
  // A named object, so it lives until the test ends; an unnamed temporary would be destroyed
  // before the first recognition.
  const test::ScopedImplementation chosen(GetParam());
  // Going on without the selection would report another implementation's records under this one's
  // name.
  ASSERT_TRUE(chosen.selected());
  for (const GoldenModel& golden : GoldenModels) {
    const Model model = golden.make(SourceDir());
    for (const auto& entry : entry_points)
      ExpectGoldenRecords(golden, std::string(ImplementationName(GetParam())) + " through " + entry.name,
                          entry.run(model));
  }
}

// The verdict, the score and, with a text height, the bar rule's order and
// confidence, through both entry points that judge.
TEST_P(GoldenRecords, VerdictsOfEveryEntryPoint) {
  const struct {
    const char* name;
    Recognitions (*run)(const Model&, const std::vector<VerdictCase>&);
  } entry_points[] = {{"Recognize", CasesThroughRecognize}, {"RecognizeBatch", CasesThroughRecognizeBatch}};
  const test::ScopedImplementation chosen(GetParam());
  ASSERT_TRUE(chosen.selected());
  for (const GoldenModel& golden : GoldenModels) {
    if (golden.verdicts_file.empty()) continue;
    const Model model = golden.make(SourceDir());
    // Stops before the comparison, so that missing rejection data is reported once as the cause
    // rather than as a mismatch on every line.
    ASSERT_NE(model.rejection(), nullptr) << "the " << golden.name << " model came without its rejection data";
    const std::vector<VerdictLine> committed = ReadVerdictLines(golden.VerdictsFile(SourceDir()), RecordBytes);
    const std::vector<VerdictCase> cases = CasesOf(committed);
    for (const auto& entry : entry_points)
      ExpectGoldenVerdicts(std::string(ImplementationName(GetParam())) + " through " + entry.name + ", " +
                               std::string(golden.name) + " model",
                           committed, entry.run(model, cases));
  }
}

// Runs both TEST_P bodies above once for each listed implementation; without it neither would run.
INSTANTIATE_TEST_SUITE_P(Implementations, GoldenRecords, testing::ValuesIn(Implementations()), test::NameOf);

// The module takes its implementation from the environment when it starts,
// so tests/CMakeLists.txt runs this once per ZURARU_IMPLEMENTATION.
TEST(GoldenRecordsOfTheExportedFunction, UnderEachModel) {
  const char* variable = std::getenv("ZURARU_IMPLEMENTATION");
  // A variable that is set but empty counts as unset.
  const std::string name = variable != nullptr && *variable != '\0' ? variable : "automatic";
  bool available = false;
  for (const Implementation i : Implementations())
    available = available || (ImplementationName(i) == name && ImplementationAvailable(i));
  // Skips instead of failing, so the same list of ctest runs works on a processor that lacks an
  // implementation. "automatic" names no single implementation and always runs.
  if (!available && name != "automatic") GTEST_SKIP() << name << " not supported by this build or processor";
  for (const GoldenModel& golden : GoldenModels)
    ExpectGoldenRecords(golden, "ZurIziZeduvRecog with ZURARU_IMPLEMENTATION=" + name,
                        ThroughExportedFunction(golden.make(SourceDir())));
}

}  // namespace
}  // namespace zuraru::golden

int main(int argc, char** argv) {
  // Must come before the loop: it takes GoogleTest's own flags, such as --gtest_filter, out of
  // argv and lowers argc, and whatever is left would otherwise be refused as unknown.
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view flag = "--source-dir=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!argument.starts_with(flag)) {
      std::fprintf(stderr, "zuraru_golden_tests: unknown argument %s\n", argv[i]);
      return 2;
    }
    // Keeps what follows the 13 characters of the flag, so --source-dir=/src gives /src; when the
    // flag is repeated the last one counts. Its absence is not noticed here but by SourceDir, in
    // the first test that needs a file.
    zuraru::golden::SourceDirArgument() = argument.substr(flag.size());
  }
  return RUN_ALL_TESTS();
}
