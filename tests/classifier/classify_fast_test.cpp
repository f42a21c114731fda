// The exact distances of the fast classifiers against ClassDistance, and
// their ranking against ClassifyFeatureVector, bit for bit, on well-formed
// and on hostile models.
#include "classifier/classify_fast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "classifier/classify.hpp"
#include "fast/equality.hpp"
#include "pipeline/kernels.hpp"
#include "pipeline/pipeline.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;

// Values over many magnitudes and both signs, some zero, variances
// included: distances come out huge, tiny, negative, infinite or NaN.
Model WildModel(Random& random) {
  ModelValues values;
  NonDigitModel& m = *values;
  // One value in ten is zero and one in ten lies anywhere up to a million in size. The rest draw
  // their exponent evenly from -8 to 3, so that small magnitudes come up as often as large ones.
  auto wild = [&] {
    switch (test::UniformInt(random, 0, 9)) {
      case 0:
        return 0.0f;
      case 1:
        return static_cast<float>(test::Uniform(random, -1e6, 1e6));
      default:
        return static_cast<float>(test::Uniform(random, -1, 1) * std::pow(10.0, test::Uniform(random, -8, 3)));
    }
  };
  for (auto& cls : m.ClassAxes)
    for (auto& axis : cls)
      for (float& v : axis) v = wild();
  for (auto& mean : m.ClassMeans)
    for (float& v : mean) v = wild();
  for (auto& row : m.AxisVariances)
    for (int j = 0; j < AxisCount; ++j) row[j] = wild();
  // The residual variance is drawn like the rest, so it can be negative, which no trained model
  // would have.
  m.ResidualVariance = wild();
  for (float& v : m.ConfidenceTable) v = static_cast<float>(test::Uniform(random, -0.5, 1.5));
  return Model(values);
}

// The other test has a ModelCase and a Models() too. Both sit in unnamed namespaces, so the two do
// not clash when linked into one program.
struct ModelCase {
  const char* name;
  Model model;
};

// The list is built anew on each call, but from a fixed seed, so the tests of all implementations
// get equal models.
std::vector<ModelCase> Models() {
  Random random(31);
  std::vector<ModelCase> models;
  models.push_back({"orthonormal", test::OrthonormalModel(random)});
  models.push_back({"wild", WildModel(random)});
  // The generator has moved on since the model above, so this is a second wild model and not the
  // same one with a changed residual. A residual of zero would otherwise come up in only about one
  // draw in ten, so it is set by hand.
  ModelValues no_residual(WildModel(random).values());
  no_residual->ResidualVariance = 0;
  models.push_back({"wild, residual 0", Model(no_residual)});
  models.push_back({"never loaded (all zero)", Model()});
  models.push_back({"uniform", test::UniformModel(0.5f, 0.25f)});
  return models;
}

// Unit vectors as the pipeline makes them, the zero vector, and raw
// vectors of many magnitudes.
std::vector<std::array<float, FeatureDim>> FeatureVectors(Random& random, int count) {
  std::vector<std::array<float, FeatureDim>> vectors;
  // The zero vector goes in first, so it is there for any count.
  vectors.push_back({});
  for (const test::TestBitmap& bitmap : test::MixedBitmaps(random, count / 4)) {
    vectors.emplace_back();
    ReferenceFeatures(bitmap.data(), vectors.back().data());
  }
  // The raw vectors fill the list up to count, however many bitmaps came before them. Each has one
  // scale between 1e-4 and 1e4 for all its features, so whole vectors are small or large.
  while (static_cast<int>(vectors.size()) < count) {
    const double scale = std::pow(10.0, test::Uniform(random, -4.0, 4.0));
    vectors.emplace_back();
    for (float& f : vectors.back()) f = static_cast<float>(scale * test::Uniform(random, -1.0, 1.0));
  }
  return vectors;
}

class ClassifierKernels : public test::EachImplementation {};

