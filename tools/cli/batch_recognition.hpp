// Reading and recognising many images on several threads, with the results
// handed over in input order so that the output does not depend on the
// number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "imageio/image_files.hpp"
#include "zuraru/image.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {

struct ImageOutcome {
  std::optional<Recognition> recognition;  // set on success
  std::optional<ImageError> error;         // set on failure
  std::vector<ImageWarning> warnings;
};

// Recognises every input against `model` on `jobs` threads, each taking
// chunks of consecutive inputs through the library's batch entry point. `emit` is
// called on the calling thread once per input, in input order, as soon as
// that input and all before it are done; `progress` is called after each
// emit with the number done. `recognize_options` hold for every input, the
// text height in each image's own pixels.
void RecognizeInOrder(const Model& model, std::span<const imageio::ImageInput> inputs, const ReadOptions& options,
                      int jobs, const std::function<void(std::size_t index, const ImageOutcome&)>& emit,
                      const std::function<void(std::size_t done)>& progress = {},
                      const zuraru::RecognizeOptions& recognize_options = {});

}  // namespace zuraru::tool
