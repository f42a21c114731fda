#include "imageio/character_image.hpp"

#include <leptonica/allheaders.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zuraru::imageio {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxDeleter {
  void operator()(BOX* box) const { boxDestroy(&box); }
};
struct NumaDeleter {
  void operator()(NUMA* numa) const { numaDestroy(&numa); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;
using Box = std::unique_ptr<BOX, BoxDeleter>;
using Numa = std::unique_ptr<NUMA, NumaDeleter>;

ReadError Error(ReadErrorKind kind, std::string detail) { return ReadError{kind, std::move(detail)}; }

// Leptonica reports its failures on stderr; ours name the file instead.
// The settings are process-wide, so they are made once, before any decoding.
void SilenceLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    leptSetStderrHandler([](const char*) {});
  });
}

std::string FormatName(l_int32 format) {
  switch (format) {
    case IFF_PNG:
      return "PNG";
    case IFF_TIFF:
      return "TIFF";
    case IFF_TIFF_PACKBITS:
      return "TIFF (PackBits)";
    case IFF_TIFF_RLE:
      return "TIFF (CCITT RLE)";
    case IFF_TIFF_G3:
      return "TIFF (G3 fax)";
    case IFF_TIFF_G4:
      return "TIFF (G4 fax)";
    case IFF_TIFF_LZW:
      return "TIFF (LZW)";
    case IFF_TIFF_ZIP:
      return "TIFF (Deflate)";
    case IFF_TIFF_JPEG:
      return "TIFF (JPEG)";
    case IFF_PNM:
      return "PNM";
    case IFF_BMP:
      return "BMP";
    case IFF_JFIF_JPEG:
      return "JPEG";
    case IFF_GIF:
      return "GIF";
    case IFF_WEBP:
      return "WebP";
    case IFF_JP2:
      return "JPEG 2000";
    case IFF_PS:
      return "PostScript";
    case IFF_LPDF:
      return "PDF";
    case IFF_SPIX:
      return "Leptonica spix";
    default:
      return "unknown";
  }
}

bool IsRead(l_int32 format) {
  return format == IFF_PNG || L_FORMAT_IS_TIFF(format) || format == IFF_PNM || format == IFF_BMP;
}

std::optional<ReadError> CheckSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    return Error(ReadErrorKind::Unreadable,
                 "damaged header: image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  if (width > MaxImageSide || height > MaxImageSide || width * height > MaxImagePixels)
    return Error(ReadErrorKind::TooLarge, std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
                                              std::to_string(MaxImageSide) + " per side and " +
                                              std::to_string(MaxImagePixels) + " in all");
  return std::nullopt;
}

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, int count) {
  std::uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[offset + i];
  return v;
}

// Leptonica learns a BMP's size only by decoding all of it, so its header
// is read here: the core header (12 bytes) has 16-bit sizes, the later ones
// 32-bit signed sizes, negative height meaning rows stored top-down.
std::optional<ReadError> CheckBmpHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 26) return Error(ReadErrorKind::Unreadable, "truncated BMP header");
  const std::uint32_t info_size = LittleEndian(bytes, 14, 4);
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (info_size == 12) {
    width = LittleEndian(bytes, 18, 2);
    height = LittleEndian(bytes, 20, 2);
  } else {
    width = static_cast<std::int32_t>(LittleEndian(bytes, 18, 4));
    height = static_cast<std::int32_t>(LittleEndian(bytes, 22, 4));
    if (height < 0) height = -height;
  }
  return CheckSize(width, height);
}

// PNG goes through libpng's simplified interface rather than Leptonica:
// Leptonica leaves libpng's default handlers in place, which print every
// error and warning on stderr, while this interface returns them as text.
// Its gray output also does the colour and transparency conversion (over
// white).
std::variant<Pix, ReadError> DecodePng(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return Error(ReadErrorKind::Unreadable, std::string("damaged PNG: ") + image.message);
  if (auto error = CheckSize(image.width, image.height)) {
    png_image_free(&image);
    return *error;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> gray(PNG_IMAGE_SIZE(image));
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, gray.data(), 0, nullptr)) {
    // finish_read frees the image's resources on failure as on success.
    return Error(ReadErrorKind::Unreadable, std::string("damaged PNG: ") + image.message);
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  Pix pix(pixCreate(width, height, 8));
  if (!pix) return Error(ReadErrorKind::Unreadable, "out of memory for the decoded image");
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

// The size from the header alone, before anything is decoded.
std::optional<ReadError> CheckHeader(std::span<const std::uint8_t> bytes, l_int32 format) {
  if (format == IFF_BMP) return CheckBmpHeader(bytes);
  l_int32 refined = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(bytes.data(), bytes.size(), &refined, &w, &h, &bps, &spp, &cmap) != 0)
    return Error(ReadErrorKind::Unreadable, "damaged " + FormatName(format) + " header");
  return CheckSize(w, h);
}

