#include "training/sample_images.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace zuraru::training {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;
struct BoxDeleter {
  void operator()(BOX* box) const { boxDestroy(&box); }
};
using Box = std::unique_ptr<BOX, BoxDeleter>;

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

// Leptonica reports its own failures on stderr; this reader reports them
// as exceptions instead.
void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

void CheckSize(const std::filesystem::path& file) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  if (ec) throw SampleError("cannot read image '" + file.string() + "': " + ec.message());
  if (bytes > static_cast<std::uintmax_t>(MaxImageFileBytes))
    throw SampleError("image '" + file.string() + "' is too large to decode safely (" + std::to_string(bytes) +
                      " bytes)");
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(file.string().c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0)
    throw SampleError("image '" + file.string() + "' is not an image in a format that can be read");
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > MaxImagePixels)
    throw SampleError("image '" + file.string() + "' is too large to decode safely (" + std::to_string(w) + " x " +
                      std::to_string(h) + " pixels)");
}

// Ink (1) where the 8-bit gray is darker than Otsu's threshold over the
// whole image; a threshold of 0 means the image has a single level.
Pix Binarise(PIX* gray, int* threshold) {
  PIX* th = nullptr;
  PIX* binary = nullptr;
  const l_int32 w = pixGetWidth(gray), h = pixGetHeight(gray);
  if (pixOtsuAdaptiveThreshold(gray, w, h, 0, 0, 0.0f, &th, &binary) != 0) return nullptr;
  Pix owned_th(th);
  l_uint32 value = 0;
  pixGetPixel(th, 0, 0, &value);
  *threshold = static_cast<int>(value);
  return Pix(binary);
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
  QuietLeptonica();
  CheckSize(file);
  Pix pix(pixRead(file.string().c_str()));
  if (!pix) throw SampleError("cannot decode image '" + file.string() + "'");
  Pix gray(pixConvertTo8(pix.get(), 0));
  if (!gray) throw SampleError("cannot convert image '" + file.string() + "' to gray");
  int threshold = 0;
  Pix binary = Binarise(gray.get(), &threshold);
  if (!binary) throw SampleError("cannot binarise image '" + file.string() + "'");

  BOX* found = nullptr;
  if (pixClipToForeground(binary.get(), nullptr, &found) != 0 || found == nullptr)
    throw SampleError("image '" + file.string() + "' has no ink");
  Box box(found);
  l_int32 x = 0, y = 0, w = 0, h = 0;
  boxGetGeometry(box.get(), &x, &y, &w, &h);

  Pix ink(pixClipRectangle(binary.get(), box.get(), nullptr));
  if (w > BitmapSide || h > BitmapSide) {
    // Scale the gray crop down (area mapping keeps thin strokes) and
    // threshold it again at the same level.
    Pix gray_crop(pixClipRectangle(gray.get(), box.get(), nullptr));
    const float factor = static_cast<float>(BitmapSide) / static_cast<float>(std::max(w, h));
    Pix scaled(pixScaleAreaMap(gray_crop.get(), factor, factor));
    if (!scaled) throw SampleError("cannot scale image '" + file.string() + "'");
    ink.reset(pixThresholdToBinary(scaled.get(), threshold));
    if (!ink) throw SampleError("cannot binarise image '" + file.string() + "'");
  }
  const int iw = std::min<int>(pixGetWidth(ink.get()), BitmapSide);
  const int ih = std::min<int>(pixGetHeight(ink.get()), BitmapSide);
  const int left = (BitmapSide - iw) / 2, top = (BitmapSide - ih) / 2;
  PackedBitmap bitmap{};
  for (int r = 0; r < ih; ++r)
    for (int c = 0; c < iw; ++c) {
      l_uint32 value = 0;
      pixGetPixel(ink.get(), c, r, &value);
      if (value != 0) SetInk(bitmap, top + r, left + c);
    }
  if (InkPixels(bitmap) == 0) throw SampleError("image '" + file.string() + "' has no ink");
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
