// One call from an image to its recognition, over the image reader and
// Recognize.
#include "zuraru/image.hpp"

namespace zuraru {

ImageRecognition RecognizeImage(const Model& model, const ReadResult& read) {
  ImageRecognition result;
  if (!read.ok()) {
    result.error = read.error();
    return result;
  }
  result.recognition = Recognize(model, read.bitmap().bits);
  result.warnings = read.bitmap().warnings;
  return result;
}

ImageRecognition RecognizeImage(const Model& model, const std::filesystem::path& file, const ReadOptions& options) {
  return RecognizeImage(model, ReadImage(file, options));
}

ImageRecognition RecognizeImage(const Model& model, const ImageView& image, const ReadOptions& options) {
  return RecognizeImage(model, PrepareImage(image, options));
}

}  // namespace zuraru
