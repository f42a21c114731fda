// Labelled character images for training: a folder per class named by its
// character, or a list file of "PATH CHARACTER" lines; and writers of
// bitmaps as image files.
//
// The images are decoded by the library's image reader (zuraru/image.hpp), and a
// labelled set is listed by the same reader as the eval command's datasets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/dataset.hpp"
#include "training/renderer.hpp"

namespace zuraru::training {

// A sample image or set that cannot be read; the message names the file.
class SampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The images of a sample set, in a fixed order (folders and files sorted by
// name, list files in line order). Throws SampleError for a folder or a
// character that is not a class, a file or folder that cannot be listed, or
// an empty set, or an image in it that is missing or cannot be listed.
std::vector<imageio::LabelledImage> ListLabelledImages(const std::filesystem::path& set);

// Reads a character image (PNG, TIFF with its fax compressions, PNM, BMP)
// as the recognize command does by default: gray and colour become ink by
// Otsu's threshold, or the adaptive one on uneven paper (dark is ink), the
// ink's box is centred in the bitmap, larger boxes scaled down keeping
// their aspect ratio. Throws SampleError naming
// the file and the reason.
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
