/*
 * Hands the usable inputs to the library as one batch and puts the others back in their places
 * among the results. SourcesOf picks out the usable inputs and notes where each stood;
 * RecognizeInOrder fills the gaps from the stored problems as results come in.
 */
#include "cli/batch_recognition.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuraru::tool {
namespace {

// The bytes of standard input, or why they cannot be used.
std::optional<ImageError> ReadStandardInput(std::vector<std::uint8_t>& bytes) {
  imageio::StandardInput read = imageio::ReadStandardInput(MaxImageFileBytes);
  if (read.failed) return ImageError{ImageErrorKind::Unreadable, "cannot read standard input"};
  if (!read.complete)
    return ImageError{ImageErrorKind::TooLarge,
                      "standard input holds more than " + std::to_string(MaxImageFileBytes) + " bytes"};
  bytes = std::move(read.bytes);
  return std::nullopt;
}

}  // namespace

Sources SourcesOf(std::vector<imageio::ImageInput>& inputs) {
  Sources sources;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    imageio::ImageInput& input = inputs[i];
    if (!input.problem && imageio::IsStandardInput(input.path)) {
      input.problem = ReadStandardInput(sources.standard_input);
      // The source refers to the buffer held in `sources`. Moving the struct keeps that buffer,
      // but a copy's source would still point at the first one's bytes.
      if (!input.problem) sources.sources.emplace_back(ImageBytes{sources.standard_input});
    } else if (!input.problem) {
      sources.sources.emplace_back(input.path);
    }
    if (!input.problem) sources.places.push_back(i);
  }
  return sources;
}

void RecognizeInOrder(const Model& model, std::span<const imageio::ImageInput> given, const ReadOptions& options,
                      int jobs, const std::function<void(std::size_t, const ImageRecognition&)>& emit,
                      const std::function<void(std::size_t)>& progress,
                      const zuraru::RecognizeOptions& recognize_options) {
  std::vector<imageio::ImageInput> inputs(given.begin(), given.end());
  const Sources sources = SourcesOf(inputs);
  std::size_t done = 0;
  const auto report = [&](const ImageRecognition& result) {
    emit(done, result);
    ++done;
    if (progress) progress(done);
  };
  // The inputs with a problem before `place`, in their places.
  const auto report_problems_before = [&](std::size_t place) {
    while (done < place) report(ImageRecognition{std::nullopt, inputs[done].problem, {}});
  };
  ImageBatchOptions batch;
  batch.read = options;
  batch.recognize = recognize_options;
  batch.threads = std::max(jobs, 1);
  // Relies on results arriving in source order. With inputs 0 and 2 usable and 1 not, places is
  // {0, 2}: source 1 first has input 1's problem reported, then its own result as number 2.
  batch.deliver = [&](std::size_t index, ImageRecognition&& result) {
    report_problems_before(sources.places[index]);
    report(result);
  };
  RecognizeImages(model, sources.sources, batch);
  // Problems after the last usable input, or all of them when none is usable, have no result to
  // bring them out.
  report_problems_before(inputs.size());
}

}  // namespace zuraru::tool
