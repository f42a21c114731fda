// Trains the second recognizer's data for a model: renders the classes
// from fonts, finds the discriminant projection of the edge-direction
// features, measures each class's quadratic discriminant, chooses its
// residual variance and calibrates the probabilities on faces it was not
// trained on, and reports it beside the exact pipeline on faces held out
// from everything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "training/progress.hpp"
#include "zuraru/second.hpp"

namespace zuraru::training {

struct SecondTrainingOptions {
  // The model the data goes with (its fingerprint), whose exact pipeline
  // the figures set beside the second recognizer's.
  std::filesystem::path model_file;
  std::vector<std::string> fonts;           // trained on
  std::vector<std::string> choice_fonts;    // the temperature of the probabilities is chosen on them
  std::vector<std::string> held_out_fonts;  // the figures alone; may be empty
  int samples_per_class = 300;              // per training font and class
  int choice_samples = 100;                 // per choice font and class
  int held_out_samples = 100;               // per held-out font and class
  int dim = 96;                             // of the projection
  int axes = 40;                            // per class
  // Weight of the scatter between the faces of a class against that
  // between the classes, in the projection: the classes alone span only 32
  // dimensions, and a class's faces show the rest of its shape.
  double face_weight = 1;
  std::uint64_t seed = 1;
  int threads = 0;  // 0: all cores
  ProgressCallback progress;
};

struct SecondTrainingResult {
  SecondValues values;
  std::string report;   // opens with the headline figures; the same inputs give the same text
  std::string summary;  // the held-out headline on one line
};

// Throws FontError or std::invalid_argument for unusable inputs (a missing
// font, a font in two roles, no choice font, a class no training font has).
SecondTrainingResult TrainSecond(const SecondTrainingOptions& options);

}  // namespace zuraru::training
