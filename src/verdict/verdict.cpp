#include "verdict/verdict.hpp"

#include <algorithm>
#include <utility>

namespace zuraru {
namespace {

// The classes, codes and bytes of `ranking`, its record encoded with
// `confidence`.
Recognition Encoded(const Ranking& ranking, std::uint8_t confidence) {
  Recognition result;
  result.record = EncodeRecord(ranking, confidence);
  for (int s = 0; s < RankedClasses; ++s) {
    result.classes[s] = ranking.classes[s];
    result.codes[s] = ClassCodeTable[ranking.classes[s]];
    result.class_distances[s] = ranking.distances[s];
  }
  result.confidence = result.record[2 * RankedClasses];
  for (int s = 1; s < RankedClasses; ++s) result.distances[s - 1] = result.record[2 * RankedClasses + s];
  return result;
}

// The confidence byte that the model's table gives the ranking.
std::uint8_t TableConfidence(const Model& model, const Ranking& ranking) {
  return ConfidenceByte(model.values().ConfidenceTable[ranking.confidence_index]);
}

bool BestTwoAreTheBars(const Ranking& ranking) {
  const auto& classes = ranking.classes;
  return (classes[0] == HyphenClass && classes[1] == OneClass) || (classes[0] == OneClass && classes[1] == HyphenClass);
}

}  // namespace

Judgement Judge(const PreparedRejection& rejection, const Ranking& ranking, const float* features, const InkFacts& ink,
                const RejectionKernels& kernels, const RecognizeOptions& options) {
  const NearestBackground background = FindNearestBackground(rejection, features, kernels);
  Judgement judgement;
  judgement.background_distance = background.distance;
  judgement.score = static_cast<float>(RejectionScore(
      rejection.values,
      RejectionInputsOf(ranking.classes[0], ranking.distances[0], ranking.distances[1], background.distance, ink)));
  // By the score as the host sees it, so that the verdict at any level is
  // what the host would decide from the score.
  judgement.verdict = judgement.score > options.rejection_level ? Verdict::Rejected : Verdict::Accepted;
  if (background.index >= 0) judgement.nearest_background = rejection.values.classes[background.index].code_point;
  return judgement;
}

std::optional<BarCall> TellBarsApart(const RejectionValues& rejection, Ranking& ranking, const InkFacts& ink,
                                     const RecognizeOptions& options) {
  if (!(rejection.bar_spread > 0) || !options.text_height || !BestTwoAreTheBars(ranking)) return std::nullopt;
  const BarCall call = CallBar(rejection, ink, *options.text_height);
  if (ranking.classes[0] != (call.one ? OneClass : HyphenClass)) {
    std::swap(ranking.classes[0], ranking.classes[1]);
    std::swap(ranking.distances[0], ranking.distances[1]);
  }
  return call;
}

std::uint8_t BarConfidence(const BarCall& call) {
  return static_cast<std::uint8_t>(std::min(255.0, call.probability * 255));
}

Recognition FinishRecognition(const Model& model, Ranking ranking, const float* features, const std::uint8_t* bitmap,
                              const RecognizeOptions& options, const RejectionKernels& kernels) {
  const PreparedRejection* rejection = PreparedRejectionOf(model);
  if (rejection == nullptr) return UnjudgedRecognition(model, ranking);
  const InkFacts ink = InkFactsOf(bitmap);
  // The rule is trained on the ranking as the classifier gives it, before
  // the bars are reordered.
  const Judgement judgement = Judge(*rejection, ranking, features, ink, kernels, options);
  std::uint8_t confidence = TableConfidence(model, ranking);
  const std::optional<BarCall> bar = TellBarsApart(rejection->values, ranking, ink, options);
  if (bar) confidence = BarConfidence(*bar);
  Recognition result = Encoded(ranking, confidence);
  result.verdict = judgement.verdict;
  result.rejection_score = judgement.score;
  result.nearest_background = judgement.nearest_background;
  result.background_distance = judgement.background_distance;
  // The rule's score never sees the text height, and a bar alone, without
  // the line around it, looks like a piece of a border or a stroke of some
  // other character: the height shows what the score cannot.
  if (bar && bar->bar) result.verdict = Verdict::Accepted;
  return result;
}

Recognition UnjudgedRecognition(const Model& model, const Ranking& ranking) {
  return Encoded(ranking, TableConfidence(model, ranking));
}

std::array<double, RejectionInputs> RejectionInputsOf(const Recognition& recognition, Bitmap bitmap) {
  return RejectionInputsOf(recognition.classes[0], recognition.class_distances[0], recognition.class_distances[1],
                           recognition.background_distance, InkFactsOf(bitmap.data()));
}

}  // namespace zuraru
