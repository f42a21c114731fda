#include "second/rejection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace zuraru::second {

void CheckRejection(const SecondRejection& rejection, std::string_view name) {
  for (const float w : RejectionWeights(rejection))
    if (!std::isfinite(w)) throw SecondError(std::string(name) + " cannot be used: a rejection weight is not finite");
}

double PortableLog(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [1/2, 1)
  if (m < 0.70710678118654752) {
    m *= 2;
    --exponent;
  }
  // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: the series
  // to s^29 leaves a remainder below 2^-70.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double sum = 0;
  for (int n = 29; n >= 1; n -= 2) sum = 1.0 / n + sum * s2;
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  return (exponent * kLn2High + 2 * s * sum) + exponent * kLn2Low;
}

double LimitedLogOdds(double p) {
  if (!(p > 0)) return -SecondLogOddsLimit;
  if (!(p < 1)) return SecondLogOddsLimit;
  return std::clamp(PortableLog(p) - PortableLog(1 - p), -SecondLogOddsLimit, SecondLogOddsLimit);
}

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
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) score += rejection.products[k++] * (u[i] * u[j] / 10);
  return score;
}

}  // namespace zuraru::second
