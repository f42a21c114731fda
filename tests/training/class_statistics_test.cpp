#include "training/class_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "classifier/classify.hpp"
#include "test_support.hpp"
#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

// A known distribution: along direction j of an orthonormal basis the
// standard deviation is sqrt(Variance(j)); the basis is the standard one
// turned by a Householder reflection, so no axis lies on a coordinate.
double Variance(int j) { return j < AxisCount ? 0.04 * std::pow(0.85, j) : 1e-6; }

std::array<double, FeatureDim> BasisVector(int j) {
  std::array<double, FeatureDim> v{}, u{};
  for (int i = 0; i < FeatureDim; ++i) u[i] = std::sin(0.37 * i + 1.0);
  double norm = 0;
  for (const double x : u) norm += x * x;
  v[j] = 1;
  // H e_j = e_j - 2 u (u . e_j) / |u|^2
  for (int i = 0; i < FeatureDim; ++i) v[i] -= 2 * u[i] * u[j] / norm;
  return v;
}

double Dot(const std::array<double, FeatureDim>& a, const std::array<double, FeatureDim>& b) {
  double sum = 0;
  for (int i = 0; i < FeatureDim; ++i) sum += a[i] * b[i];
  return sum;
}

double Gaussian(SampleRandom& random) {
  const double u = 1 - random.Uniform(), v = random.Uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
}

ClassMoments SyntheticClass(int samples, double mean_offset, std::uint64_t seed) {
  std::vector<std::array<double, FeatureDim>> basis;
  for (int j = 0; j < FeatureDim; ++j) basis.push_back(BasisVector(j));
  SampleRandom random(seed);
  ClassMoments moments;
  for (int n = 0; n < samples; ++n) {
    std::array<double, FeatureDim> x{};
    for (int i = 0; i < FeatureDim; ++i) x[i] = mean_offset * std::cos(i);
    for (int j = 0; j < FeatureDim; ++j) {
      const double a = Gaussian(random) * std::sqrt(Variance(j));
      for (int i = 0; i < FeatureDim; ++i) x[i] += a * basis[j][i];
    }
    Features f;
    for (int i = 0; i < FeatureDim; ++i) f[i] = static_cast<float>(x[i]);
    moments.Add(f);
  }
  return moments;
}

class ClassStatisticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shape_ = new ClassShape(ShapeOf(SyntheticClass(6000, 0.1, 11))); }
  static void TearDownTestSuite() { delete shape_; }
  static ClassShape* shape_;
};
ClassShape* ClassStatisticsTest::shape_ = nullptr;

TEST_F(ClassStatisticsTest, AxesAreOrthonormal) {
  for (int a = 0; a < AxisCount; ++a)
    for (int b = a; b < AxisCount; ++b)
      EXPECT_NEAR(Dot(shape_->axes[a], shape_->axes[b]), a == b ? 1.0 : 0.0, 1e-9) << a << " " << b;
}

TEST_F(ClassStatisticsTest, VariancesArePositiveAndSortedDownwards) {
  for (int j = 0; j < AxisCount; ++j) {
    EXPECT_GT(shape_->variances[j], 0.0);
    if (j > 0) {
      EXPECT_LE(shape_->variances[j], shape_->variances[j - 1]);
    }
  }
}

TEST_F(ClassStatisticsTest, LeadingAxesAndVariancesAreThoseOfTheDistribution) {
  // 6000 samples estimate a variance within a few per cent; adjacent true
  // variances differ by 15 %, so each axis is found on its own.
  for (int j = 0; j < 12; ++j) {
    EXPECT_GT(std::fabs(Dot(shape_->axes[j], BasisVector(j))), 0.97) << "axis " << j;
    EXPECT_NEAR(shape_->variances[j] / Variance(j), 1.0, 0.1) << "axis " << j;
  }
  EXPECT_NEAR(shape_->trailing_variance / Variance(AxisCount), 1.0, 0.1);
  double total = 0;
  for (int j = 0; j < FeatureDim; ++j) total += Variance(j);
  EXPECT_NEAR(shape_->feature_variance / (total / FeatureDim), 1.0, 0.05);
}

TEST_F(ClassStatisticsTest, MeanIsTheSampleMean) {
  for (const int i : {0, 1, 60, 119}) EXPECT_NEAR(shape_->mean[i], 0.1 * std::cos(i), 0.01) << i;
}

TEST(ClassStatistics, MergedMomentsEqualTheMomentsOfTheUnion) {
  SampleRandom random(5);
  std::vector<Features> samples(30);
  for (auto& f : samples)
    for (auto& v : f) v = static_cast<float>(random.Uniform(-1, 1));
  ClassMoments first, second, all;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    (n < 12 ? first : second).Add(samples[n]);
    all.Add(samples[n]);
  }
  first.Merge(second);
  EXPECT_EQ(first.count(), 30);
  for (const int i : {0, 7, 119}) {
    EXPECT_NEAR(first.sum()[i], all.sum()[i], 1e-12);
    EXPECT_NEAR(first.outer(i, 119), all.outer(i, 119), 1e-12);
    EXPECT_NEAR(first.outer(i, i), all.outer(i, i), 1e-12);
  }
}

