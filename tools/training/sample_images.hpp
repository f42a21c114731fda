// Labelled character images for training: a folder per class named by its
// character, or a list file of "PATH CHARACTER" lines.
//
// This is a deliberately small reader (decode, binarise, fit into the
// bitmap); the recognize and eval commands have their own, and the two are
// meant to become one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "training/renderer.hpp"

namespace zuraru::training {

// A sample image or set that cannot be read; the message names the file.
class SampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LabelledImage {
  std::filesystem::path file;
  int class_index = 0;
};

// Images larger than this are refused before they are decoded.
inline constexpr long long MaxImagePixels = 40'000'000;
inline constexpr long long MaxImageFileBytes = 256ll << 20;

// The images of a sample set, in a fixed order (folders and files sorted by
// name, list files in line order). Throws SampleError for a folder or a
// character that is not a class, a missing file or an empty set.
std::vector<LabelledImage> ListLabelledImages(const std::filesystem::path& set);

// Reads an image (PNG, TIFF, PNM, BMP, JPEG: whatever Leptonica decodes),
// turns gray and colour into ink by Otsu's threshold (dark is ink), crops
// to the ink and fits it into the bitmap: larger crops are scaled down
// keeping their aspect ratio, smaller ones are centred as they are.
PackedBitmap ReadCharacterImage(const std::filesystem::path& file);

enum class ImageFormat { Png, TiffG4, Pbm, Bmp };

// Writes the bitmap as an image: one bit per pixel (black ink on white), or
// in colour when `ink` and `paper` (0xRRGGBB) are given; TIFF G4 and PBM are
// bilevel only. Throws SampleError naming the file when it cannot be written.
void WriteBitmapImage(const PackedBitmap& bitmap, const std::filesystem::path& file, ImageFormat format);
void WriteBitmapImage(const PackedBitmap& bitmap, const std::filesystem::path& file, ImageFormat format,
                      std::uint32_t ink, std::uint32_t paper);

// Writes bitmaps side by side, `columns` to a row with a gray gap between
// them, as one 8-bit image (PNG or BMP) for looking at many samples at once.
void WriteContactSheet(const std::vector<PackedBitmap>& bitmaps, int columns, const std::filesystem::path& file,
                       ImageFormat format);

}  // namespace zuraru::training
