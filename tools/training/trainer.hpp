// Trains a model from fonts and labelled sample images: renders or reads
// the samples, measures the classes with the library's own feature
// pipeline, chooses the residual variance and calibrates the confidence
// table on held-out data, and reports how well the model does there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zuraru/zuraru.hpp"

namespace zuraru::training {

struct TrainingOptions {
  // Font requests (see FindFont); each renders every class it has a glyph for.
  std::vector<std::string> fonts;
  // Labelled sample sets (see ListLabelledImages).
  std::vector<std::filesystem::path> sample_sets;
  // Fonts rendered only to check the final model, never trained on.
  std::vector<std::string> validation_fonts;
  int samples_per_class = 400;   // per font and class
  int validation_samples = 100;  // per validation font and class
  std::uint64_t seed = 1;
  int threads = 0;  // 0: all cores
  // Told how far the current stage is; called from the trainer's threads,
  // one call at a time.
  std::function<void(std::string_view stage, std::size_t done, std::size_t total)> progress;
  // When set, the held-out samples of the checking half that the fold
  // models got wrong are written there as PNG images.
  std::filesystem::path errors_folder;
};

struct TrainingResult {
  Model model;
  std::string report;   // plain text; the same inputs give the same text
  std::string summary;  // the held-out headline on one line
};

// Throws FontError, SampleError or std::invalid_argument for unusable
// inputs (a missing font, a class without samples, an unreadable image).
TrainingResult Train(const TrainingOptions& options);

}  // namespace zuraru::training
