// The candidate bounds: every class distance lies within its bounds, the
// records made from the candidates alone are the reference's, ties at the
// fifth place included, and the bounds leave most classes out on models
// like the trained ones.
#include "classifier/candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "classifier/classify.hpp"
#include "classifier/classify_fast.hpp"
#include "fast/equality.hpp"
#include "pipeline/kernels.hpp"
#include "pipeline/pipeline.hpp"
#include "stroke_model.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;
using Vector = std::array<float, FeatureDim>;

struct ModelCase {
  const char* name;
  Model model;
  bool realistic;  // trained like the shipped model: most classes must drop out
};

// Classes 7, 8 and 20 copies of classes 3, 4 and 5: their distances tie
// exactly, near the fifth place for drawings of those classes.
Model WithTwins(const Model& model) {
  ModelValues values(model.values());
  NonDigitModel& m = *values;
  const int twins[][2] = {{3, 7}, {4, 8}, {5, 20}};
  for (const auto& t : twins) {
    // A class's mean, axes and variances must all be copied, since a difference in one of them
    // could separate the distances of the twins. The residual variance is one value for the whole
    // model and needs no copy.
    std::copy(&m.ClassMeans[t[0]][0], &m.ClassMeans[t[0]][0] + FeatureDim, &m.ClassMeans[t[1]][0]);
    // One copy runs through all axes of the class, which relies on their rows lying directly
    // behind one another in memory.
    std::copy(&m.ClassAxes[t[0]][0][0], &m.ClassAxes[t[0]][0][0] + AxisCount * FeatureDim, &m.ClassAxes[t[1]][0][0]);
    std::copy(&m.AxisVariances[t[0]][0], &m.AxisVariances[t[0]][0] + AxisCount, &m.AxisVariances[t[1]][0]);
  }
  return Model(values);
}

// A residual variance so small that 1/residual lies beyond the floats.
Model WithTinyResidual(const Model& model) {
  ModelValues values(model.values());
  // 1e-42 is a subnormal float, so it is still above zero, while its reciprocal of about 1e42
  // passes the largest float, about 3.4e38, and needs a double.
  values->ResidualVariance = 1e-42f;
  return Model(values);
}

// Variances on both sides of the residual, so both parts of w count.
Model WithSmallVariances(const Model& model) {
  ModelValues values(model.values());
  NonDigitModel& m = *values;
  // The upper half of the axes gets a quarter of the residual variance, which is below it as long
  // as it is positive. The lower half keeps the variances of the given model.
  for (int c = 0; c < ClassCount; ++c)
    for (int j = AxisCount / 2; j < AxisCount; ++j) m.AxisVariances[c][j] = m.ResidualVariance * 0.25f;
  return Model(values);
}

// Axis values just below the middle between two steps of their integer
// copy, all on the same side: for features of one sign the rounding errors
// add up instead of cancelling, which is what the bounds must allow for.
Model WithCoherentRounding() {
  ModelValues values = test::UniformValues(0.01f, 0.5f);
  NonDigitModel& m = *values;
  std::mt19937 rng(43);
  for (int c = 0; c < ClassCount; ++c) {
    // The step grows with the class, 1.6e-4 for class 0 and 1.76e-4 for class 10, so no two
    // classes share a scale.
    const double step = 1.6e-4 * (1.0 + 0.01 * c);
    for (int j = 0; j < AxisCount; ++j) {
      for (int k = 0; k < FeatureDim; ++k) {
        // The cast comes before the subtraction because rng() is unsigned: a remainder of 5 minus
        // 1000 would wrap around instead of giving -995.
        const int steps = static_cast<int>(rng() % 2001) - 1000;
        // The nearest whole step is the drawn one for both signs: 3.4995 rounds to 3 and -2.5005
        // to -3, each leaving +0.4995 of a step. The gap of 0.0005 to the middle is wider than the
        // float's own rounding, at most about 0.00006 of a step at 1000 steps, so the conversion
        // cannot tip a value over.
        m.ClassAxes[c][j][k] = static_cast<float>(step * (steps + 0.4995));
      }
      // This has to follow the loop over k, which would otherwise overwrite the element with an
      // ordinary value.
      m.ClassAxes[c][j][j] = static_cast<float>(step * CandidateModel::AxisSteps);  // sets the step
      m.AxisVariances[c][j] = 1.0f;
    }
    for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = 0.001f * static_cast<float>(c);
  }
  return Model(values);
}

