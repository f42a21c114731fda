// Recognition through the C++ interface, and the class tables.
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "api/recognition.hpp"
#include "classifier/classify.hpp"
#include "pipeline/pipeline.hpp"
#include "zuraru/second.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

namespace {

// The shortest text that reads back as `value` ("nan", "-inf", "0.5"),
// whatever the locale.
std::string NumberText(float value) {
  // Room enough for any float in its shortest form: "-1.1754944e-38" takes 14 characters. to_chars
  // writes no null, so the string is built from the two ends.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

void CheckRecognizeOptions(const RecognizeOptions& options) {
  // Written as a negated "finite and above 0" so that NaN fails along with infinity, 0 and
  // negative heights. A missing height passes as unknown.
  if (options.text_height && !(std::isfinite(*options.text_height) && *options.text_height > 0))
    throw std::invalid_argument("the text height must be a finite number above 0 (or left out when unknown), not " +
                                NumberText(*options.text_height));
  // Any finite level passes, negative ones included.
  if (!std::isfinite(options.rejection_level))
    throw std::invalid_argument("the rejection level must be a finite number, not " +
                                NumberText(options.rejection_level));
  // An enum can hold a number cast to it: static_cast<Stage>(7) is refused here with "not 7",
  // which is why the text prints the integer.
  if (options.stage != Stage::Second && options.stage != Stage::Exact)
    throw std::invalid_argument("the stage must be Stage::Second or Stage::Exact, not " +
                                std::to_string(static_cast<int>(options.stage)));
}

Recognition FinishRecognition(const Model& model, const Ranking& ranking, const float* features,
                              const std::uint8_t* bitmap, const RecognizeOptions& options) {
  // The exact answer is always worked out first, since SecondAnswer builds on it. It is returned
  // as it stands when the options ask for the exact stage or the model has no second recognizer.
  Recognition exact = FinishRecognition(model, ranking, features, bitmap, options, ActiveRejectionKernels());
  const SecondRecognizer* second = model.second();
  if (options.stage == Stage::Exact || second == nullptr) return exact;
  return SecondAnswer(exact, RecognizeSecond(*second, Bitmap(bitmap, BitmapBytes)), second->values(),
                      PreparedRejectionOf(model), bitmap, options);
}

std::string_view StageName(Stage stage) { return stage == Stage::Exact ? "exact" : "second"; }

// The match is exact and case-sensitive: "Exact" gives nullopt, and the caller decides what that
// means.
std::optional<Stage> StageOfName(std::string_view name) {
  if (name == "second") return Stage::Second;
  if (name == "exact") return Stage::Exact;
  return std::nullopt;
}

Recognition Recognize(const Model& model, Bitmap bitmap, const RecognizeOptions& options) {
  // Checked before any work, so bad options throw without a ranking being made.
  CheckRecognizeOptions(options);
  Features features;
  // One pass gives both the ranking and the feature vector; the finishing step needs the two
  // together with the bitmap.
  const Ranking ranking = RankBitmap(PreparedOf(model), bitmap.data(), features.data());
  return FinishRecognition(model, ranking, features.data(), bitmap.data(), options);
}

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Accepted:
      return "accepted";
    case Verdict::Rejected:
      return "rejected";
    case Verdict::Unknown:
      break;
  }
  // Verdict::Unknown and any value outside the enumerators end here.
  return "unknown";
}

std::array<float, ClassCount> ClassDistances(const Model& model, const Features& features) {
  std::array<float, ClassCount> distances;
  // Works from the plain values and not the prepared form that Recognize uses.
  for (int c = 0; c < ClassCount; ++c) distances[c] = ClassDistance(model.values(), features.data(), c);
  return distances;
}

// With no bitmap to look at, the result is left unjudged and the second recognizer is not
// consulted, even if the model has one.
Recognition RecognizeFeatures(const Model& model, const Features& features) {
  return UnjudgedRecognition(model, ClassifyFeatureVector(model.values(), features.data()));
}

Recognition RecognizeDistances(const Model& model, const std::array<float, ClassCount>& distances) {
  return UnjudgedRecognition(model, RankDistances(distances));
}

int ConfidenceTableIndex(float best, float second) { return ConfidenceIndex(best, second); }

std::uint8_t ConfidenceTableByte(float entry) { return ConfidenceByte(entry); }

Features ExtractFeatures(Bitmap bitmap) {
  Features features;
  ExtractFeatureVector(bitmap.data(), features.data());
  return features;
}

// The position in the code table is the class index, and the first match wins. A code that is not
// in the table gives -1, which callers must test before indexing.
int ClassOfCode(std::uint16_t code) {
  for (int c = 0; c < ClassCount; ++c)
    if (ClassCodeTable[c] == code) return c;
  return -1;
}

std::string_view ClassText(std::uint16_t code) {
  const int c = ClassOfCode(code);
  // An unknown code shows as "?" and does not index the table with -1.
  return c < 0 ? std::string_view("?") : std::string_view(ClassTextTable[c]);
}

// Compares the whole text, so an empty or longer string does not match on a prefix.
int ClassOfText(std::string_view text) {
  for (int c = 0; c < ClassCount; ++c)
    if (text == ClassTextTable[c]) return c;
  return -1;
}

}  // namespace zuraru
