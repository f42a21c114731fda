#include "training/calibration.hpp"

#include <gtest/gtest.h>

#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

ConfidenceBins Bins(std::initializer_list<std::array<long, 3>> index_samples_correct) {
  ConfidenceBins bins;
  for (const auto& [index, samples, correct] : index_samples_correct) {
    bins.samples[index] = samples;
    bins.correct[index] = correct;
  }
  return bins;
}

TEST(Calibration, RisingRatesAreKeptWithTheirPseudoSamples) {
  // Rates (right + 1) / (samples + 2): 4/10, 7/10, 9/10.
  const auto table = CalibrateConfidence(Bins({{0, 8, 3}, {1, 8, 6}, {2, 8, 8}}));
  EXPECT_FLOAT_EQ(table[0], 0.4f);
  EXPECT_FLOAT_EQ(table[1], 0.7f);
  EXPECT_FLOAT_EQ(table[2], 0.9f);
  // Bins above without samples keep the last entry.
  EXPECT_FLOAT_EQ(table[49], 0.9f);
}

TEST(Calibration, AFallingPairIsPooledByWeight) {
  // 10/12 then 6/12 pool to 16/24; the bin above (30/32) stays higher.
  const auto table = CalibrateConfidence(Bins({{10, 10, 9}, {11, 10, 5}, {12, 30, 29}}));
  EXPECT_FLOAT_EQ(table[10], 16.0f / 24);
  EXPECT_FLOAT_EQ(table[11], 16.0f / 24);
  EXPECT_FLOAT_EQ(table[12], 30.0f / 32);
  // Bins below the first with samples take its entry.
  EXPECT_FLOAT_EQ(table[0], 16.0f / 24);
}

TEST(Calibration, ASparseBinIsNotTakenAtFaceValue) {
  // One right answer alone would be a rate of 1; smoothed it is 2/3 and
  // pools with the lower bin of many samples below it.
  const auto table = CalibrateConfidence(Bins({{20, 100, 90}, {21, 1, 1}}));
  EXPECT_LT(table[21], 0.95f);
  EXPECT_FLOAT_EQ(table[20], table[21]);
}

TEST(Calibration, NoSamplesGiveOneHalfEverywhere) {
  for (const float entry : CalibrateConfidence(ConfidenceBins{})) EXPECT_FLOAT_EQ(entry, 0.5f);
}

TEST(Calibration, AnyBinsGiveANonDecreasingTableInsideZeroToOne) {
  for (std::uint64_t trial = 0; trial < 50; ++trial) {
    SampleRandom random(trial);
    ConfidenceBins bins;
    for (int i = 0; i < ConfidenceEntries; ++i) {
      bins.samples[i] = random.Chance(0.3) ? 0 : random.Between(1, 1000);
      bins.correct[i] = bins.samples[i] == 0 ? 0 : random.Between(0, static_cast<int>(bins.samples[i]));
    }
    const auto table = CalibrateConfidence(bins);
    for (int i = 0; i < ConfidenceEntries; ++i) {
      EXPECT_GT(table[i], 0.0f);
      EXPECT_LT(table[i], 1.0f);
      if (i > 0) {
        EXPECT_GE(table[i], table[i - 1]) << "trial " << trial << " entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zuraru::training
