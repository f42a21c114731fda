// Recognition through the C++ interface, and the class tables.
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "api/recognition.hpp"
#include "classifier/classify.hpp"
#include "classifier/rejection.hpp"
#include "pipeline/pipeline.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

Recognition RecognitionOf(const Ranking& ranking, const Model& model) {
  Recognition result;
  result.record = EncodeRecord(ranking, model.values().ConfidenceTable);
  for (int s = 0; s < RankedClasses; ++s) {
    result.classes[s] = ranking.classes[s];
    result.codes[s] = ClassCodeTable[ranking.classes[s]];
    result.class_distances[s] = ranking.distances[s];
  }
  result.confidence = result.record[2 * RankedClasses];
  for (int s = 1; s < RankedClasses; ++s) result.distances[s - 1] = result.record[2 * RankedClasses + s];
  return result;
}

namespace {

// The shortest text that reads back as `value` ("nan", "-inf", "0.5"),
// whatever the locale.
std::string NumberText(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

void CheckRecognizeOptions(const RecognizeOptions& options) {
  if (options.text_height && !(std::isfinite(*options.text_height) && *options.text_height > 0))
    throw std::invalid_argument("the text height must be a finite number above 0 (or left out when unknown), not " +
                                NumberText(*options.text_height));
  if (!std::isfinite(options.rejection_level))
    throw std::invalid_argument("the rejection level must be a finite number, not " +
                                NumberText(options.rejection_level));
}

void JudgeRecognition(Recognition& recognition, const Model& model, const float* features, const std::uint8_t* bitmap,
                      const RecognizeOptions& options) {
  const PreparedRejection* rejection = PreparedRejectionOf(model);
  if (rejection == nullptr) return;
  const NearestBackground background = FindNearestBackground(*rejection, features, ActiveRejectionKernels());
  recognition.background_distance = background.distance;
  const double score = RejectionScore(rejection->values, RejectionInputsOf(recognition, Bitmap(bitmap, BitmapBytes)));
  recognition.rejection_score = static_cast<float>(score);
  // By the score as the host sees it, so that the verdict at any level is
  // what the host would decide from the score.
  recognition.verdict = recognition.rejection_score > options.rejection_level ? Verdict::Rejected : Verdict::Accepted;
  if (background.index >= 0) recognition.nearest_background = rejection->values.classes[background.index].code_point;
}

std::array<double, RejectionInputs> RejectionInputsOf(const Recognition& recognition, Bitmap bitmap) {
  return RejectionInputsOf(recognition.classes[0], recognition.class_distances[0], recognition.class_distances[1],
                           recognition.background_distance, InkFactsOf(bitmap.data()));
}

void TellBarsApart(Recognition& recognition, const Model& model, const std::uint8_t* bitmap,
                   const RecognizeOptions& options) {
  const RejectionValues* rejection = model.rejection();
  if (rejection == nullptr || !(rejection->bar_spread > 0) || !options.text_height) return;
  auto& classes = recognition.classes;
  const bool bars =
      (classes[0] == HyphenClass && classes[1] == OneClass) || (classes[0] == OneClass && classes[1] == HyphenClass);
  if (!bars) return;
  const BarCall call = CallBar(*rejection, InkFactsOf(bitmap), *options.text_height);
  if (classes[0] != (call.one ? OneClass : HyphenClass)) {
    std::swap(classes[0], classes[1]);
    std::swap(recognition.codes[0], recognition.codes[1]);
    std::swap(recognition.class_distances[0], recognition.class_distances[1]);
  }
  Ranking ranking{recognition.classes, recognition.class_distances, 0};
  recognition.record = EncodeRecord(ranking, model.values().ConfidenceTable);
  recognition.confidence = static_cast<std::uint8_t>(std::min(255.0, call.probability * 255));
  recognition.record[2 * RankedClasses] = recognition.confidence;
  for (int s = 1; s < RankedClasses; ++s) recognition.distances[s - 1] = recognition.record[2 * RankedClasses + s];
  // The rule's score never sees the text height, and a bar alone, without
  // the line around it, looks like a piece of a border or a stroke of some
  // other character: the height shows what the score cannot.
  if (call.bar) recognition.verdict = Verdict::Accepted;
}

Recognition Recognize(const Model& model, Bitmap bitmap, const RecognizeOptions& options) {
  CheckRecognizeOptions(options);
  Features features;
  Recognition result = RecognitionOf(RankBitmap(PreparedOf(model), bitmap.data(), features.data()), model);
  JudgeRecognition(result, model, features.data(), bitmap.data(), options);
  TellBarsApart(result, model, bitmap.data(), options);
  return result;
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
  return "unknown";
}

std::array<float, ClassCount> ClassDistances(const Model& model, const Features& features) {
  std::array<float, ClassCount> distances;
  for (int c = 0; c < ClassCount; ++c) distances[c] = ClassDistance(model.values(), features.data(), c);
  return distances;
}

Recognition RecognizeFeatures(const Model& model, const Features& features) {
  return RecognitionOf(ClassifyFeatureVector(model.values(), features.data()), model);
}

Recognition RecognizeDistances(const Model& model, const std::array<float, ClassCount>& distances) {
  return RecognitionOf(RankDistances(distances), model);
}

int ConfidenceTableIndex(float best, float second) { return ConfidenceIndex(best, second); }

std::uint8_t ConfidenceTableByte(float entry) { return ConfidenceByte(entry); }

Features ExtractFeatures(Bitmap bitmap) {
  Features features;
  ExtractFeatureVector(bitmap.data(), features.data());
  return features;
}

int ClassOfCode(std::uint16_t code) {
  for (int c = 0; c < ClassCount; ++c)
    if (ClassCodeTable[c] == code) return c;
  return -1;
}

std::string_view ClassText(std::uint16_t code) {
  const int c = ClassOfCode(code);
  return c < 0 ? std::string_view("?") : std::string_view(ClassTextTable[c]);
}

int ClassOfText(std::string_view text) {
  for (int c = 0; c < ClassCount; ++c)
    if (text == ClassTextTable[c]) return c;
  return -1;
}

}  // namespace zuraru
