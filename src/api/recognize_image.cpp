// One call from an image to its recognition, over the image reader and
// Recognize, and the same for many inputs on the parallel runner: each
// chunk reads its inputs and recognises their bitmaps together, and the
// results go back to the caller's thread in input order.
#include <algorithm>
#include <new>
#include <utility>

#include "api/recognition.hpp"
#include "input/binarize.hpp"
#include "input/decode.hpp"
#include "support/in_order.hpp"
#include "zuraru/image.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru {

RecognizeOptions OptionsInBitmapPixels(const RecognizeOptions& options, double scale) {
  CheckRecognizeOptions(options);
  RecognizeOptions in_bitmap = options;
  if (options.text_height) in_bitmap.text_height = static_cast<float>(*options.text_height * scale);
  return in_bitmap;
}

ImageRecognition RecognizeImage(const Model& model, const ReadResult& read, const RecognizeOptions& recognize) {
  CheckRecognizeOptions(recognize);
  ImageRecognition result;
  if (!read.ok()) {
    result.error = read.error();
    return result;
  }
  result.recognition = Recognize(model, read.bitmap().bits, OptionsInBitmapPixels(recognize, read.bitmap().scale()));
  result.warnings = read.bitmap().warnings;
  return result;
}

ImageRecognition RecognizeImage(const Model& model, const std::filesystem::path& file, const ReadOptions& options,
                                const RecognizeOptions& recognize) {
  CheckRecognizeOptions(recognize);
  return RecognizeImage(model, ReadImage(file, options), recognize);
}

ImageRecognition RecognizeImage(const Model& model, const ImageView& image, const ReadOptions& options,
                                const RecognizeOptions& recognize) {
  CheckRecognizeOptions(recognize);
  return RecognizeImage(model, PrepareImage(image, options), recognize);
}

namespace {

// The bitmap of an input that is not one already, or why there is none.
// Out of memory is the one failure expected while reading: it costs this
// input only.
ReadResult ReadSource(const ImageSource& source, const ReadOptions& options) {
  try {
    if (const auto* file = std::get_if<std::filesystem::path>(&source)) return ReadImage(*file, options);
    if (const auto* bytes = std::get_if<ImageBytes>(&source)) return DecodeImage(bytes->bytes, options);
    return PrepareImage(std::get<ImageView>(source), options);
  } catch (const std::bad_alloc& e) {
    return ImageError{ImageErrorKind::Unreadable, e.what()};
  }
}

// The bitmaps of a chunk, packed one after the other for RecognizeChunk,
// with each one's options and the result it goes to.
struct ChunkBitmaps {
  std::vector<std::uint8_t> packed;
  std::vector<RecognizeOptions> options;
  std::vector<std::size_t> slots;

  void Add(Bitmap bitmap, const RecognizeOptions& own, std::size_t slot) {
    packed.insert(packed.end(), bitmap.begin(), bitmap.end());
    options.push_back(own);
    slots.push_back(slot);
  }
};

// The results of inputs [chunk.begin, chunk.end); none when the run is
// being stopped.
std::vector<ImageRecognition> RecognizeSources(const Model& model, std::span<const ImageSource> inputs,
                                               const ImageBatchOptions& options, const ParallelChunk& chunk) {
  std::vector<ImageRecognition> results(chunk.end - chunk.begin);
  ChunkBitmaps bitmaps;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (chunk.stopping()) return {};
    const ImageSource& source = inputs[chunk.begin + i];
    if (const auto* bitmap = std::get_if<Bitmap>(&source)) {
      bitmaps.Add(*bitmap, options.recognize, i);
      continue;
    }
    ReadResult read = ReadSource(source, options.read);
    if (!read.ok()) {
      results[i].error = read.error();
      continue;
    }
    bitmaps.Add(read.bitmap().bits, OptionsInBitmapPixels(options.recognize, read.bitmap().scale()), i);
    results[i].warnings = std::move(read.bitmap().warnings);
  }
  if (bitmaps.slots.empty()) return results;
  std::vector<Recognition> recognitions(bitmaps.slots.size());
  RecognizeChunk(model, bitmaps.packed, recognitions, bitmaps.options);
  for (std::size_t r = 0; r < recognitions.size(); ++r) results[bitmaps.slots[r]].recognition = recognitions[r];
  return results;
}

void CheckBatch(std::span<const ImageSource> inputs, const ImageBatchOptions& options) {
  CheckRecognizeOptions(options.recognize);
  input::CheckLevel(options.read);
  for (const ImageSource& source : inputs)
    if (const auto* view = std::get_if<ImageView>(&source)) input::CheckView(*view);
}

}  // namespace

bool RecognizeImages(const Model& model, std::span<const ImageSource> inputs, const ImageBatchOptions& options) {
  CheckBatch(inputs, options);
  if (inputs.empty()) return true;
  const auto threads = static_cast<std::size_t>(ResolveThreads(options.threads));
  const InOrderRun<ImageRecognition> run{
      .threads = static_cast<int>(threads),
      // A small batch is still spread over every thread.
      .chunk = std::clamp<std::size_t>((inputs.size() + threads - 1) / threads, 1, BatchChunk),
      .poll_interval = options.poll_interval,
      .deliver = options.deliver,
      .keep_going = options.keep_going};
  return RunInOrder(inputs.size(), run,
                    [&](const ParallelChunk& chunk) { return RecognizeSources(model, inputs, options, chunk); });
}

std::vector<ImageRecognition> RecognizeImages(const Model& model, std::span<const ImageSource> inputs,
                                              const ReadOptions& options, const RecognizeOptions& recognize,
                                              int threads) {
  std::vector<ImageRecognition> results(inputs.size());
  ImageBatchOptions batch;
  batch.read = options;
  batch.recognize = recognize;
  batch.threads = threads;
  batch.deliver = [&results](std::size_t index, ImageRecognition&& result) { results[index] = std::move(result); };
  RecognizeImages(model, inputs, batch);
  return results;
}

}  // namespace zuraru