// Means and axes so large in the first classes that the exact distance's
// running float residual overflows to minus infinity part way through the
// axes, while the same sums in double stay finite; smaller in the others.
Model WithOverflowingResidual() {
  ModelValues values = test::UniformValues(2e8f, 0.5f);
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    // The size falls by 15 percent from class to class: 2e8 for class 0, about 3.9e7 for class 10.
    // The model thus runs from classes that overflow to ones well below that size.
    const float size = 2e8f * std::pow(0.85f, static_cast<float>(c));
    for (float& x : m.ClassMeans[c]) x = size;
    for (int j = 0; j < AxisCount; ++j) {
      for (float& x : m.ClassAxes[c][j]) x = size;
      m.AxisVariances[c][j] = 2e8f;
    }
  }
  return Model(values);
}

// The list is built on the first call and then shared by the tests of all implementations, so the
// models are made once and each implementation meets the same ones.
const std::vector<ModelCase>& Models() {
  static const std::vector<ModelCase> models = [] {
    Random random(41);
    std::vector<ModelCase> list;
    // The stroke model must stay first, because the batch test takes Models()[0] and uses its
    // candidates without asking whether they are usable.
    list.push_back({"stroke", test::StrokeModel(), true});
    list.push_back({"stroke with twins", WithTwins(test::StrokeModel()), true});
    list.push_back({"stroke with small variances", WithSmallVariances(test::StrokeModel()), false});
    list.push_back({"stroke with a tiny residual", WithTinyResidual(test::StrokeModel()), false});
    list.push_back({"orthonormal", test::OrthonormalModel(random), false});
    list.push_back({"coherent rounding", WithCoherentRounding(), false});
    list.push_back({"overflowing running residual", WithOverflowingResidual(), false});
    list.push_back({"never loaded (all zero)", Model(), false});
    list.push_back({"uniform", test::UniformModel(0.5f, 0.25f), false});
    const std::filesystem::path shipped = DefaultModelPath();
    // The shipped model joins only where its file exists, so the tests also run without it. It is
    // not marked realistic, so its rankings are checked but not how many classes drop out.
    if (std::filesystem::exists(shipped)) list.push_back({"shipped", Model::Load(shipped), false});
    return list;
  }();
  return models;
}

Vector FeaturesOf(const test::TestBitmap& bitmap) {
  Vector v;
  ReferenceFeatures(bitmap.data(), v.data());
  return v;
}

// Drawings of every class, other drawn bitmaps, the zero vector and raw
// vectors of several magnitudes.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = [] {
    Random random(42);
    std::vector<Vector> list;
    // The drawings must stay at the front with twelve to a class (40 to 51): the ranking test
    // counts the first ClassCount * 12 vectors as drawings, and the batch test steps through them
    // by that spacing.
    for (int c = 0; c < ClassCount; ++c)
      for (int i = 40; i < 52; ++i) list.push_back(FeaturesOf(test::DrawClassSample(c, i)));
    for (const test::TestBitmap& bitmap : test::MixedBitmaps(random, 120)) list.push_back(FeaturesOf(bitmap));
    list.push_back({});
    for (float sign : {1.0f, -1.0f}) {
      // All features equal, at a length of one: with a single sign, rounding errors on the same
      // side add up, which is the case the coherent rounding model is made for.
      list.emplace_back();
      list.back().fill(sign / std::sqrt(static_cast<float>(FeatureDim)));
    }
    // The larger scales also give vectors that quantize may refuse, since at 3.0 a feature can
    // pass 2 in size. The bounds test skips those, while the ranking test still demands the right
    // result for them.
    for (double scale : {1e-3, 0.1, 1.0, 1.5, 3.0}) {
      list.emplace_back();
      for (float& f : list.back()) f = static_cast<float>(scale * test::Uniform(random, -1.0, 1.0));
    }
    return list;
  }();
  return vectors;
}