std::variant<Pix, ReadError> DecodeWithLeptonica(std::span<const std::uint8_t> bytes, l_int32 format) {
  Pix pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix) return Error(ReadErrorKind::Unreadable, "damaged or truncated " + FormatName(format) + " data");
  // The decoder is trusted no further than the header.
  if (auto error = CheckSize(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return *error;
  return pix;
}

// The refined format name of a TIFF (its compression) comes from its header.
std::string DescribeFormat(std::span<const std::uint8_t> bytes, l_int32 format) {
  if (format == IFF_PNM && bytes.size() >= 2) {
    switch (bytes[1]) {
      case '1':
      case '4':
        return "PBM";
      case '2':
      case '5':
        return "PGM";
      case '3':
      case '6':
        return "PPM";
      case '7':
        return "PAM";
    }
  }
  if (format == IFF_TIFF) {
    l_int32 refined = format;
    if (pixReadHeaderMem(bytes.data(), bytes.size(), &refined, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
      return FormatName(refined);
  }
  return FormatName(format);
}

// Gray levels 0..255 with dark = ink: composites transparency over white,
// removes colour maps and takes the luminance of colour.
Pix ToGray(PIX* pix) {
  Pix opaque;
  if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
    opaque.reset(pixAlphaBlendUniform(pix, 0xffffff00));
    if (!opaque) return nullptr;
    pix = opaque.get();
  }
  return Pix(pixConvertTo8(pix, 0));
}

struct Split {
  int threshold;
  std::optional<ReadError> blank;
};

// Otsu's split of the gray histogram (Leptonica's, with no shift towards a
// histogram valley); pixels below the returned threshold are ink.
std::variant<Split, ReadError> OtsuThreshold(PIX* gray) {
  Numa histogram(pixGetGrayHistogram(gray, 1));
  if (!histogram) return Error(ReadErrorKind::Unreadable, "out of memory for the histogram");
  l_int32 threshold = 0;
  if (numaSplitDistribution(histogram.get(), 0.0f, &threshold, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return Error(ReadErrorKind::Unreadable, "cannot compute the histogram");
  // Class means in integer arithmetic, so that the blank test does not
  // depend on float rounding.
  std::int64_t ink_count = 0, ink_sum = 0, paper_count = 0, paper_sum = 0;
  for (int level = 0; level < 256; ++level) {
    l_int32 count = 0;
    numaGetIValue(histogram.get(), level, &count);
    (level < threshold ? ink_count : paper_count) += count;
    (level < threshold ? ink_sum : paper_sum) += std::int64_t{count} * level;
  }
  Split split{threshold, std::nullopt};
  if (ink_count == 0 || paper_count == 0 ||
      paper_sum * ink_count - ink_sum * paper_count < std::int64_t{MinOtsuContrast} * ink_count * paper_count)
    split.blank = Error(ReadErrorKind::NoInk,
                        "the image is blank: too little contrast for an automatic threshold "
                        "(--threshold sets one)");
  return split;
}

struct Ink {
  Pix bits;  // 1 bpp, 1 = ink
  int threshold;
};

std::variant<Ink, ReadError> FindInk(PIX* decoded, const ReadOptions& options) {
  if (pixGetDepth(decoded) == 1 && !pixGetColormap(decoded)) return Ink{Pix(pixClone(decoded)), 0};
  Pix gray = ToGray(decoded);
  if (!gray) return Error(ReadErrorKind::Unreadable, "cannot convert the image to gray");
  int threshold = 0;
  std::optional<ReadError> blank;
  if (options.threshold) {
    threshold = *options.threshold;
  } else {
    auto split = OtsuThreshold(gray.get());
    if (auto* error = std::get_if<ReadError>(&split)) return *error;
    threshold = std::get<Split>(split).threshold;
    blank = std::get<Split>(split).blank;
  }
  if (blank) return *blank;
  Pix bits(pixThresholdToBinary(gray.get(), threshold));
  if (!bits) return Error(ReadErrorKind::Unreadable, "cannot threshold the image");
  return Ink{std::move(bits), threshold};
}

// Longer side to BitmapSide, the other in proportion, halves rounding up.
std::pair<int, int> FittedSize(int width, int height) {
  if (width <= BitmapSide && height <= BitmapSide) return {width, height};
  const int longer = std::max(width, height);
  auto scale = [&](int side) {
    return std::max(1, static_cast<int>((std::int64_t{side} * BitmapSide + longer / 2) / longer));
  };
  return {scale(width), scale(height)};
}

// Box-filter reduction of the one-bit crop to width x height, in integer
// arithmetic: along x, source pixel i spans [i * width, (i + 1) * width) and
// output column X spans [X * W, (X + 1) * W) (W the crop's width); likewise
// along y. An output pixel is ink when the ink inside its span covers at
// least half of it. Each source pixel meets at most two output columns,
// since width <= W.
std::vector<std::uint8_t> ReduceInk(PIX* crop, int width, int height) {
  const std::int64_t W = pixGetWidth(crop);
  const std::int64_t H = pixGetHeight(crop);
  const l_uint32* data = pixGetData(crop);
  const l_int32 wpl = pixGetWpl(crop);

  // Ink length of each source row within each output column, in x units:
  // at most W, so 32 bits hold it.
  std::vector<std::int32_t> row_ink(static_cast<std::size_t>(H) * width, 0);
  for (std::int64_t y = 0; y < H; ++y) {
    const l_uint32* line = data + y * wpl;
    std::int32_t* cover = row_ink.data() + y * width;
    for (std::int64_t i = 0; i < W; ++i) {
      if (!GET_DATA_BIT(line, i)) continue;
      const std::int64_t from = i * width, to = from + width;
      for (std::int64_t X = from / W; X < width && X * W < to; ++X)
        cover[X] += static_cast<std::int32_t>(std::min(to, (X + 1) * W) - std::max(from, X * W));
    }
  }

  std::vector<std::int64_t> area(static_cast<std::size_t>(width) * height, 0);
  for (std::int64_t y = 0; y < H; ++y) {
    const std::int64_t from = y * height, to = from + height;
    for (std::int64_t Y = from / H; Y < height && Y * H < to; ++Y) {
      const std::int64_t overlap = std::min(to, (Y + 1) * H) - std::max(from, Y * H);
      for (int X = 0; X < width; ++X) area[Y * width + X] += row_ink[y * width + X] * overlap;
    }
  }
  std::vector<std::uint8_t> ink(area.size());
  for (std::size_t k = 0; k < area.size(); ++k) ink[k] = 2 * area[k] >= W * H ? 1 : 0;
  return ink;
}

// The crop's pixels, one byte each, 1 = ink, row-major.
std::vector<std::uint8_t> Unpack(PIX* crop) {
  const int W = pixGetWidth(crop);
  const int H = pixGetHeight(crop);
  const l_uint32* data = pixGetData(crop);
  const l_int32 wpl = pixGetWpl(crop);
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ink[static_cast<std::size_t>(y) * W + x] = GET_DATA_BIT(data + y * wpl, x) ? 1 : 0;
  return ink;
}

ReadResult FitInk(PIX* ink, CharacterBitmap bitmap) {
  l_int32 empty = 1;
  pixZero(ink, &empty);
  if (empty) {
    return Error(ReadErrorKind::NoInk, bitmap.threshold == 0 ? "no pixel is set"
                                                             : "every pixel is at least as light as the threshold " +
                                                                   std::to_string(bitmap.threshold));
  }
  PIX* crop_raw = nullptr;
  BOX* box_raw = nullptr;
  pixClipToForeground(ink, &crop_raw, &box_raw);
  Pix crop(crop_raw);
  Box box(box_raw);
  if (!crop || !box) return Error(ReadErrorKind::Unreadable, "cannot crop the image to its ink");
  boxGetGeometry(box.get(), &bitmap.ink.left, &bitmap.ink.top, &bitmap.ink.width, &bitmap.ink.height);

  const auto [width, height] = FittedSize(bitmap.ink.width, bitmap.ink.height);
  const auto fitted = width == bitmap.ink.width && height == bitmap.ink.height ? Unpack(crop.get())
                                                                               : ReduceInk(crop.get(), width, height);
  bitmap.fitted_width = width;
  bitmap.fitted_height = height;

  const int top = (BitmapSide - height) / 2;
  const int left = (BitmapSide - width) / 2;
  bool any = false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!fitted[static_cast<std::size_t>(y) * width + x]) continue;
      bitmap.bits.set(left + x, top + y, true);
      any = true;
    }
  if (!any) return Error(ReadErrorKind::NoInk, "the ink is too thin to survive scaling to 128 x 128");
  return bitmap;
}

}  // namespace

std::string_view KindText(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::Unreadable:
      return "unreadable";
    case ReadErrorKind::NotAnImage:
      return "not an image";
    case ReadErrorKind::UnsupportedFormat:
      return "unsupported format";
    case ReadErrorKind::TooLarge:
      return "too large to decode safely";
    case ReadErrorKind::NoInk:
      return "no ink";
  }
  return "error";
}

