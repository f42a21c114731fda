#include "second/quadratic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace zuraru::second {
namespace {

[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

void CheckFinite(std::string_view name, const std::vector<float>& v, const char* what) {
  if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
    Refuse(name, std::string(what) + " holds a value that is not finite");
}

void CheckClass(std::string_view name, const SecondClass& c, int index, int dim, int axes) {
  const std::string which = "class " + std::to_string(index) + "'s ";
  if (static_cast<int>(c.mean.size()) != dim) Refuse(name, which + "mean is not " + std::to_string(dim) + " long");
  if (static_cast<int>(c.axes.size()) != axes || static_cast<int>(c.variances.size()) != axes)
    Refuse(name, "the classes differ in their number of axes or variances");
  CheckFinite(name, c.mean, (which + "mean").c_str());
  for (const auto& axis : c.axes) {
    if (static_cast<int>(axis.size()) != dim) Refuse(name, which + "axis is not " + std::to_string(dim) + " long");
    CheckFinite(name, axis, (which + "axis").c_str());
  }
  for (float v : c.variances)
    if (!(v > 0) || !std::isfinite(v)) Refuse(name, which + "variance is not a finite number above 0");
  if (!(c.residual > 0) || !std::isfinite(c.residual))
    Refuse(name, which + "residual variance is not a finite number above 0");
  if (!std::isfinite(c.constant)) Refuse(name, which + "constant is not finite");
}

}  // namespace

PreparedSecond Prepare(const SecondValues& values, std::string_view name) {
  PreparedSecond p;
  p.values = values;
  p.dim = static_cast<int>(values.projection.size());
  p.axes = static_cast<int>(values.classes[0].axes.size());
  if (p.dim == 0) Refuse(name, "it has no projection");
  if (p.axes > p.dim) Refuse(name, "its classes have more axes than dimensions");
  if (static_cast<int>(values.centre.size()) != SecondFeatureDim)
    Refuse(name, "its centre is not " + std::to_string(SecondFeatureDim) + " long");
  CheckFinite(name, values.centre, "its centre");
  for (const auto& row : values.projection) {
    if (static_cast<int>(row.size()) != SecondFeatureDim)
      Refuse(name, "a projection row is not " + std::to_string(SecondFeatureDim) + " long");
    CheckFinite(name, row, "its projection");
  }
  if (!(values.temperature > 0) || !std::isfinite(values.temperature))
    Refuse(name, "its temperature is not a finite number above 0");
  for (int c = 0; c < ClassCount; ++c) CheckClass(name, values.classes[c], c, p.dim, p.axes);

  p.centre = values.centre;
  p.projection.resize(static_cast<std::size_t>(SecondFeatureDim) * p.dim);
  for (int r = 0; r < p.dim; ++r)
    for (int f = 0; f < SecondFeatureDim; ++f) p.projection[f * p.dim + r] = values.projection[r][f];
  for (int c = 0; c < ClassCount; ++c) {
    const SecondClass& from = values.classes[c];
    PreparedSecond::Class& to = p.classes[c];
    to.mean = from.mean;
    to.axes.resize(static_cast<std::size_t>(p.dim) * p.axes);
    for (int j = 0; j < p.axes; ++j)
      for (int r = 0; r < p.dim; ++r) to.axes[r * p.axes + j] = from.axes[j][r];
    to.inverse_residual = 1.0f / from.residual;
    to.weights.resize(p.axes);
    for (int j = 0; j < p.axes; ++j) to.weights[j] = 1.0f / from.variances[j] - to.inverse_residual;
    to.constant = from.constant;
  }
  return p;
}

std::array<float, ClassCount> Distances(const PreparedSecond& p, const SecondFeatures& features) {
  std::vector<float> y(p.dim, 0.0f), z(p.dim), along(p.axes);
  for (int f = 0; f < SecondFeatureDim; ++f) {
    const float x = features[f] - p.centre[f];
    const float* row = &p.projection[static_cast<std::size_t>(f) * p.dim];
    for (int r = 0; r < p.dim; ++r) y[r] += row[r] * x;
  }
  std::array<float, ClassCount> distances{};
  for (int c = 0; c < ClassCount; ++c) {
    const PreparedSecond::Class& k = p.classes[c];
    float squares = 0;
    for (int r = 0; r < p.dim; ++r) {
      z[r] = y[r] - k.mean[r];
      squares += z[r] * z[r];
    }
    std::fill(along.begin(), along.end(), 0.0f);
    for (int r = 0; r < p.dim; ++r) {
      const float* axes = &k.axes[static_cast<std::size_t>(r) * p.axes];
      for (int j = 0; j < p.axes; ++j) along[j] += axes[j] * z[r];
    }
    float sum = squares * k.inverse_residual;
    for (int j = 0; j < p.axes; ++j) sum += along[j] * along[j] * k.weights[j];
    distances[c] = k.constant + sum;
  }
  return distances;
}

double PortableExp(double x) {
  if (!(x > -745)) return 0;
  if (x > 0) x = 0;
  // x = k ln 2 + r with |r| <= ln 2 / 2; ln 2 in two parts, so that k ln 2
  // is exact in its first.
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  const double k = std::floor(x * kLog2e + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  // Taylor's series to r^13 / 13!, whose remainder is below 2^-60 here.
  double sum = 1;
  for (int n = 13; n >= 1; --n) sum = 1 + sum * r / n;
  return std::ldexp(sum, static_cast<int>(k));
}

SecondRecognition RecognitionOf(const std::array<float, ClassCount>& distances, float temperature) {
  std::array<int, ClassCount> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distances[a] < distances[b]; });
  const double best = distances[order[0]];
  std::array<double, ClassCount> weights{};
  double total = 0;
  for (int c = 0; c < ClassCount; ++c) {
    weights[c] = PortableExp(-(static_cast<double>(distances[c]) - best) / temperature);
    total += weights[c];
  }
  SecondRecognition recognition;
  for (int i = 0; i < RankedClasses; ++i) {
    const int c = order[i];
    recognition.classes[i] = c;
    recognition.codes[i] = ClassCodeTable[c];
    recognition.distances[i] = distances[c];
    recognition.probabilities[i] = static_cast<float>(weights[c] / total);
  }
  return recognition;
}

}  // namespace zuraru::second
