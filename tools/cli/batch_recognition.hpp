// The tool's inputs through the library's RecognizeImages: standard input
// read first, and the inputs that have a problem of their own (a folder
// without images, a second "-") reported in their places around the
// library's results, so that the output does not depend on the number of
// threads.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "imageio/image_files.hpp"
#include "zuraru/image.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {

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
