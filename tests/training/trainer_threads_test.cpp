// The trainer's results do not depend on the number of threads.
#include <gtest/gtest.h>

#include "training/trainer.hpp"

namespace zuraru::training {
namespace {

// Trains on fixed fonts and a small sample count and compares the serialized models. One test
// varies the thread count alone and expects equal models and reports, the other varies the seed
// alone and expects a different model.
TEST(TrainerThreads, OneAndFourThreadsGiveTheSameModelAndReport) {
  TrainingOptions options;
  options.fonts = {"WenQuanYi Zen Hei", "Noto Sans CJK SC"};
  options.samples_per_class = 6;
  options.seed = 5;
  options.threads = 1;
  const TrainingResult one = Train(options);
  options.threads = 4;
  const TrainingResult four = Train(options);
  EXPECT_EQ(one.model.ToBytes(), four.model.ToBytes());
  EXPECT_EQ(one.report, four.report);
}

TEST(TrainerThreads, AnotherSeedGivesAnotherModel) {
  TrainingOptions options;
  options.fonts = {"WenQuanYi Zen Hei", "Noto Sans CJK SC"};
  options.samples_per_class = 6;
  options.threads = 4;
  options.seed = 5;
  const auto first = Train(options).model.ToBytes();
  options.seed = 6;
  // A trainer that ignored its seed would pass the equality test above, so this comparison rules
  // that out.
  EXPECT_NE(Train(options).model.ToBytes(), first);
}

}  // namespace
}  // namespace zuraru::training