TEST(ClassStatistics, OneSampleIsNotEnough) {
  ClassMoments moments;
  moments.Add(Features{});
  EXPECT_THROW(ShapeOf(moments), std::invalid_argument);
}

float FloatAt(const std::vector<char>& bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (int k = 0; k < 4; ++k)
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + k])) << (8 * k);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The file written through Model::Save holds each value where the file
// layout puts it: axes from byte 0 (480 bytes each, 30 per class), means
// from 475200, axis variances from 491040 (30 per class), the residual at
// 495000 and the confidence table at 495004, little-endian.
TEST(ClassStatistics, AssembledModelIsWrittenInTheFileLayout) {
  std::array<ClassShape, ClassCount> shapes;
  for (int c = 0; c < ClassCount; ++c) {
    for (int i = 0; i < FeatureDim; ++i) shapes[c].mean[i] = c + i / 1000.0;
    for (int j = 0; j < AxisCount; ++j) {
      shapes[c].variances[j] = 1.0 + c + j / 100.0;
      for (int i = 0; i < FeatureDim; ++i) shapes[c].axes[j][i] = c * 1000 + j + i / 1000.0;
    }
  }
  shapes[5].variances[29] = 0.001;  // below the floor
  std::array<float, ConfidenceEntries> table;
  for (int i = 0; i < ConfidenceEntries; ++i) table[i] = i / 50.0f;

  const Model model = AssembleModel(shapes, 0.25, 0.5, table);
  const auto dir = test::FreshTempDir("layout");
  model.Save(dir / "m.lib");
  std::ifstream in(dir / "m.lib", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 495204u);
  for (const int c : {0, 17, 32}) {
    for (const int j : {0, 29})
      for (const int i : {0, 119})
        EXPECT_EQ(FloatAt(bytes, (30 * c + j) * 480 + 4 * i), static_cast<float>(c * 1000 + j + i / 1000.0));
    EXPECT_EQ(FloatAt(bytes, 475200 + 480 * c + 4 * 3), static_cast<float>(c + 3 / 1000.0));
    EXPECT_EQ(FloatAt(bytes, 491040 + 4 * (30 * c + 7)), static_cast<float>(1.0 + c + 0.07));
  }
  EXPECT_EQ(FloatAt(bytes, 491040 + 4 * (30 * 5 + 29)), 0.5f);
  EXPECT_EQ(FloatAt(bytes, 495000), 0.25f);
  EXPECT_EQ(FloatAt(bytes, 495004), 0.0f);
  EXPECT_EQ(FloatAt(bytes, 495004 + 4 * 49), 49 / 50.0f);
  std::filesystem::remove_all(dir);
}

// With the bars sharing one class shape but for the mean, pulling the
// means together keeps which bar is nearer for every input and brings the
// ratio of the two distances toward 1.
TEST_F(ClassStatisticsTest, PulledBarMeansKeepTheNearerBarAndNarrowTheRatio) {
  std::array<ClassShape, ClassCount> shapes;
  shapes.fill(*shape_);
  for (int i = 0; i < FeatureDim; ++i) shapes[One].mean[i] += 0.05 * std::sin(0.3 * i);
  std::array<float, ConfidenceEntries> table{};
  const Model as_they_are = AssembleModel(shapes, 1e-4, 1e-4, table);
  std::array<ClassShape, ClassCount> pulled = shapes;
  PullBarMeans(pulled, 0.0625);
  const Model together = AssembleModel(pulled, 1e-4, 1e-4, table);
  for (int i = 0; i < FeatureDim; ++i)
    EXPECT_NEAR(pulled[Hyphen].mean[i] + pulled[One].mean[i], shapes[Hyphen].mean[i] + shapes[One].mean[i], 1e-12);

  SampleRandom random(5);
  for (int n = 0; n < 200; ++n) {
    Features x;
    const double along = random.Uniform(-1, 2);  // from beyond the hyphen to beyond 一
    for (int i = 0; i < FeatureDim; ++i)
      x[i] = static_cast<float>(shapes[Hyphen].mean[i] * (1 - along) + shapes[One].mean[i] * along +
                                0.02 * Gaussian(random));
    auto distances = [&](const Model& m) {
      return std::pair{ClassDistance(m.values(), x.data(), Hyphen), ClassDistance(m.values(), x.data(), One)};
    };
    const auto [hyphen, one] = distances(as_they_are);
    const auto [hyphen_pulled, one_pulled] = distances(together);
    if (std::fabs(hyphen - one) < 1e-3 * std::max(hyphen, one)) continue;  // too close to call in float
    SCOPED_TRACE(n);
    EXPECT_EQ(hyphen < one, hyphen_pulled < one_pulled);
    EXPECT_GE(std::min(hyphen_pulled, one_pulled) / std::max(hyphen_pulled, one_pulled),
              std::min(hyphen, one) / std::max(hyphen, one));
  }
}

}  // namespace
}  // namespace zuraru::training