TEST_P(ClassifierKernels, DistancesAndRankingsMatchTheReference) {
  Random random(32);
  const auto vectors = FeatureVectors(random, 400);
  auto scratch = std::make_unique<ClassifierScratch>();
  // Distances come back in the order of chosen. With each class at its own number, got[c] is the
  // distance of class c, and the same list serves RankNearestOf below.
  for (int c = 0; c < ClassCount; ++c) scratch->chosen[c] = c;
  for (const ModelCase& m : Models()) {
    const auto prepared = PrepareModel(m.model.values());
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      float got[ClassCount];
      ExactDistancesOfChosen(kernels().nearest, *prepared, vectors[v].data(), ClassCount, *scratch, got);
      for (int c = 0; c < ClassCount; ++c) {
        const float expected = ClassDistance(m.model.values(), vectors[v].data(), c);
        // A wild model can give a NaN on both sides, where a plain == would fail although the two
        // agree.
        ASSERT_TRUE(test::SameFloat(got[c], expected))
            << m.name << " model, vector " << v << ", class " << c << ": " << got[c] << " instead of " << expected;
      }
      Ranking fast;
      RankNearestOf(scratch->chosen, got, ClassCount, fast);
      ASSERT_TRUE(test::SameRanking(fast, ClassifyFeatureVector(m.model.values(), vectors[v].data())))
          << m.name << " model, vector " << v;
    }
  }
}

// Chosen sets of every size: the kernels group the classes and spread
// their length steps by the count, and take class 32 (the last) apart.
std::vector<std::vector<int>> ChosenSets(Random& random) {
  // Each count gives six sets: the first classes, the last classes and four random ones. All are
  // ascending and free of repeats.
  std::vector<std::vector<int>> sets;
  for (int count = 1; count <= ClassCount; ++count) {
    std::vector<int> first(count), last(count);
    for (int i = 0; i < count; ++i) {
      first[i] = i;
      // With count 2 this gives ClassCount - 2 and ClassCount - 1, so the last class is in these
      // sets at every size, while the sets from the front reach it only when all classes are
      // chosen.
      last[i] = ClassCount - count + i;
    }
    sets.push_back(first);
    sets.push_back(last);
    for (int n = 0; n < 4; ++n) {
      std::vector<int> all(ClassCount);
      for (int c = 0; c < ClassCount; ++c) all[c] = c;
      // Shuffling all classes and keeping the front draws count different ones; drawing them one
      // by one could repeat a class. The sort then restores the ascending order of the other sets.
      std::shuffle(all.begin(), all.end(), random);
      std::vector<int> some(all.begin(), all.begin() + count);
      std::sort(some.begin(), some.end());
      sets.push_back(some);
    }
  }
  return sets;
}

TEST_P(ClassifierKernels, DistancesOfChosenClassesMatchTheReference) {
  Random random(33);
  // Few vectors are enough here, since each one is run against six sets for each count and every
  // model.
  const auto vectors = FeatureVectors(random, 16);
  const auto sets = ChosenSets(random);
  auto scratch = std::make_unique<ClassifierScratch>();
  for (const ModelCase& m : Models()) {
    const auto prepared = PrepareModel(m.model.values());
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      for (const std::vector<int>& set : sets) {
        const int count = static_cast<int>(set.size());
        std::copy(set.begin(), set.end(), scratch->chosen);
        float got[ClassCount];
        ExactDistancesOfChosen(kernels().nearest, *prepared, vectors[v].data(), count, *scratch, got);
        // Results are indexed by the position in the set, not by class: for the set {4, 9}, got[1]
        // belongs to class 9. Entries from count on are not read.
        for (int i = 0; i < count; ++i) {
          const float expected = ClassDistance(m.model.values(), vectors[v].data(), set[i]);
          ASSERT_TRUE(test::SameFloat(got[i], expected))
              << m.name << " model, vector " << v << ", " << count << " classes, class " << set[i] << ": " << got[i]
              << " instead of " << expected;
        }
      }
    }
  }
}

