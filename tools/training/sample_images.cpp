/*
 * Bridges image files and the trainer's 128 x 128 bitmaps in both directions. On the way in, a
 * sample set is listed and checked in full before any image is decoded, and each image is later
 * decoded on its own. On the way out, the writers paint a Leptonica image pixel by pixel and hand
 * it to one shared function that picks the file format and saves it. Failures reported by the
 * dataset reader, the image reader or the save call all surface as SampleError.
 */
#include "training/sample_images.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "imageio/dataset.hpp"
#include "zuraru/image.hpp"

namespace zuraru::training {
namespace {

// pixDestroy wants the address of a pointer so that it can null it; here it nulls only the
// deleter's own copy.
struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

// Leptonica reports its own failures on stderr; the writers report them
// as exceptions instead.
void QuietLeptonica() {
  // The severity is one setting for the whole process, so it is set once even when several threads
  // write images.
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

}  // namespace

std::vector<imageio::LabelledImage> ListLabelledImages(const std::filesystem::path& set) {
  std::vector<imageio::LabelledImage> images;
  try {
    images = imageio::ReadDataset(set);
  } catch (const imageio::DatasetError& e) {
    throw SampleError(e.what());
  }
  for (const auto& item : images) {
    if (item.input.problem) throw SampleError(item.input.path.string() + ": " + item.input.problem->Message());
    if (item.label == imageio::NoneLabel)
      throw SampleError("sample set '" + set.string() + "': '" + item.input.path.string() +
                        "' is labelled none; the trainer takes images of the classes only");
    // Training needs every sample; a missing one ends the run before any work.
    std::error_code ec;
    // With the error code argument, a failed file query counts as a missing file and does not
    // throw a filesystem error.
    if (!std::filesystem::is_regular_file(item.input.path, ec))
      throw SampleError("sample set '" + set.string() + "': no file '" + item.input.path.string() + "'");
  }
  if (images.empty()) throw SampleError("sample set '" + set.string() + "' holds no images");
  return images;
}

PackedBitmap ReadCharacterImage(const std::filesystem::path& file) {
  const ReadResult read = ReadImage(file);
  if (!read.ok()) throw SampleError("image '" + file.string() + "': " + read.error().Message());
  return read.bitmap().bits;
}

namespace {

l_int32 LeptonicaFormat(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return IFF_PNG;
    case ImageFormat::TiffG4:
      return IFF_TIFF_G4;
    case ImageFormat::Pbm:
      return IFF_PNM;
    case ImageFormat::Bmp:
      return IFF_BMP;
  }
  return IFF_PNG;
}

void Write(PIX* pix, const std::filesystem::path& file, ImageFormat format) {
  QuietLeptonica();
  if (pixWrite(file.string().c_str(), pix, LeptonicaFormat(format)) != 0)
    throw SampleError("cannot write image '" + file.string() + "'");
}

}  // namespace

void WriteBitmapImage(const PackedBitmap& bitmap, const std::filesystem::path& file, ImageFormat format) {
  // Leptonica clears new images, and 0 is white at one bit per pixel, so only ink needs setting.
  Pix pix(pixCreate(BitmapSide, BitmapSide, 1));
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c)
      if (bitmap.ink(c, r)) pixSetPixel(pix.get(), c, r, 1);
  Write(pix.get(), file, format);
}

void WriteBitmapImage(const PackedBitmap& bitmap, const std::filesystem::path& file, ImageFormat format,
                      std::uint32_t ink, std::uint32_t paper) {
  if (format == ImageFormat::TiffG4 || format == ImageFormat::Pbm)
    throw SampleError("cannot write '" + file.string() + "' in colour: the format is bilevel only");
  Pix pix(pixCreate(BitmapSide, BitmapSide, 32));
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c) {
      // Red is the top byte: 0xC81E0A gives 200, 30, 10.
      const std::uint32_t rgb = bitmap.ink(c, r) ? ink : paper;
      pixSetRGBPixel(pix.get(), c, r, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
  Write(pix.get(), file, format);
}

void WriteContactSheet(const std::vector<PackedBitmap>& bitmaps, int columns, const std::filesystem::path& file,
                       ImageFormat format) {
  constexpr int Gap = 4, Cell = BitmapSide + Gap;
  // At least one column, even for no bitmaps, keeps the divisions below valid. Ten bitmaps in 4
  // columns take (10 + 3) / 4 = 3 rows.
  columns = std::max(1, std::min<int>(columns, static_cast<int>(bitmaps.size())));
  const int rows = static_cast<int>((bitmaps.size() + columns - 1) / columns);
  // Each cell carries the gap before it, and the extra gap closes the far edge: 3 columns are 3 x
  // 132 + 4 = 400 pixels wide.
  Pix sheet(pixCreate(columns * Cell + Gap, std::max(1, rows) * Cell + Gap, 8));
  pixSetAllArbitrary(sheet.get(), 160);
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const int x0 = Gap + static_cast<int>(i % columns) * Cell, y0 = Gap + static_cast<int>(i / columns) * Cell;
    // At 8 bits 0 is black, the reverse of the one-bit image.
    for (int r = 0; r < BitmapSide; ++r)
      for (int c = 0; c < BitmapSide; ++c) pixSetPixel(sheet.get(), x0 + c, y0 + r, bitmaps[i].ink(c, r) ? 0 : 255);
  }
  Write(sheet.get(), file, format);
}

}  // namespace zuraru::training
