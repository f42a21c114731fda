// One call from an image to its recognition, over the image reader and
// Recognize.
#include "zuraru/image.hpp"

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

}  // namespace zuraru
