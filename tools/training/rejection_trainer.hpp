// Trains the rejection data of a model: renders the other characters of the
// training fonts (the 3,755 common Chinese characters of GB2312, digits,
// letters, marks) and kinds of noise, measures a background class for each,
// fits the rule that tells the 33 classes from the rest, and reports how
// well it does on faces and characters it never saw.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "training/trainer.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru::training {

struct RejectionTrainingOptions {
  // The 33-class model that the rule works with, and the options it was
  // trained with: its fonts are the background's fonts.
  std::filesystem::path model_file;
  TrainingOptions model_training;
  // Fonts of model_training.fonts held out for the figures: the figures
  // come from a model, background and rule that never saw them.
  std::vector<std::string> held_out_fonts;
  // Every how many background characters one is held out for the figures.
  int held_out_every = 8;
  int samples_per_font = 6;       // per background character and font
  int noise_samples = 300;        // per kind of noise, for training and for the figures each
  int noise_clusters = 16;        // background classes per kind of noise
  int class_samples = 40;         // per class and font, for fitting and measuring the rule
  double rejected_right = 0.008;  // share of right answers the rule may reject (tuning fonts, and calibration fonts)
  // Per class and font, fresh samples of the tuning fonts that set the
  // rule's level: none of them took part in the fit, and enough of them
  // that the few right answers past the level are not a handful.
  int level_samples = 200;
  // Fonts of model_training.fonts that move the level: a model, background
  // and rule trained without them show how many more of a new face's right
  // answers the tuning fonts' level rejects. None of the held_out_fonts.
  std::vector<std::string> calibration_fonts;
  int bar_samples = 400;  // per bar and font, for the rule of the two bars by the text height
};

struct RejectionTrainingResult {
  RejectionValues rejection;
  std::string report;
  std::string summary;
};

RejectionTrainingResult TrainRejection(const RejectionTrainingOptions& options);

}  // namespace zuraru::training
