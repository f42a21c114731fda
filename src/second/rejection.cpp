#include "second/rejection.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zuraru::second {

void CheckRejection(const SecondRejection& rejection, std::string_view name) {
  for (const float w : {rejection.exact_score, rejection.none_log_odds, rejection.best_log_odds, rejection.bias})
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

double RejectionScoreOf(const SecondRejection& rejection, double exact_score, double none_probability,
                        double best_probability) {
  const double exact = std::clamp(exact_score, -SecondLogOddsLimit, SecondLogOddsLimit);
  return rejection.exact_score * exact + rejection.none_log_odds * LimitedLogOdds(none_probability) +
         rejection.best_log_odds * LimitedLogOdds(best_probability) + rejection.bias;
}

}  // namespace zuraru::second
