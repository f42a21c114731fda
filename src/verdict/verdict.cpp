#include "verdict/verdict.hpp"

#include <algorithm>
#include <utility>

#include "second/rejection.hpp"

namespace zuraru {
namespace {

// The exact pipeline's answer is its own ranking too; its probability is
// the confidence table's share of right answers, for the best class alone.
Recognition WithExactRanking(Recognition result) {
  result.stage = Stage::Exact;
  result.exact = {result.codes,           result.classes, result.confidence,     result.distances,
                  result.class_distances, result.verdict, result.rejection_score};
  result.probabilities = {};
  result.probabilities[0] = static_cast<float>(result.confidence / 255.0);
  return result;
}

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

std::uint8_t ProbabilityByte(double probability) {
  return static_cast<std::uint8_t>(std::clamp(probability * 255, 0.0, 255.0));
}

std::uint8_t BarConfidence(const BarCall& call) { return ProbabilityByte(call.probability); }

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
  return WithExactRanking(result);
}

Recognition UnjudgedRecognition(const Model& model, const Ranking& ranking) {
  return WithExactRanking(Encoded(ranking, TableConfidence(model, ranking)));
}

namespace {

// The network's log-odds of 一 against - in the softmax's units, from the
// distances (logits negated), so that they have the same bits everywhere.
double LogOddsOfOne(const SecondRecognition& second, float temperature) {
  const int one = second.classes[0] == OneClass ? 0 : 1;
  return (static_cast<double>(second.distances[1 - one]) - second.distances[one]) / temperature;
}

// The exact pipeline's call of a bar, its side and probability those of the
// second stage's own bar rule when the data has one.
BarCall SecondBarCall(const SecondValues& values, const BarCall& exact, const SecondRecognition& second,
                      const InkFacts& ink, double text_height) {
  if (!values.bars) return exact;
  const double one = second::ProbabilityOfOne(*values.bars, ink.width / text_height,
                                              LogOddsOfOne(second, values.temperature), ink.height / text_height);
  return {one > 0.5, std::max(one, 1 - one), exact.bar};
}

// Whether the text height accepts the bar whatever the rejection rule says:
// of a bar's shape and length, and, by the data's bar rule, not what the
// network calls none.
bool AcceptedByHeight(const SecondValues& values, const BarCall& call, const SecondRecognition& second) {
  return call.bar && (!values.bars || second.none_probability < values.bars->none_limit);
}

// The second's ranking with the bars told apart, by the exact pipeline's bar
// rule or the data's own; the call splits the two bars' probability
// between them.
std::optional<BarCall> TellSecondBarsApart(const RejectionValues& rejection, const SecondValues& values,
                                           SecondRecognition& second, const InkFacts& ink,
                                           const RecognizeOptions& options) {
  Ranking ranking{second.classes, second.distances, 0};
  const std::optional<BarCall> exact = TellBarsApart(rejection, ranking, ink, options);
  if (!exact) return exact;
  const BarCall call = SecondBarCall(values, *exact, second, ink, *options.text_height);
  if (second.classes[0] != (call.one ? OneClass : HyphenClass)) {
    std::swap(second.classes[0], second.classes[1]);
    std::swap(second.distances[0], second.distances[1]);
    std::swap(second.probabilities[0], second.probabilities[1]);
  }
  // A bar alone looks like a piece of a rule or a border, which the network
  // counts as none of the classes; when the height shows it to be a bar,
  // that share is the bars' too.
  double bars = static_cast<double>(second.probabilities[0]) + second.probabilities[1];
  if (AcceptedByHeight(values, call, second)) bars += second.none_probability;
  second.probabilities[0] = static_cast<float>(bars * call.probability);
  second.probabilities[1] = static_cast<float>(bars - second.probabilities[0]);
  return call;
}

// A class's distance beyond the best one's, in the softmax's units (the
// log of the two probabilities' ratio), as a byte of 16 steps a unit:
// from the distances rather than a logarithm of the probabilities, so that
// it has the same bits everywhere.
std::uint8_t GapByte(float best, float other, float temperature) {
  const double steps = (static_cast<double>(other) - best) / temperature * 16;
  return static_cast<std::uint8_t>(std::clamp(steps, 0.0, 255.0));
}

}  // namespace

Recognition SecondAnswer(const Recognition& exact, SecondRecognition second, const SecondValues& values,
                         const PreparedRejection* rejection, const std::uint8_t* bitmap,
                         const RecognizeOptions& options) {
  // The rule was fitted on the network's own ranking, before the bars are
  // told apart.
  const double best_probability = second.probabilities[0];
  std::optional<BarCall> bar;
  if (rejection != nullptr) bar = TellSecondBarsApart(rejection->values, values, second, InkFactsOf(bitmap), options);
  Recognition answer = exact;
  answer.stage = Stage::Second;
  answer.classes = second.classes;
  answer.probabilities = second.probabilities;
  answer.none_probability = second.none_probability;
  answer.class_distances = second.distances;
  for (int s = 0; s < RankedClasses; ++s) answer.codes[s] = ClassCodeTable[second.classes[s]];
  answer.confidence = ProbabilityByte(second.probabilities[0]);
  for (int s = 1; s < RankedClasses; ++s)
    answer.distances[s - 1] = GapByte(second.distances[0], second.distances[s], values.temperature);
  if (values.rejection && exact.verdict != Verdict::Unknown) {
    const double score =
        second::RejectionScoreOf(*values.rejection, exact.rejection_score, second.none_probability, best_probability);
    answer.rejection_score = static_cast<float>(score);
    // By the score as the host sees it, as the exact pipeline's.
    answer.verdict = answer.rejection_score > options.rejection_level ? Verdict::Rejected : Verdict::Accepted;
  }
  if (bar && AcceptedByHeight(values, *bar, second)) answer.verdict = Verdict::Accepted;
  return answer;
}

std::array<double, RejectionInputs> RejectionInputsOf(const Recognition& recognition, Bitmap bitmap) {
  const ExactRanking& exact = recognition.exact;
  return RejectionInputsOf(exact.classes[0], exact.class_distances[0], exact.class_distances[1],
                           recognition.background_distance, InkFactsOf(bitmap.data()));
}

}  // namespace zuraru
