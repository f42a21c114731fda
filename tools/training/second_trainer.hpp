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

// The samples of one of TrainSecond's roles, as the inputs of a recognizer
// trained elsewhere (a network trained by a script) and measured beside
// the exact pipeline and the second recognizer: the same faces, seed and
// counts give the very samples TrainSecond renders in that role.
enum class SecondSampleRole { Training, Choice, HeldOut };

struct SecondInputOptions {
  std::filesystem::path model_file;   // the exact pipeline's answers
  std::filesystem::path second_file;  // the second recognizer's answers; none when empty
  // The second recognizer data whose whole answers with the text height are
  // recorded; second_file when empty.
  std::filesystem::path answers_file;
  std::vector<std::string> fonts;
  SecondSampleRole role = SecondSampleRole::Training;
  int samples_per_class = 100;
  // Per font, this many samples of none of the classes of each kind: other
  // Chinese characters, digits, letters and marks of the font (the
  // rejection trainer's background vocabulary, every held-out-every-th
  // character for the choice and held-out roles, the others for training)
  // and each kind of noise.
  int background_samples = 0;
  std::uint64_t seed = 1;
  int threads = 0;
  ProgressCallback progress;
};

// The class byte of a sample of none of the classes.
inline constexpr int SecondNoneClass = ClassCount;

// One record a sample, the classes' samples in font, class and sample
// order, then the background's in font, kind and sample order,
// little-endian:
//   class (0..32, or SecondNoneClass), font (its index in `fonts`), sample
//   number (up to 255), ExtractSecondImage's gray (SecondGrid^2 bytes) and
//   size (4 floats), the exact pipeline's five classes and confidence byte,
//   the second recognizer's five classes and their probabilities (floats;
//   all zero without second_file), the kind: 0 for a class, 1 + its
//   OutOfSet for the background; then what the model file with its
//   rejection data (and answers_file) answers when given the text height the
//   sample was drawn against: that height (float), the exact pipeline's
//   rejection score (float), verdict (a Verdict byte) and best class, and the second
//   stage's best class, its probability and the none probability (floats),
//   its verdict and rejection score (all zero without either file).
inline constexpr std::size_t SecondInputKindAt =
    3 + SecondGrid * SecondGrid + 4 * SecondSizeInputs + RankedClasses + 1 + RankedClasses + 4 * RankedClasses;
inline constexpr std::size_t SecondInputAnswersAt = SecondInputKindAt + 1;
inline constexpr std::size_t SecondInputRecordBytes = SecondInputAnswersAt + 4 + 4 + 1 + 1 + 1 + 4 + 4 + 1 + 4;

// Throws as TrainSecond does, and SecondError for a second_file that is
// not the model's.
std::vector<std::byte> SecondInputRecords(const SecondInputOptions& options);

}  // namespace zuraru::training