// A batch's characters projected together give each of them what its own
// projections give: lengths, squares and ratios bit for bit, whether the
// characters chose the same classes, some of them or none alike.
TEST_P(ClassifierKernels, SharedProjectionsOfABatchAreEachCharactersOwn) {
  const NearestClassKernels& nearest = kernels().nearest;
  // The pointer is null where an implementation has no shared projections, so this check must come
  // before the call below.
  if (nearest.exact_shared == nullptr) GTEST_SKIP() << "projections are not shared with this instruction set";
  Random random(35);
  const auto vectors = FeatureVectors(random, 16);
  const auto sets = ChosenSets(random);
  // Each character has two scratches, so that the shared and the single run cannot overwrite each
  // other's results before they are compared.
  std::vector<std::unique_ptr<ClassifierScratch>> shared, own;
  for (int q = 0; q < CoarseBatch; ++q) {
    shared.push_back(std::make_unique<ClassifierScratch>());
    own.push_back(std::make_unique<ClassifierScratch>());
  }
  // Comparing the bytes tells 0.0 from -0.0, which == does not. Two NaNs count as the same even if
  // their bits differ.
  auto same_double = [](double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  for (const ModelCase& m : Models()) {
    const auto prepared = PrepareModel(m.model.values());
    for (int trial = 0; trial < 300; ++trial) {
      // Batches start at two characters, because one alone has nothing to share.
      const int characters = test::UniformInt(random, 2, CoarseBatch);
      const float* features[CoarseBatch];
      ClassifierScratch* scratches[CoarseBatch];
      int counts[CoarseBatch];
      const std::vector<int>* first = &sets[test::UniformInt(random, 0, static_cast<int>(sets.size()) - 1)];
      for (int q = 0; q < characters; ++q) {
        // From the second character on, about half take the common set *first, so equal choices
        // are frequent. The first character draws its own set, and the others overlap with it by
        // chance.
        const std::vector<int>& set = q > 0 && test::UniformInt(random, 0, 1) == 0
                                          ? *first
                                          : sets[test::UniformInt(random, 0, static_cast<int>(sets.size()) - 1)];
        counts[q] = static_cast<int>(set.size());
        std::copy(set.begin(), set.end(), shared[q]->chosen);
        std::copy(set.begin(), set.end(), own[q]->chosen);
        features[q] = vectors[test::UniformInt(random, 0, static_cast<int>(vectors.size()) - 1)].data();
        scratches[q] = shared[q].get();
      }
      nearest.exact_shared(*prepared, features, counts, characters, scratches);
      for (int q = 0; q < characters; ++q) {
        nearest.exact(*prepared, features[q], counts[q], *own[q]);
        for (int i = 0; i < counts[q]; ++i) {
          // Lengths, squares and ratios are stored by class number, unlike the distances above.
          // Only chosen classes are compared: the scratches are reused from trial to trial, so the
          // other entries may be left from earlier ones.
          const int c = own[q]->chosen[i];
          ASSERT_TRUE(test::SameFloat(shared[q]->lengths[c], own[q]->lengths[c]))
              << m.name << " model, trial " << trial << ", character " << q << ", class " << c;
          for (int j = 0; j < AxisCount; ++j) {
            ASSERT_TRUE(same_double(shared[q]->squares[c][j], own[q]->squares[c][j]))
                << m.name << " model, trial " << trial << ", character " << q << ", class " << c << ", axis " << j;
            ASSERT_TRUE(same_double(shared[q]->ratios[c][j], own[q]->ratios[c][j]))
                << m.name << " model, trial " << trial << ", character " << q << ", class " << c << ", axis " << j;
          }
        }
      }
    }
  }
}

TEST(RankNearestOf, RanksLikeTheBubblePasses) {
  // Few distinct values, so that ties are common, with NaNs, infinities
  // and both zeros among them.
  const float values[] = {0.0f, -0.0f, 1.0f, 2.0f, 2.0f, -1.0f, INFINITY, -INFINITY, NAN, 1e-30f, 3.5f};
  std::array<int, ClassCount> all;
  for (int c = 0; c < ClassCount; ++c) all[c] = c;
  Random random(34);
  for (int i = 0; i < 20000; ++i) {
    std::array<float, ClassCount> distance;
    // Odd cases draw from the special values, even ones from the seven whole numbers 0 to 6. There
    // are more classes than that, so each even case has ties.
    for (float& d : distance)
      d = i % 2 ? values[test::UniformInt(random, 0, std::size(values) - 1)]
                : static_cast<float>(test::UniformInt(random, 0, 6));
    Ranking fast;
    // This must run before RankFiveNearest, which reorders distance and index in place; afterwards
    // the distances would no longer belong to the classes in all.
    RankNearestOf(all.data(), distance.data(), ClassCount, fast);
    std::array<int, ClassCount> index = all;
    RankFiveNearest(distance, index);
    for (int s = 0; s < RankedClasses; ++s) {
      ASSERT_EQ(fast.classes[s], index[s]) << "case " << i << ", rank " << s;
      ASSERT_TRUE(test::SameFloat(fast.distances[s], distance[s])) << "case " << i << ", rank " << s;
      // 0.0 and -0.0 are equal in a comparison, so the sign is checked on its own to show that the
      // right one of two tied zeros was taken.
      ASSERT_EQ(std::signbit(fast.distances[s]), std::signbit(distance[s])) << "case " << i << ", rank " << s;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, ClassifierKernels, testing::ValuesIn(FastImplementations()), test::NameOf);

}  // namespace
}  // namespace zuraru