std::string_view KindId(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::Unreadable:
      return "unreadable";
    case ReadErrorKind::NotAnImage:
      return "not-an-image";
    case ReadErrorKind::UnsupportedFormat:
      return "unsupported-format";
    case ReadErrorKind::TooLarge:
      return "too-large";
    case ReadErrorKind::NoInk:
      return "no-ink";
  }
  return "error";
}

std::string ReadError::Message() const {
  std::string message(KindText(kind));
  if (!detail.empty()) message += ": " + detail;
  return message;
}

ReadResult DecodeCharacterBitmap(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  SilenceLeptonica();
  if (options.threshold && (*options.threshold < 1 || *options.threshold > 255))
    throw std::invalid_argument("threshold " + std::to_string(*options.threshold) + " is not in 1..255");
  if (bytes.empty()) return Error(ReadErrorKind::NotAnImage, "the file is empty");
  if (bytes.size() > MaxFileBytes)
    return Error(ReadErrorKind::TooLarge,
                 std::to_string(bytes.size()) + " bytes; at most " + std::to_string(MaxFileBytes) + " are read");
  // The signature test reads 12 bytes whatever the size.
  std::array<std::uint8_t, 12> head{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
  l_int32 format = IFF_UNKNOWN;
  findFileFormatBuffer(head.data(), &format);
  if (format == IFF_UNKNOWN) return Error(ReadErrorKind::NotAnImage, "no known image signature");
  if (!IsRead(format))
    return Error(ReadErrorKind::UnsupportedFormat, FormatName(format) + "; PNG, TIFF, PNM and BMP are read");
  if (bytes.size() < head.size()) return Error(ReadErrorKind::Unreadable, "truncated " + FormatName(format) + " file");

  if (auto error = CheckHeader(bytes, format)) return *error;
  auto decoded = format == IFF_PNG ? DecodePng(bytes) : DecodeWithLeptonica(bytes, format);
  if (auto* error = std::get_if<ReadError>(&decoded)) return *error;
  PIX* pix = std::get<Pix>(decoded).get();

  CharacterBitmap bitmap;
  bitmap.format = DescribeFormat(bytes, format);
  bitmap.image_width = pixGetWidth(pix);
  bitmap.image_height = pixGetHeight(pix);
  auto ink = FindInk(pix, options);
  if (auto* error = std::get_if<ReadError>(&ink)) return *error;
  bitmap.threshold = std::get<Ink>(ink).threshold;
  return FitInk(std::get<Ink>(ink).bits.get(), std::move(bitmap));
}

ReadResult ReadCharacterBitmap(const std::filesystem::path& file, const ReadOptions& options) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return Error(ReadErrorKind::Unreadable, ec.message());
  if (std::filesystem::is_directory(status)) return Error(ReadErrorKind::Unreadable, "is a folder");
  if (!std::filesystem::is_regular_file(status)) return Error(ReadErrorKind::Unreadable, "not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error(ReadErrorKind::Unreadable, ec.message());
  if (size > MaxFileBytes)
    return Error(ReadErrorKind::TooLarge,
                 std::to_string(size) + " bytes; at most " + std::to_string(MaxFileBytes) + " are read");

  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Error(ReadErrorKind::Unreadable, std::strerror(errno));
  // Reads what is there, never more than the size taken above, should the
  // file have changed since.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return Error(ReadErrorKind::Unreadable, std::strerror(errno));
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return DecodeCharacterBitmap(bytes, options);
}

}  // namespace zuraru::imageio
