#include "training/sample_images.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "imageio/character_image.hpp"

namespace zuraru::training {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

const std::vector<std::string>& ImageExtensions() {
  static const std::vector<std::string> extensions = {".png", ".tif", ".tiff", ".pbm",  ".pgm",  ".ppm",
                                                      ".pnm", ".bmp", ".jpg",  ".jpeg", ".webp", ".gif"};
  return extensions;
}

bool IsImageFile(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return std::find(ImageExtensions().begin(), ImageExtensions().end(), ext) != ImageExtensions().end();
}

std::vector<std::filesystem::path> SortedEntries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) entries.push_back(entry.path());
  if (ec) throw SampleError("cannot read folder '" + dir.string() + "': " + ec.message());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<LabelledImage> FromFolders(const std::filesystem::path& set) {
  std::vector<LabelledImage> images;
  for (const auto& folder : SortedEntries(set)) {
    if (!std::filesystem::is_directory(folder)) continue;
    const std::string name = folder.filename().string();
    const int class_index = ClassOfText(name);
    if (class_index < 0) throw SampleError("folder '" + folder.string() + "' is not named by the character of a class");
    for (const auto& file : SortedEntries(folder))
      if (std::filesystem::is_regular_file(file) && IsImageFile(file)) images.push_back({file, class_index});
  }
  return images;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<LabelledImage> FromList(const std::filesystem::path& list) {
  std::ifstream in(list);
  if (!in) throw SampleError("cannot open list file '" + list.string() + "'");
  std::vector<LabelledImage> images;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto split = line.find_last_of(" \t");
    const auto where = list.string() + ":" + std::to_string(number);
    if (split == std::string::npos) throw SampleError(where + ": expected 'PATH CHARACTER'");
    const std::string text = line.substr(split + 1);
    const int class_index = ClassOfText(text);
    if (class_index < 0) throw SampleError(where + ": '" + text + "' is not the character of a class");
    std::filesystem::path file = Trim(line.substr(0, split));
    if (file.is_relative()) file = list.parent_path() / file;
    if (!std::filesystem::is_regular_file(file)) throw SampleError(where + ": no file '" + file.string() + "'");
    images.push_back({file, class_index});
  }
  return images;
}

// Leptonica reports its own failures on stderr; the writers report them
// as exceptions instead.
void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

}  // namespace

std::vector<LabelledImage> ListLabelledImages(const std::filesystem::path& set) {
  std::error_code ec;
  std::vector<LabelledImage> images;
  if (std::filesystem::is_directory(set, ec))
    images = FromFolders(set);
  else if (std::filesystem::is_regular_file(set, ec))
    images = FromList(set);
  else
    throw SampleError("sample set '" + set.string() + "' is neither a folder nor a list file");
  if (images.empty()) throw SampleError("sample set '" + set.string() + "' holds no images");
  return images;
}

PackedBitmap ReadCharacterImage(const std::filesystem::path& file) {
  const imageio::ReadResult read = imageio::ReadCharacterBitmap(file);
  if (!read.ok()) throw SampleError("image '" + file.string() + "': " + read.error().Message());
  PackedBitmap bitmap;
  std::copy(read.bitmap().bits.begin(), read.bitmap().bits.end(), bitmap.begin());
  return bitmap;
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
  Pix pix(pixCreate(BitmapSide, BitmapSide, 1));
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c)
      if (InkAt(bitmap, r, c)) pixSetPixel(pix.get(), c, r, 1);
  Write(pix.get(), file, format);
}

void WriteBitmapImage(const PackedBitmap& bitmap, const std::filesystem::path& file, ImageFormat format,
                      std::uint32_t ink, std::uint32_t paper) {
  if (format == ImageFormat::TiffG4 || format == ImageFormat::Pbm)
    throw SampleError("cannot write '" + file.string() + "' in colour: the format is bilevel only");
  Pix pix(pixCreate(BitmapSide, BitmapSide, 32));
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c) {
      const std::uint32_t rgb = InkAt(bitmap, r, c) ? ink : paper;
      pixSetRGBPixel(pix.get(), c, r, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
  Write(pix.get(), file, format);
}

void WriteContactSheet(const std::vector<PackedBitmap>& bitmaps, int columns, const std::filesystem::path& file,
                       ImageFormat format) {
  constexpr int Gap = 4, Cell = BitmapSide + Gap;
  columns = std::max(1, std::min<int>(columns, static_cast<int>(bitmaps.size())));
  const int rows = static_cast<int>((bitmaps.size() + columns - 1) / columns);
  Pix sheet(pixCreate(columns * Cell + Gap, std::max(1, rows) * Cell + Gap, 8));
  pixSetAllArbitrary(sheet.get(), 160);
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const int x0 = Gap + static_cast<int>(i % columns) * Cell, y0 = Gap + static_cast<int>(i / columns) * Cell;
    for (int r = 0; r < BitmapSide; ++r)
      for (int c = 0; c < BitmapSide; ++c) pixSetPixel(sheet.get(), x0 + c, y0 + r, InkAt(bitmaps[i], r, c) ? 0 : 255);
  }
  Write(sheet.get(), file, format);
}

}  // namespace zuraru::training
