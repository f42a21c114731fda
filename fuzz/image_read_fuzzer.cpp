// The library's image reading on arbitrary files: the input is
// the file. It is decoded from memory twice with the automatic threshold,
// once with a fixed threshold, and once from a file on disk.
//
// Invariants: every outcome is a bitmap or a ImageError with a message, never
// an exception; the same bytes give the same outcome (memory and file
// alike); an accepted image lies within the documented size limits, its ink
// box within the image, its fitted ink within 128 x 128 and centred, with at
// least one ink pixel, and its bitmap recognises like any other. Images
// whose header declares more than the limits must be refused before
// decoding: scripts/fuzz.sh runs this target with a cap on single
// allocations (-malloc_limit_mb) far below what such an image would need.
#include <cstdio>
#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "zuraru/image.hpp"

namespace zuraru::fuzz {
namespace {

// The outcome as text and bits, to compare two readings exactly.
std::string Describe(const ReadResult& r) {
  if (!r.ok()) return "error " + std::string(KindId(r.error().kind)) + ": " + r.error().Message();
  const CharacterBitmap& b = r.bitmap();
  std::string text = "bitmap " + b.format + " " + std::to_string(b.image_width) + "x" + std::to_string(b.image_height) +
                     " t" + std::to_string(b.threshold) + " ink " + std::to_string(b.ink.left) + "," +
                     std::to_string(b.ink.top) + "," + std::to_string(b.ink.width) + "," +
                     std::to_string(b.ink.height) + " fitted " + std::to_string(b.fitted_width) + "x" +
                     std::to_string(b.fitted_height) + " ";
  text.append(b.bits.bytes().begin(), b.bits.bytes().end());
  return text;
}

void CheckOutcome(const ReadResult& r) {
  if (!r.ok()) {
    FUZZ_CHECK(!r.error().Message().empty());
    return;
  }
  const CharacterBitmap& b = r.bitmap();
  FUZZ_CHECK(b.image_width >= 1 && b.image_width <= MaxImageSide);
  FUZZ_CHECK(b.image_height >= 1 && b.image_height <= MaxImageSide);
  FUZZ_CHECK(std::int64_t{b.image_width} * b.image_height <= MaxImagePixels);
  FUZZ_CHECK(b.ink.left >= 0 && b.ink.top >= 0 && b.ink.width >= 1 && b.ink.height >= 1);
  FUZZ_CHECK(b.ink.left + b.ink.width <= b.image_width && b.ink.top + b.ink.height <= b.image_height);
  FUZZ_CHECK(b.fitted_width >= 1 && b.fitted_width <= BitmapSide);
  FUZZ_CHECK(b.fitted_height >= 1 && b.fitted_height <= BitmapSide);
  FUZZ_CHECK(b.threshold >= 0 && b.threshold <= 255);
  // Ink only inside the centred box of the fitted size, and some of it.
  const int top = (BitmapSide - b.fitted_height) / 2;
  const int left = (BitmapSide - b.fitted_width) / 2;
  int ink = 0;
  for (int row = 0; row < BitmapSide; ++row)
    for (int column = 0; column < BitmapSide; ++column) {
      if (!b.bits.ink(column, row)) continue;
      ++ink;
      FUZZ_CHECK(row >= top && row < top + b.fitted_height && column >= left && column < left + b.fitted_width);
    }
  FUZZ_CHECK(ink > 0);
  const Recognition recognition = Recognize(RealModel(), b.bits);
  CheckRecognitionMatchesRecord(recognition);
  CheckRecord(recognition.record, RealModel().values());
}

}  // namespace
}  // namespace zuraru::fuzz

constexpr const char* kThrew = "the image reader threw";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)zuraru::fuzz::RealModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuraru;
  using namespace zuraru::fuzz;
  const std::span<const std::uint8_t> bytes(data, size);
  const ReadResult automatic = NoThrow([&] { return DecodeImage(bytes); }, kThrew);
  CheckOutcome(automatic);
  const std::string described = Describe(automatic);
  FUZZ_CHECK(Describe(NoThrow([&] { return DecodeImage(bytes); }, kThrew)) == described);

  const ReadResult fixed = NoThrow([&] { return DecodeImage(bytes, WithLevel(128)); }, kThrew);
  CheckOutcome(fixed);
  if (fixed.ok() && fixed.bitmap().threshold != 0) FUZZ_CHECK(fixed.bitmap().threshold == 128);

  const auto file = WriteScratchFile("image", data, size);
  FUZZ_CHECK(Describe(NoThrow([&] { return ReadImage(file); }, kThrew)) == described);
  return 0;
}