class CandidateKernels : public test::EachImplementation {
 protected:
  const NearestClassKernels& nearest() const { return kernels().nearest; }
};

TEST_P(CandidateKernels, EveryDistanceLiesWithinItsBounds) {
  auto scratch = std::make_unique<ClassifierScratch>();
  CandidateScratch& work = scratch->candidates;
  for (const ModelCase& m : Models()) {
    const auto prepared = PrepareModel(m.model.values());
    // Without usable candidates there are no bounds to check. The ranking test does not skip such
    // models, so they are still covered there.
    if (!prepared->candidates.usable) continue;
    int bounded = 0;
    for (std::size_t v = 0; v < Vectors().size(); ++v) {
      const float* x = Vectors()[v].data();
      // A negative result means that the vector was refused. Otherwise it is a limit on the length
      // of the rounding error, handed to bounds below so that the bounds cover what the integer
      // features lost.
      const double feature_error = nearest().quantize(x, work.features);
      if (feature_error < 0.0) continue;
      // The lengths are taken from the unrounded floats, the projections from the integer
      // features. bounds needs both, so it has to come last.
      nearest().bound_lengths(*prepared, x, work.lengths);
      nearest().coarse(prepared->candidates, work.features, work.projections);
      nearest().bounds(prepared->candidates, work.projections, work.lengths, feature_error, work.lower, work.upper);
      for (int c = 0; c < ClassCount; ++c) {
        const float d = ClassDistance(m.model.values(), x, c);
        // A NaN compares false with both bounds, so it would fail the assertions whatever the
        // bounds are.
        if (std::isnan(d)) continue;
        ASSERT_LE(work.lower[c], d) << m.name << " model, vector " << v << ", class " << c;
        ASSERT_GE(work.upper[c], d) << m.name << " model, vector " << v << ", class " << c;
        // Infinite bounds pass the two assertions without saying anything, so the pairs with both
        // ends finite are counted, and the model must have at least one.
        bounded += std::isfinite(work.lower[c]) && std::isfinite(work.upper[c]);
      }
    }
    EXPECT_GT(bounded, 0) << m.name << " model: no finite bound at all";
  }
}

TEST_P(CandidateKernels, RankingsFromTheCandidatesAreTheReferences) {
  auto scratch = std::make_unique<ClassifierScratch>();
  for (const ModelCase& m : Models()) {
    const auto prepared = PrepareModel(m.model.values());
    long projected = 0, drawings = 0;
    for (std::size_t v = 0; v < Vectors().size(); ++v) {
      Ranking fast;
      const int count = ClassifyNearest(nearest(), *prepared, Vectors()[v].data(), *scratch, fast);
      const Ranking reference = ClassifyFeatureVector(m.model.values(), Vectors()[v].data());
      ASSERT_TRUE(test::SameRanking(fast, reference))
          << m.name << " model, vector " << v << " (" << count << " classes projected)";
      // Only drawings count towards the average. For the zero and raw vectors the bounds need not
      // leave many classes out.
      if (v < ClassCount * 12u) {
        projected += count;
        ++drawings;
      }
    }
    if (m.realistic) {
      // On average fewer than 12 classes may be projected for a drawing: 100 drawings must stay
      // below 1200 together. Single drawings may need more.
      EXPECT_LT(projected, drawings * 12) << m.name << " model: the bounds leave too few classes out";
    }
  }
}

