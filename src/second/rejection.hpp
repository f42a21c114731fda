// The second stage's own "none of the 33": the logistic of SecondRejection
// over the exact pipeline's rejection score and the network's probabilities;
// and its bar rule (SecondBars).
#pragma once

#include <array>
#include <string_view>

#include "zuraru/second.hpp"

namespace zuraru::second {

// Throws SecondError, naming `name`, for weights that are not all finite.
void CheckRejection(const SecondRejection& rejection, std::string_view name);

// The rule's weights in the file's order: linear, products, bias.
inline constexpr int RejectionWeightCount = 10;
std::array<float, RejectionWeightCount> RejectionWeights(const SecondRejection& rejection);
SecondRejection RejectionOfWeights(const std::array<float, RejectionWeightCount>& weights);

// ln(x) for x > 0 from basic arithmetic alone, so that it has the same bits
// everywhere; within a few units in the last place of the true value.
double PortableLog(double x);

// ln(p / (1 - p)), limited to +-SecondLogOddsLimit (so 0 and 1 give the
// limits).
double LimitedLogOdds(double p);

// The logistic's score of an answer whose exact pipeline scored
// `exact_score` and whose network gave none `none_probability` and the best
// class `best_probability`: Rejected above the host's rejection level.
double RejectionScoreOf(const SecondRejection& rejection, double exact_score, double none_probability,
                        double best_probability);

// Throws SecondError, naming `name`, for a bar rule SecondBars does not
// allow: a weight that is not finite, a length weight not above 0, a none
// limit outside 0 .. 1.
void CheckBars(const SecondBars& bars, std::string_view name);

// The bar rule's values in the file's order: weights, bias, none limit.
inline constexpr int BarValueCount = 5;
std::array<float, BarValueCount> BarValues(const SecondBars& bars);
SecondBars BarsOfValues(const std::array<float, BarValueCount>& values);

// The chance that a bar whose ink box is `width_ratio` and `height_ratio`
// of the text height, and of which the network's log-odds of 一 against -
// are `log_odds`, is 一.
double ProbabilityOfOne(const SecondBars& bars, double width_ratio, double log_odds, double height_ratio);

}  // namespace zuraru::second
