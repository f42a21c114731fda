// The tool's inputs through the library's batch calls (RecognizeImages,
// ReadFields): standard input read first, and the inputs that have a problem of their own (a folder
// without images, a second "-") reported in their places around the
// library's results, so that the output does not depend on the number of
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imageio/image_files.hpp"
#include "zuraru/image.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {

// What the library reads for the inputs without a problem, and where each
// of them stands among all the inputs.
struct Sources {
  std::vector<ImageSource> sources;
  std::vector<std::size_t> places;
  std::vector<std::uint8_t> standard_input;  // viewed by its source
};

// Reads standard input, once, if an input names it: a failure becomes that
// input's problem.
Sources SourcesOf(std::vector<imageio::ImageInput>& inputs);

// Recognises every input against `model` on `jobs` threads. `emit` is
// called on the calling thread once per input, in input order, as soon as
// that input and all before it are done; `progress` is called after each
// emit with the number done. `recognize_options` hold for every input, the
// text height in each image's own pixels.
void RecognizeInOrder(const Model& model, std::span<const imageio::ImageInput> inputs, const ReadOptions& options,
                      int jobs, const std::function<void(std::size_t index, const ImageRecognition&)>& emit,
                      const std::function<void(std::size_t done)>& progress = {},
                      const zuraru::RecognizeOptions& recognize_options = {});

}  // namespace zuraru::tool
