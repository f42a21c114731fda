/*
 * Turns values for a quadratic classifier into checked, kernel-friendly tables, measures a feature
 * vector's distance to every class, and turns distances into ranked classes with probabilities.
 * Prepare comes first: it refuses unusable values by throwing, and either lays out a network and
 * stops or fills the projection, means, axes and weights that Distances reads. Distances hands one
 * shared inlined body to the kernel asked for, and the prepared tables are only read there.
 * RecognitionOf needs nothing but the distances, a temperature and an optional distance for none
 * of the classes, and weighs them with PortableExp.
 */
#include "second/quadratic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "second/rejection.hpp"
#include "simd/target.hpp"

namespace zuraru::second {
namespace {

// Does not return, so the code after each check may rely on the condition that was checked.
[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

void CheckFinite(std::string_view name, const std::vector<float>& v, const char* what) {
  if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
    Refuse(name, std::string(what) + " holds a value that is not finite");
}

// The lengths are compared here because the layout loops in Prepare and the kernels index by dim
// and axes alone, without looking at a vector's own size.
void CheckClass(std::string_view name, const SecondClass& c, int index, int dim, int axes) {
  const std::string which = "class " + std::to_string(index) + "'s ";
  if (static_cast<int>(c.mean.size()) != dim) Refuse(name, which + "mean is not " + std::to_string(dim) + " long");
  if (static_cast<int>(c.axes.size()) != axes || static_cast<int>(c.variances.size()) != axes)
    Refuse(name, "the classes differ in their number of axes or variances");
  // The joined string is a temporary that lives until the call ends, so the pointer stays valid
  // throughout CheckFinite.
  CheckFinite(name, c.mean, (which + "mean").c_str());
  for (const auto& axis : c.axes) {
    if (static_cast<int>(axis.size()) != dim) Refuse(name, which + "axis is not " + std::to_string(dim) + " long");
    CheckFinite(name, axis, (which + "axis").c_str());
  }
  // Prepare takes the reciprocal of each variance and of the residual, so zero is refused along
  // with negative values, infinities and NaN. The constant is only added, so it may have either
  // sign.
  for (float v : c.variances)
    if (!(v > 0) || !std::isfinite(v)) Refuse(name, which + "variance is not a finite number above 0");
  if (!(c.residual > 0) || !std::isfinite(c.residual))
    Refuse(name, which + "residual variance is not a finite number above 0");
  if (!std::isfinite(c.constant)) Refuse(name, which + "constant is not finite");
}

}  // namespace

// Checks run before any layout that depends on them. The rules form a chain: bars need a rejection
// rule, and a rejection rule needs a network, so bars without a network are refused too.
PreparedSecond Prepare(const SecondValues& values, std::string_view name) {
  PreparedSecond p;
  p.values = values;
  if (values.rejection) {
    if (!values.network) Refuse(name, "it has a rejection rule but no network, whose none output the rule reads");
    CheckRejection(*values.rejection, name);
  }
  if (values.bars) {
    if (!values.rejection) Refuse(name, "it has a bar rule but no rejection rule, whose verdict the bar rule gates");
    CheckBars(*values.bars, name);
  }
  // A network replaces the quadratic classifier: the early return leaves the projection, means and
  // axes unchecked and their tables unfilled, so Distances is not meant for such a result.
  if (values.network) {
    if (!(values.temperature > 0) || !std::isfinite(values.temperature))
      Refuse(name, "its temperature is not a finite number above 0");
    CheckNetwork(*values.network, name);
    p.network = PrepareNetwork(*values.network);
    return p;
  }
  p.dim = static_cast<int>(values.projection.size());
  // Class 0 sets the number of axes, and CheckClass then holds every class to it.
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

  // Rounded up to whole blocks: one axis past a full block takes another block, and no axes give 0
  // blocks.
  p.axis_blocks = (p.axes + kAxisBlock - 1) / kAxisBlock;
  p.centre = values.centre;
  // Transposed from one row per output dimension to one run per feature, so that the kernel can
  // add a feature's share to all dimensions of y in one pass over adjacent floats.
  p.projection.resize(static_cast<std::size_t>(SecondFeatureDim) * p.dim);
  for (int r = 0; r < p.dim; ++r)
    for (int f = 0; f < SecondFeatureDim; ++f) p.projection[f * p.dim + r] = values.projection[r][f];
  for (int c = 0; c < ClassCount; ++c) {
    const SecondClass& from = values.classes[c];
    PreparedSecond::Class& to = p.classes[c];
    to.mean = from.mean;
    const int width = p.axis_blocks * kAxisBlock;
    // Also transposed, with the axes side by side for each dimension. Columns past the real axes
    // stay 0, so the kernels can work on whole blocks without a special case for the last one.
    to.axes.assign(static_cast<std::size_t>(p.dim) * width, 0.0f);
    for (int j = 0; j < p.axes; ++j)
      for (int r = 0; r < p.dim; ++r) to.axes[r * width + j] = from.axes[j][r];
    to.inverse_residual = 1.0f / from.residual;
    to.weights.resize(p.axes);
    // The distance first charges the whole squared length at the residual's rate, and this weight
    // corrects the part along an axis to that axis's own variance. With residual 2, variance 4 and
    // a part of 2 along a unit axis, 4 * 0.5 = 2 and 4 * (0.25 - 0.5) = -1 add up to 1, which is 4
    // / 4. A weight is negative when the axis's variance exceeds the residual.
    for (int j = 0; j < p.axes; ++j) to.weights[j] = 1.0f / from.variances[j] - to.inverse_residual;
    to.constant = from.constant;
  }
  // Second copies with the classes side by side, so that one dimension or one axis is handled for
  // all classes in a single inner loop.
  p.means.resize(static_cast<std::size_t>(p.dim) * ClassCount);
  p.weights.resize(static_cast<std::size_t>(p.axes) * ClassCount);
  for (int c = 0; c < ClassCount; ++c) {
    for (int r = 0; r < p.dim; ++r) p.means[r * ClassCount + c] = p.classes[c].mean[r];
    for (int j = 0; j < p.axes; ++j) p.weights[j * ClassCount + c] = p.classes[c].weights[j];
  }
  return p;
}

namespace {

// Raw pointers and fixed-size scratch only, so that each kernel compiles
// the whole of it for its instruction set; the sums of independent
// dimensions or axes are the ones taken at once.
// A class's parts along its axes, axis_parts[r * blocks * kAxisBlock + j]
// times dimension r of y - mean summed over r, with the sums held in
// registers; the padding past the axes adds zeros.
template <int Blocks>
ZURARU_ALWAYS_INLINE void AlongAxes(const float* axis_parts, const float* y, const float* mean, int dim, float* along) {
  constexpr int kWidth = Blocks * kAxisBlock;
  float sums[kWidth] = {};
  for (int r = 0; r < dim; ++r) {
    const float* row = axis_parts + static_cast<std::size_t>(r) * kWidth;
    const float zr = y[r] - mean[r];
    for (int j = 0; j < kWidth; ++j) sums[j] += row[j] * zr;
  }
  for (int j = 0; j < kWidth; ++j) along[j] = sums[j];
}

// The same for classes of more axes than the registers hold, the sums in memory.
ZURARU_ALWAYS_INLINE void AlongManyAxes(const float* axis_parts, const float* y, const float* mean, int dim, int width,
                                        float* along) {
  for (int j = 0; j < width; ++j) along[j] = 0;
  for (int r = 0; r < dim; ++r) {
    const float* row = axis_parts + static_cast<std::size_t>(r) * width;
    const float zr = y[r] - mean[r];
    for (int j = 0; j < width; ++j) along[j] += row[j] * zr;
  }
}

// Projects the centred features to y, takes each class's squared distance from its mean, then its
// parts along its axes, and joins them as constant + squares / residual + the sum of part * part *
// weight.
ZURARU_ALWAYS_INLINE void DistancesBody(const PreparedSecond& p, const float* features, float* distances) {
  const int dim = p.dim, axes = p.axes;
  float y[SecondFeatureDim] = {};
  const float* centre = p.centre.data();
  const float* projection = p.projection.data();
  for (int f = 0; f < SecondFeatureDim; ++f) {
    const float x = features[f] - centre[f];
    const float* row = projection + static_cast<std::size_t>(f) * dim;
    for (int r = 0; r < dim; ++r) y[r] += row[r] * x;
  }
  // The classes' residual parts side by side, dimension by dimension: 33
  // sums at once, each in its own order.
  float squares[ClassCount] = {};
  const float* means = p.means.data();
  for (int r = 0; r < dim; ++r) {
    const float* mean = means + static_cast<std::size_t>(r) * ClassCount;
    const float yr = y[r];
    for (int c = 0; c < ClassCount; ++c) {
      const float d = yr - mean[c];
      squares[c] += d * d;
    }
  }
  // The extra kAxisBlock floats leave room for the padding, since whole blocks are written, up to
  // kAxisBlock - 1 floats past the last axis.
  float along[ClassCount][SecondFeatureDim + kAxisBlock];
  for (int c = 0; c < ClassCount; ++c) {
    const PreparedSecond::Class& k = p.classes[c];
    const float* mean = k.mean.data();
    const float* rows = k.axes.data();
    // One to four blocks get a width fixed at compile time. Other counts, including 0 for classes
    // without axes, take the general loop.
    switch (p.axis_blocks) {
      case 1:
        AlongAxes<1>(rows, y, mean, dim, along[c]);
        break;
      case 2:
        AlongAxes<2>(rows, y, mean, dim, along[c]);
        break;
      case 3:
        AlongAxes<3>(rows, y, mean, dim, along[c]);
        break;
      case 4:
        AlongAxes<4>(rows, y, mean, dim, along[c]);
        break;
      default:
        AlongManyAxes(rows, y, mean, dim, p.axis_blocks * kAxisBlock, along[c]);
    }
  }
  float sums[ClassCount];
  for (int c = 0; c < ClassCount; ++c) sums[c] = squares[c] * p.classes[c].inverse_residual;
  const float* weights = p.weights.data();
  // Runs over the real axes only, as the weights table has no padded rows.
  for (int j = 0; j < axes; ++j) {
    const float* w = weights + static_cast<std::size_t>(j) * ClassCount;
    for (int c = 0; c < ClassCount; ++c) sums[c] += along[c][j] * along[c][j] * w[c];
  }
  for (int c = 0; c < ClassCount; ++c) distances[c] = p.classes[c].constant + sums[c];
}

void DistancesPortable(const PreparedSecond& p, const float* features, float* distances) {
  DistancesBody(p, features, distances);
}

#if ZURARU_X86_64_KERNELS
ZURARU_TARGET_AVX2 void DistancesAvx2(const PreparedSecond& p, const float* features, float* distances) {
  DistancesBody(p, features, distances);
}

ZURARU_TARGET_AVX512 void DistancesAvx512(const PreparedSecond& p, const float* features, float* distances) {
  DistancesBody(p, features, distances);
}
#endif

}  // namespace

// The kernel must be one this processor can run, as that is not tested here. Where the x86-64
// kernels are not built, every choice runs the portable one.
std::array<float, ClassCount> Distances(const PreparedSecond& p, const SecondFeatures& features, Kernel kernel) {
  std::array<float, ClassCount> distances{};
#if ZURARU_X86_64_KERNELS
  if (kernel == Kernel::Avx512) {
    DistancesAvx512(p, features.data(), distances.data());
    return distances;
  }
  if (kernel == Kernel::Avx2) {
    DistancesAvx2(p, features.data(), distances.data());
    return distances;
  }
#endif
  (void)kernel;
  DistancesPortable(p, features.data(), distances.data());
  return distances;
}

// Meant for exponents of at most 0: positive input counts as 0 and gives 1, while NaN fails the
// first comparison and gives 0, as does anything at or below -745, where the result is about the
// smallest double. For x = -1, k is -1, r about -0.307 and the series about 0.736, which ldexp
// halves to 0.368.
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
  // Evaluated from the innermost term outwards, so that each factorial builds up through the
  // divisions by n.
  for (int n = 13; n >= 1; --n) sum = 1 + sum * r / n;
  return std::ldexp(sum, static_cast<int>(k));
}

namespace {

// The RankedClasses nearest classes in order, ties to the smaller index:
// the first classes of a stable sort by distance, without sorting the rest.
std::array<int, RankedClasses> Nearest(const std::array<float, ClassCount>& distances) {
  std::array<int, RankedClasses> order{};
  std::array<bool, ClassCount> taken{};
  // Each pass takes the smallest distance left, and the strict comparison keeps the earlier index
  // on a tie: 5, 3, 3 gives classes 1, 2, 0. RankedClasses must not exceed ClassCount, or chosen
  // would stay -1 and index taken.
  for (int& chosen : order) {
    chosen = -1;
    for (int c = 0; c < ClassCount; ++c)
      if (!taken[c] && (chosen < 0 || distances[c] < distances[chosen])) chosen = c;
    taken[chosen] = true;
  }
  return order;
}

}  // namespace

// A softmax over negated distances divided by the temperature, which must be above 0. For
// distances 10 and 12 at temperature 2, the weights are 1 and 0.368, or 0.731 and 0.269 if no
// others count.
SecondRecognition RecognitionOf(const std::array<float, ClassCount>& distances, float temperature,
                                std::optional<float> none) {
  const std::array<int, RankedClasses> order = Nearest(distances);
  // The nearest of all, so that every weight's exponent is at most 0.
  const double best = none ? std::min<double>(distances[order[0]], *none) : distances[order[0]];
  const auto weight = [&](float distance) {
    return PortableExp(-(static_cast<double>(distance) - best) / temperature);
  };
  std::array<double, ClassCount> weights{};
  // The nearest candidate weighs exp(0) = 1, so for finite distances the total is at least 1 and
  // the divisions below cannot meet zero, even when far classes underflow to 0.
  double total = 0;
  for (int c = 0; c < ClassCount; ++c) {
    weights[c] = weight(distances[c]);
    total += weights[c];
  }
  const double none_weight = none ? weight(*none) : 0.0;
  total += none_weight;
  SecondRecognition recognition;
  recognition.none_probability = static_cast<float>(none_weight / total);
  // The total covers all classes and none, not just the ranked ones, so these probabilities may
  // add up to less than 1.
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
