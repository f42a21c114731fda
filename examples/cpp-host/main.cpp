// A C++ host: one model value, many bitmaps recognised in one call.
//
// usage: cpp-host [--model FILE] IMAGE.pbm...   (128 x 128 binary PBM files)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <zuraru/zuraru.hpp>

namespace {

// Skips white space and # comments between the header fields of a PBM.
std::istream& SkipComments(std::istream& in) {
  while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
  // The stream now stands at the next field. If the input has ended, the caller's extraction fails
  // and reports it.
  return in;
}

// Appends to bitmaps only once a file has been read completely, so a rejected file leaves no
// partial bytes to shift the bitmaps after it.
bool ReadPbm(const std::string& path, std::vector<std::uint8_t>& bitmaps) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0;
  if (!(in >> magic) || magic != "P4" || !(SkipComments(in) >> width) || !(SkipComments(in) >> height) ||
      width != 128 || height != 128)
    return false;
  // Takes exactly one byte after the height. Skipping white space here would also swallow pixel
  // bytes that happen to equal a space or newline.
  in.get();
  std::vector<std::uint8_t> bits(zuraru::BitmapBytes);
  if (!in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()))) return false;
  bitmaps.insert(bitmaps.end(), bits.begin(), bits.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path model_file = zuraru::DefaultModelPath();
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    // A --model without a value after it falls through and is treated as an image path.
    if (std::string(argv[i]) == "--model" && i + 1 < argc) {
      model_file = argv[++i];
    } else {
      paths.push_back(argv[i]);
    }
  }
  try {
    const zuraru::Model model = zuraru::Model::Load(model_file);
    std::vector<std::uint8_t> bitmaps;
    std::vector<std::string> read;
    for (const auto& p : paths) {
      if (ReadPbm(p, bitmaps)) {
        // Grows in step with bitmaps, so results[i] belongs to read[i] even when some paths were
        // skipped.
        read.push_back(p);
      } else {
        std::cerr << p << ": not a 128 x 128 binary PBM\n";
      }
    }
    const auto results = zuraru::RecognizeBatch(model, bitmaps, 0);
    for (std::size_t i = 0; i < results.size(); ++i) {
      std::cout << read[i] << ":";
      for (auto code : results[i].codes) std::cout << ' ' << zuraru::ClassText(code);
      std::cout << " confidence " << int{results[i].confidence} << '\n';
    }
    // Skipped images give 1 although the others were still printed, and a model error gives 2.
    return read.size() == paths.size() ? 0 : 1;
  } catch (const zuraru::ModelError& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
}
