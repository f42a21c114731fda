// A labelled dataset for evaluation: a folder with one subfolder per class,
// named by the class's character (帐, 号, ..., R, M, B, -), or a list file
// whose lines are "path<TAB or spaces>character", the path relative to the
// list file's folder. In a list file, blank lines and lines starting with
// '#' are skipped, and the character is the last field, so paths may hold
// spaces. The label "none" (a folder "none/", or "none" in a list) marks
// images that are none of the classes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "imageio/image_files.hpp"

namespace zuraru::imageio {

// A dataset that cannot be used as a whole: names the file (and line).
class DatasetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The label of an image that is none of the 33 classes: a folder or a list
// label "none", for measuring the rejection of such inputs.
inline constexpr const char* NoneLabelText = "none";
inline constexpr int NoneLabel = -1;

struct LabelledImage {
  ImageInput input;
  int label;  // class index 0..32, or NoneLabel
};

// Largest list file read.
inline constexpr std::uintmax_t MaxListFileBytes = std::uintmax_t{64} << 20;

// "-" reads a list from standard input, its paths relative to the current
// folder. The files of a dataset folder that are not taken (hidden, not
// named as images, not in a class folder) are added to `skipped` when it is
// given.
std::vector<LabelledImage> ReadDataset(const std::filesystem::path& dataset,
                                       std::vector<SkippedFile>* skipped = nullptr);

}  // namespace zuraru::imageio
