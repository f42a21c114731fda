// A C++ host of RecognizeImage, so that a test can hold the library's
// answer for an image file to the tool's and the Python module's.
//
// usage: recognize_image_host --model FILE [--binarize NAME] IMAGE...
// prints per image: path TAB classes (spaces) TAB confidence TAB warning ids
// (spaces), or path TAB error: message
#include <cstdio>
#include <string>
#include <vector>

#include "zuraru/image.hpp"

namespace {

std::string Line(const std::string& path, const zuraru::ImageRecognition& result) {
  if (!result.recognition) return path + "\terror: " + result.error->Message();
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "" + string.
  std::string classes, warnings;
  for (const auto code : result.recognition->codes) {
    if (!classes.empty()) classes += ' ';
    classes += zuraru::ClassText(code);
  }
  for (const auto& warning : result.warnings) {
    if (!warnings.empty()) warnings += ' ';
    warnings += warning.id();
  }
  return path + "\t" + classes + "\t" + std::to_string(result.recognition->confidence) + "\t" + warnings;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_file, binarize = "auto";
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--model" && i + 1 < argc)
      model_file = argv[++i];
    else if (argument == "--binarize" && i + 1 < argc)
      binarize = argv[++i];
    else
      images.push_back(argument);
  }
  try {
    const zuraru::Model model = zuraru::Model::Load(model_file);
    const zuraru::ReadOptions options = zuraru::NamedReadOptions(binarize, "auto", 0, true);
    for (const auto& image : images)
      std::printf("%s\n", Line(image, zuraru::RecognizeImage(model, image, options)).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognize_image_host: %s\n", e.what());
    return 2;
  }
  return 0;
}