TEST_P(CandidateKernels, BatchesShareTheCoarsePassWithoutChangingIt) {
  const auto prepared = PrepareModel(Models()[0].model.values());
  auto single = std::make_unique<CandidateScratch>();
  auto batch = std::make_unique<CandidateScratch[]>(CoarseBatch);
  for (int count = 1; count <= CoarseBatch; ++count) {
    CandidateScratch* works[CoarseBatch];
    for (int i = 0; i < count; ++i) {
      works[i] = &batch[i];
      // A stride of 13 over twelve drawings a class moves on by one class and one drawing: with
      // count 1, the first two characters are vector 1 (class 0) and vector 14 (class 1, its third
      // drawing). A refused vector would leave no valid features to project, hence the assertion.
      ASSERT_GE(nearest().quantize(Vectors()[13 * i + count].data(), batch[i].features), 0.0);
    }
    nearest().coarse_batch(prepared->candidates, works, count);
    for (int i = 0; i < count; ++i) {
      // The features are copied rather than quantized again, so both passes start from the same
      // integers and a difference can only come from the projections.
      std::copy(std::begin(batch[i].features), std::end(batch[i].features), single->features);
      nearest().coarse(prepared->candidates, single->features, single->projections);
      for (int c = 0; c < ClassCount; ++c)
        for (int j = 0; j < CandidateModel::AxisLanes; ++j)
          ASSERT_EQ(batch[i].projections[c][j], single->projections[c][j])
              << "batch of " << count << ", character " << i << ", class " << c << ", axis " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, CandidateKernels, testing::ValuesIn(FastImplementations()), test::NameOf);

TEST(QuantizeFeatures, RoundsToStepsOrRefuses) {
  constexpr double kStep = 1.0 / CandidateModel::FeatureSteps;
  struct Case {
    const char* name;
    float value;  // every feature
    float first;  // feature 0
    bool refused;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The half steps lie in the middle between two steps, where either neighbour is accepted. 1.99
  // passes as a single large feature while 2.0 does not, and 0.6 is refused only because all
  // features have it: the limit also concerns the vector as a whole.
  const Case cases[] = {
      {"zero", 0.0f, 0.0f, false},
      {"unit vector", static_cast<float>(1.0 / std::sqrt(120.0)), static_cast<float>(1.0 / std::sqrt(120.0)), false},
      {"one large", 0.0f, 1.99f, false},
      {"half steps", static_cast<float>(0.5 * kStep), static_cast<float>(1.5 * kStep), false},
      {"too large", 0.0f, 2.0f, true},
      {"too negative", 0.0f, -2.5f, true},
      {"not a number", 0.0f, nan, true},
      {"infinite", 0.0f, std::numeric_limits<float>::infinity(), true},
      {"sum would overflow", 0.6f, 0.6f, true},
  };
  std::vector<QuantizeFeaturesKernel> kernels = {QuantizeFeaturesPortable};
#if ZURARU_X86_64_KERNELS
  // The build may contain the AVX2 kernel while the processor lacks the instructions, and calling
  // it there would stop the test with an illegal instruction.
  if (ImplementationAvailable(Implementation::Avx2)) {
    kernels.push_back(QuantizeFeaturesAvx2);
  }
#endif
  for (const Case& t : cases) {
    Vector x;
    x.fill(t.value);
    x[0] = t.first;
    for (QuantizeFeaturesKernel quantize : kernels) {
      std::int16_t q[FeatureDim];
      const double error = quantize(x.data(), q);
      // A refusal must be a negative number; a NaN would fail this comparison. The contents of q
      // are not looked at after a refusal.
      if (t.refused) {
        EXPECT_LT(error, 0.0) << t.name;
        continue;
      }
      ASSERT_GE(error, 0.0) << t.name;
      double exact = 0.0;
      for (int k = 0; k < FeatureDim; ++k) {
        const double rest = x[k] - q[k] * kStep;
        EXPECT_LE(std::fabs(rest), 0.5 * kStep) << t.name << ", feature " << k;
        exact += rest * rest;
      }
      // The returned error may not fall below the true length of the rounding error, or the bounds
      // built on it could be too narrow. It may exceed it by a thousandth; the 1e-12 leaves room
      // where the true error is zero.
      EXPECT_GE(error, std::sqrt(exact)) << t.name;
      EXPECT_LE(error, std::sqrt(exact) * 1.001 + 1e-12) << t.name;
    }
  }
}

}  // namespace
}  // namespace zuraru
