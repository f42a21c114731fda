/*
 * Computes two logistic rules, one for rejecting an answer and one for telling a bar's reading,
 * along with the checks and flat forms of their weights. Both rules work on log-odds held within a
 * fixed limit, so that probabilities of 0 and 1 stay finite. Logarithm and exponential come from
 * PortableLog and PortableExp, which keeps results the same across platforms. The flat arrays fix
 * the order of the values, and each pair of conversions must agree on it.
 */
#include "second/rejection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "second/quadratic.hpp"

namespace zuraru::second {

void CheckRejection(const SecondRejection& rejection, std::string_view name) {
  for (const float w : RejectionWeights(rejection))
    if (!std::isfinite(w)) throw SecondError(std::string(name) + " cannot be used: a rejection weight is not finite");
}

double PortableLog(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [1/2, 1)
  // Centring m on 1 keeps s small for the series. For x = 8, frexp gives 1/2 and 4, which become 1
  // and 3, so s is 0 and the result is 3 ln 2.
  if (m < 0.70710678118654752) {
    m *= 2;
    --exponent;
  }
  // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: the series
  // to s^29 leaves a remainder below 2^-70.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double sum = 0;
  // Horner's scheme from the smallest term inward; changing the order of additions would change
  // the last bits.
  for (int n = 29; n >= 1; n -= 2) sum = 1.0 / n + sum * s2;
  // ln 2 is split in two: the high part ends in zero bits, so its product with the exponent is
  // exact, and the low part restores the rest at the end.
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  return (exponent * kLn2High + 2 * s * sum) + exponent * kLn2Low;
}

double LimitedLogOdds(double p) {
  // Written as a negation so that NaN also ends here, at the lower limit.
  if (!(p > 0)) return -SecondLogOddsLimit;
  if (!(p < 1)) return SecondLogOddsLimit;
  return std::clamp(PortableLog(p) - PortableLog(1 - p), -SecondLogOddsLimit, SecondLogOddsLimit);
}

// Linear weights take places 0 to 2, products 3 to 8 and the bias 9; RejectionOfWeights reads the
// same places.
std::array<float, RejectionWeightCount> RejectionWeights(const SecondRejection& rejection) {
  std::array<float, RejectionWeightCount> w{};
  std::copy(rejection.linear.begin(), rejection.linear.end(), w.begin());
  std::copy(rejection.products.begin(), rejection.products.end(), w.begin() + 3);
  w.back() = rejection.bias;
  return w;
}

SecondRejection RejectionOfWeights(const std::array<float, RejectionWeightCount>& w) {
  SecondRejection rejection;
  std::copy(w.begin(), w.begin() + 3, rejection.linear.begin());
  std::copy(w.begin() + 3, w.begin() + 9, rejection.products.begin());
  rejection.bias = w.back();
  return rejection;
}

double RejectionScoreOf(const SecondRejection& rejection, double exact_score, double none_probability,
                        double best_probability) {
  const double u[3] = {std::clamp(exact_score, -SecondLogOddsLimit, SecondLogOddsLimit),
                       LimitedLogOdds(none_probability), LimitedLogOdds(best_probability)};
  double score = rejection.bias;
  for (int i = 0; i < 3; ++i) score += rejection.linear[i] * u[i];
  // The products run over the pairs 00, 01, 02, 11, 12, 22. With u = (2, -1, 3) their terms are
  // 0.4, -0.2, 0.6, 0.1, -0.3 and 0.9, so the weights hold only for this order and the divisor 10.
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) score += rejection.products[k++] * (u[i] * u[j] / 10);
  return score;
}

void CheckBars(const SecondBars& bars, std::string_view name) {
  for (const float v : BarValues(bars))
    if (!std::isfinite(v)) throw SecondError(std::string(name) + " cannot be used: a bar rule value is not finite");
  if (!(bars.weights[0] > 0))
    throw SecondError(std::string(name) + " cannot be used: its bar rule does not call longer bars more likely 一");
  if (!(bars.none_limit >= 0 && bars.none_limit <= 1))
    throw SecondError(std::string(name) + " cannot be used: its bar rule's none limit is outside 0 to 1");
}

std::array<float, BarValueCount> BarValues(const SecondBars& bars) {
  return {bars.weights[0], bars.weights[1], bars.weights[2], bars.bias, bars.none_limit};
}

SecondBars BarsOfValues(const std::array<float, BarValueCount>& values) {
  SecondBars bars;
  std::copy(values.begin(), values.begin() + 3, bars.weights.begin());
  bars.bias = values[3];
  bars.none_limit = values[4];
  return bars;
}

double ProbabilityOfOne(const SecondBars& bars, double width_ratio, double log_odds, double height_ratio) {
  // Widths below SecondShortestBar count as that width, which bounds the logarithm from below.
  const double s = bars.bias + bars.weights[0] * PortableLog(std::max(width_ratio, SecondShortestBar)) +
                   bars.weights[1] * std::clamp(log_odds, -SecondLogOddsLimit, SecondLogOddsLimit) +
                   bars.weights[2] * height_ratio;
  // e^x only for x <= 0: the logistic of either sign from it.
  if (s >= 0) return 1 / (1 + PortableExp(-s));
  const double e = PortableExp(s);
  return e / (1 + e);
}

}  // namespace zuraru::second
