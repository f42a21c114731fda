#include "input/decode.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zuraru::input {

// These settings are global to the process. call_once makes concurrent first callers wait until
// both are in place, so the entry points call this before any other Leptonica function.
void SilenceLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    leptSetStderrHandler([](const char*) {});
  });
}

ImageError Error(ImageErrorKind kind, std::string detail) { return ImageError{kind, std::move(detail)}; }

namespace {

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

// Formats that Leptonica recognises but this rejects, such as JPEG 2000 or PDF, are reported as
// UnsupportedFormat under their FormatName. The list in that message in DecodeBytes has to be kept
// in step with this test.
bool IsRead(l_int32 format) {
  return format == IFF_PNG || L_FORMAT_IS_TIFF(format) || format == IFF_PNM || format == IFF_BMP ||
         format == IFF_JFIF_JPEG || format == IFF_GIF || format == IFF_WEBP;
}

// Returns nullopt when the size is acceptable. The arguments are 64-bit and the sides are tested
// before the product, so width * height is formed only for sides already within MaxImageSide.
std::optional<ImageError> CheckSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    return Error(ImageErrorKind::Unreadable,
                 "damaged header: image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  if (width > MaxImageSide || height > MaxImageSide || width * height > MaxImagePixels)
    return Error(ImageErrorKind::TooLarge, std::to_string(width) + " x " + std::to_string(height) +
                                               " pixels; at most " + std::to_string(MaxImageSide) + " per side and " +
                                               std::to_string(MaxImagePixels) + " in all");
  return std::nullopt;
}

// Starts at the highest byte and shifts towards the lowest: 0x80 0x02 gives 0x0280, that is 640.
// The caller must make sure that offset + count lies within `bytes`, and count may be at most 4.
std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, int count) {
  std::uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[offset + i];
  return v;
}

// Leptonica learns a BMP's size only by decoding all of it, so its header
// is read here: the core header (12 bytes) has 16-bit sizes, the later ones
// 32-bit signed sizes, negative height meaning rows stored top-down.
std::optional<ImageError> CheckBmpHeader(std::span<const std::uint8_t> bytes) {
  // 26 bytes reach the end of the last field read below, the 4-byte height at offset 22.
  if (bytes.size() < 26) return Error(ImageErrorKind::Unreadable, "truncated BMP header");
  const std::uint32_t info_size = LittleEndian(bytes, 14, 4);
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (info_size == 12) {
    width = LittleEndian(bytes, 18, 2);
    height = LittleEndian(bytes, 20, 2);
  } else {
    // The cast to 32 bits restores the sign. A negative width is kept and fails in CheckSize.
    width = static_cast<std::int32_t>(LittleEndian(bytes, 18, 4));
    height = static_cast<std::int32_t>(LittleEndian(bytes, 22, 4));
    // 0xFFFFFF9C was read as -100 and becomes 100. Since height is 64-bit, even the lowest 32-bit
    // value can be negated without overflow.
    if (height < 0) height = -height;
  }
  return CheckSize(width, height);
}

Pix GrayPix(int width, int height) { return Pix(pixCreate(width, height, 8)); }

// Sets every byte of an 8-bit image: value(x, y).
template <typename Value>
void FillGray(PIX* pix, Value value) {
  const int width = pixGetWidth(pix);
  const int height = pixGetHeight(pix);
  l_uint32* data = pixGetData(pix);
  // The row length is in 32-bit words, not bytes, and includes the padding at the end of a row.
  const l_int32 wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    // Leptonica packs pixels into 32-bit words from the most significant byte down, so on a
    // little-endian machine the bytes in memory are not in pixel order. The macro accounts for
    // that; a plain memcpy of a row would not.
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, value(x, y));
  }
}

// The bits that hold 16-bit samples. Scanners of 12 bits write their
// samples unscaled, 0..4095, often with a PNG sBIT chunk saying so; the
// high byte of such a sample is at most 15, and the image turns blank. A
// declared count holds when every sample fits in it; a sample above it
// means the samples were scaled to the full range as the PNG format asks,
// and all 16 bits hold them. Without a declaration the largest sample says
// how many bits are used, at least 8, so that a full-range image (its
// largest sample in the top bit) keeps its high byte.
int SampleBits(std::uint32_t largest, int declared) {
  if (declared > 0 && declared < 16) return largest >> declared == 0 ? declared : 16;
  if (declared >= 16) return 16;
  return std::max(8, static_cast<int>(std::bit_width(largest)));
}

// 16-bit gray and alpha pairs into 8-bit gray: the samples' top eight bits
// (SampleBits), as Leptonica keeps the high byte of full-range ones;
// libpng's simplified reader would take them as linear light and re-encode
// them, which no other reader of the same pixels does.
void StoreSixteen(const std::vector<std::uint16_t>& gray_alpha, int declared_bits, PIX* pix) {
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < gray_alpha.size(); i += 2) largest = std::max(largest, gray_alpha[i]);
  const int up = 16 - SampleBits(largest, declared_bits);
  const std::size_t width = static_cast<std::size_t>(pixGetWidth(pix));
  FillGray(pix, [&](int x, int y) {
    const std::uint16_t* pixel = &gray_alpha[(static_cast<std::size_t>(y) * width + x) * 2];
    // Premultiplied by alpha: over white adds the uncovered part.
    const std::uint32_t over_white = (std::uint32_t{pixel[0]} << up) + (65535u - pixel[1]);
    return std::min<std::uint32_t>(over_white, 65535u) >> 8;
  });
}

// The significant gray bits that a PNG's sBIT chunk declares (the most of
// the three colours' for a colour image), 0 without one. The chunk comes
// before the image data; the walk stops there.
int PngSignificantBits(std::span<const std::uint8_t> bytes) {
  const auto big_endian = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  constexpr std::size_t kColourTypeAt = 25;
  if (bytes.size() <= kColourTypeAt) return 0;
  const bool colour = (bytes[kColourTypeAt] & 2) != 0;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length = big_endian(at);
    const std::string_view kind(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (kind == "IDAT" || kind == "IEND" || length > bytes.size() - at - 8) return 0;
    const std::uint8_t* data = &bytes[at + 8];
    if (kind == "sBIT") {
      if (length < (colour ? 3u : 1u)) return 0;
      return colour ? std::max({data[0], data[1], data[2]}) : data[0];
    }
    at += std::size_t{length} + 12;
  }
  return 0;
}

// The stride is in bytes and may exceed the width; the padding after each row is skipped.
void StoreGray8(const std::uint8_t* gray, std::ptrdiff_t stride, PIX* pix) {
  FillGray(pix, [&](int x, int y) { return gray[y * stride + x]; });
}

// PNG goes through libpng's simplified interface rather than Leptonica:
// Leptonica leaves libpng's default handlers in place, which print every
// error and warning on stderr, while this interface returns them as text.
// Its gray output also does the colour and transparency conversion (over
// white).
std::variant<Pix, ImageError> DecodePng(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return Error(ImageErrorKind::Unreadable, std::string("damaged PNG: ") + image.message);
  if (auto error = CheckSize(image.width, image.height)) {
    png_image_free(&image);
    return *error;
  }
  const bool sixteen_bit = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  image.format = sixteen_bit ? PNG_FORMAT_LINEAR_Y_ALPHA : PNG_FORMAT_GRAY;
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  Pix pix = GrayPix(width, height);
  if (!pix) {
    png_image_free(&image);
    return Error(ImageErrorKind::Unreadable, "out of memory for the decoded image");
  }
  const png_color white{255, 255, 255};
  // finish_read frees the image's resources on failure as on success.
  if (sixteen_bit) {
    std::vector<std::uint16_t> gray_alpha(PNG_IMAGE_SIZE(image) / 2);
    if (!png_image_finish_read(&image, nullptr, gray_alpha.data(), 0, nullptr))
      return Error(ImageErrorKind::Unreadable, std::string("damaged PNG: ") + image.message);
    StoreSixteen(gray_alpha, PngSignificantBits(bytes), pix.get());
  } else {
    std::vector<std::uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, &white, gray.data(), 0, nullptr))
      return Error(ImageErrorKind::Unreadable, std::string("damaged PNG: ") + image.message);
    StoreGray8(gray.data(), width, pix.get());
  }
  return pix;
}

struct PgmHeader {
  std::int64_t width = 0, height = 0, maxval = 0;
  std::size_t data = 0;  // where the samples start
};

// The header of a binary PGM ("P5", width, height, the largest value, each
// after white space or comments, then one white space byte), or nothing
// for a file that is not one or is cut short.
std::optional<PgmHeader> ReadPgmHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') return std::nullopt;
  std::size_t at = 2;
  std::array<std::int64_t, 3> fields{};
  for (std::int64_t& field : fields) {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#'))
      if (bytes[at] == '#')
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      else
        ++at;
    if (at == bytes.size() || !std::isdigit(bytes[at])) return std::nullopt;
    // Beyond the limits is beyond any use; the digits stop counting there.
    for (; at < bytes.size() && std::isdigit(bytes[at]); ++at)
      field = std::min<std::int64_t>(field * 10 + (bytes[at] - '0'), std::int64_t{1} << 32);
  }
  if (at == bytes.size() || !std::isspace(bytes[at])) return std::nullopt;
  return PgmHeader{fields[0], fields[1], fields[2], at + 1};
}

// A binary PGM of 16-bit samples (a largest value above 255), read here:
// Leptonica takes their two bytes the wrong way round (the format stores
// the high byte first) and refuses a largest value other than 65535, such
// as a 12-bit scanner's 4095.
std::optional<std::variant<Pix, ImageError>> DecodeSixteenBitPgm(std::span<const std::uint8_t> bytes) {
  const auto header = ReadPgmHeader(bytes);
  if (!header || header->maxval <= 255) return std::nullopt;
  if (header->maxval > 65535) return Error(ImageErrorKind::Unreadable, "damaged PGM header: largest value above 65535");
  if (auto error = CheckSize(header->width, header->height)) return *error;
  const int width = static_cast<int>(header->width), height = static_cast<int>(header->height);
  const std::size_t samples = static_cast<std::size_t>(width) * height;
  if (bytes.size() - header->data < 2 * samples) return Error(ImageErrorKind::Unreadable, "truncated PGM data");
  std::vector<std::uint16_t> gray_alpha(2 * samples, 65535);
  for (std::size_t i = 0; i < samples; ++i)
    gray_alpha[2 * i] = static_cast<std::uint16_t>(bytes[header->data + 2 * i] << 8 | bytes[header->data + 2 * i + 1]);
  Pix pix = GrayPix(width, height);
  if (!pix) return Error(ImageErrorKind::Unreadable, "out of memory for the decoded image");
  // 65535 says no more than a PNG's bit depth of 16; a smaller largest
  // value declares the bits used, as an sBIT chunk does.
  const int declared = header->maxval == 65535 ? 0 : std::bit_width(static_cast<std::uint32_t>(header->maxval));
  StoreSixteen(gray_alpha, declared, pix.get());
  return pix;
}

// The size from the header alone, before anything is decoded.
std::optional<ImageError> CheckHeader(std::span<const std::uint8_t> bytes, l_int32 format) {
  // For the other formats Leptonica can report the size without decoding the pixels.
  if (format == IFF_BMP) return CheckBmpHeader(bytes);
  l_int32 refined = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(bytes.data(), bytes.size(), &refined, &w, &h, &bps, &spp, &cmap) != 0)
    return Error(ImageErrorKind::Unreadable, "damaged " + FormatName(format) + " header");
  return CheckSize(w, h);
}

std::variant<Pix, ImageError> DecodeWithLeptonica(std::span<const std::uint8_t> bytes, l_int32 format) {
  Pix pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix) return Error(ImageErrorKind::Unreadable, "damaged or truncated " + FormatName(format) + " data");
  // The decoder is trusted no further than the header.
  if (auto error = CheckSize(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return *error;
  return pix;
}

// The refined format name of a TIFF (its compression) comes from its header.
std::string DescribeFormat(std::span<const std::uint8_t> bytes, l_int32 format) {
  // The digit after the P of a PNM signature tells the kind, with a plain-text and a binary
  // variant for each of the first three. Any other byte falls through to the general name.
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
  // If the header cannot be read again, the name stays plain "TIFF".
  if (format == IFF_TIFF) {
    l_int32 refined = format;
    if (pixReadHeaderMem(bytes.data(), bytes.size(), &refined, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
      return FormatName(refined);
  }
  return FormatName(format);
}

// A 16-bit gray image that Leptonica decoded (TIFF, PNM) by the rule of
// 16-bit PNG files.
Pix SixteenToGray(PIX* sixteen) {
  const int width = pixGetWidth(sixteen), height = pixGetHeight(sixteen);
  Pix gray = GrayPix(width, height);
  if (!gray) return nullptr;
  std::vector<std::uint16_t> gray_alpha(static_cast<std::size_t>(width) * height * 2, 65535);
  const l_uint32* data = pixGetData(sixteen);
  const l_int32 wpl = pixGetWpl(sixteen);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      gray_alpha[(static_cast<std::size_t>(y) * width + x) * 2] =
          static_cast<std::uint16_t>(GET_DATA_TWO_BYTES(data + static_cast<std::ptrdiff_t>(y) * wpl, x));
  StoreSixteen(gray_alpha, 0, gray.get());
  return gray;
}

// One-bit images without a colour map as they are (1 = dark); everything
// else to gray levels 0..255: transparency over white, colour maps
// removed, colour by its luminance, 16 bits by their top eight.
Pix OneBitOrGray(PIX* pix) {
  if (pixGetDepth(pix) == 1 && !pixGetColormap(pix)) return Pix(pixClone(pix));
  if (pixGetDepth(pix) == 16 && !pixGetColormap(pix)) return SixteenToGray(pix);
  Pix opaque;
  if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
    opaque.reset(pixAlphaBlendUniform(pix, 0xffffff00));
    if (!opaque) return nullptr;
    pix = opaque.get();
  }
  return Pix(pixConvertTo8(pix, 0));
}

// The common last step of files and views: an error passes through unchanged, and a decoded image
// is reduced to one bit or gray. The decoded Pix is released on return, while the result keeps a
// reference or image of its own.
DecodeResult Finish(std::variant<Pix, ImageError> decoded, std::string format) {
  if (auto* error = std::get_if<ImageError>(&decoded)) return *error;
  Pix pix = OneBitOrGray(std::get<Pix>(decoded).get());
  if (!pix) return Error(ImageErrorKind::Unreadable, "cannot convert the image to gray");
  return Decoded{std::move(pix), std::move(format)};
}

std::string ViewFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::Gray8:
      return "gray pixels";
    case PixelFormat::Gray16:
      return "16-bit gray pixels";
    case PixelFormat::GrayAlpha8:
      return "gray and alpha pixels";
    case PixelFormat::Rgb8:
      return "RGB pixels";
    case PixelFormat::Rgba8:
      return "RGBA pixels";
    case PixelFormat::Bgr8:
      return "BGR pixels";
    case PixelFormat::Bgra8:
      return "BGRA pixels";
  }
  return "pixels";
}

// Gray8 and Gray16 do not get here, since DecodeView sends them to GrayViewToPix.
png_uint_32 PngFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::GrayAlpha8:
      return PNG_FORMAT_GA;
    case PixelFormat::Rgb8:
      return PNG_FORMAT_RGB;
    case PixelFormat::Rgba8:
      return PNG_FORMAT_RGBA;
    case PixelFormat::Bgr8:
      return PNG_FORMAT_BGR;
    case PixelFormat::Bgra8:
      return PNG_FORMAT_BGRA;
    default:
      return PNG_FORMAT_GRAY;
  }
}

// Colour and alpha pixels take the way of a PNG file of the same pixels
// through libpng, so that an image handed over as pixels becomes exactly
// the gray image that its file would give.
std::variant<Pix, ImageError> ColourViewToGray(const ImageView& view) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(view.width);
  image.height = static_cast<png_uint_32>(view.height);
  image.format = PngFormatOf(view.format);
  // The encoded image is decoded again at once, so speed counts more than size; PNG is lossless,
  // so the faster settings do not change a pixel.
  image.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // libpng counts the stride in components, not bytes. The formats sent here have 8-bit
  // components, so the two agree.
  const auto stride = static_cast<png_int_32>(view.stride);
  // This first pass only measures the encoded size; the second call below writes into a buffer of
  // that size.
  if (!png_image_write_get_memory_size(image, size, 0, view.pixels, stride, nullptr))
    return Error(ImageErrorKind::Unreadable, std::string("cannot convert the pixels: ") + image.message);
  std::vector<std::uint8_t> encoded(size);
  if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, view.pixels, stride, nullptr))
    return Error(ImageErrorKind::Unreadable, std::string("cannot convert the pixels: ") + image.message);
  // The write sets size to the number of bytes it produced, and only those are passed on.
  encoded.resize(size);
  return DecodePng(encoded);
}

std::variant<Pix, ImageError> GrayViewToPix(const ImageView& view) {
  Pix pix = GrayPix(view.width, view.height);
  if (!pix) return Error(ImageErrorKind::Unreadable, "out of memory for the image");
  const auto* bytes = static_cast<const std::uint8_t*>(view.pixels);
  if (view.format == PixelFormat::Gray8) {
    StoreGray8(bytes, view.stride, pix.get());
    return pix;
  }
  std::vector<std::uint16_t> gray_alpha(static_cast<std::size_t>(view.width) * view.height * 2, 65535);
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x)
      std::memcpy(&gray_alpha[(static_cast<std::size_t>(y) * view.width + x) * 2], bytes + y * view.stride + 2 * x, 2);
  StoreSixteen(gray_alpha, 0, pix.get());
  return pix;
}

}  // namespace

}  // namespace zuraru::input

namespace zuraru {

int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Gray8:
      return 1;
    case PixelFormat::Gray16:
    case PixelFormat::GrayAlpha8:
      return 2;
    case PixelFormat::Rgb8:
    case PixelFormat::Bgr8:
      return 3;
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      return 4;
  }
  return 1;
}

}  // namespace zuraru

namespace zuraru::input {

DecodeResult DecodeBytes(std::span<const std::uint8_t> bytes) {
  SilenceLeptonica();
  if (bytes.empty()) return Error(ImageErrorKind::NotAnImage, "the file is empty");
  if (bytes.size() > MaxImageFileBytes)
    return Error(ImageErrorKind::TooLarge,
                 std::to_string(bytes.size()) + " bytes; at most " + std::to_string(MaxImageFileBytes) + " are read");
  // The signature test reads 12 bytes whatever the size.
  std::array<std::uint8_t, 12> head{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
  l_int32 format = IFF_UNKNOWN;
  findFileFormatBuffer(head.data(), &format);
  if (format == IFF_UNKNOWN) return Error(ImageErrorKind::NotAnImage, "no known image signature");
  if (!IsRead(format))
    return Error(ImageErrorKind::UnsupportedFormat,
                 FormatName(format) + "; PNG, TIFF, PNM, BMP, JPEG, GIF and WebP are read");
  if (bytes.size() < head.size()) return Error(ImageErrorKind::Unreadable, "truncated " + FormatName(format) + " file");

  if (format == IFF_PNM)
    if (auto sixteen = DecodeSixteenBitPgm(bytes)) return Finish(std::move(*sixteen), "PGM");
  if (auto error = CheckHeader(bytes, format)) return *error;
  return Finish(format == IFF_PNG ? DecodePng(bytes) : DecodeWithLeptonica(bytes, format),
                DescribeFormat(bytes, format));
}

void CheckView(const ImageView& view) {
  if (view.pixels == nullptr) throw std::invalid_argument("the image view has no pixels");
  if (view.width <= 0 || view.height <= 0)
    throw std::invalid_argument("the image view is " + std::to_string(view.width) + " x " +
                                std::to_string(view.height) + " pixels");
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{view.width} * BytesPerPixel(view.format);
  if (view.stride < row_bytes)
    throw std::invalid_argument("the image view's stride " + std::to_string(view.stride) + " is less than a row of " +
                                std::to_string(row_bytes) + " bytes");
}

DecodeResult DecodeView(const ImageView& view) {
  SilenceLeptonica();
  CheckView(view);
  if (auto error = CheckSize(view.width, view.height)) return *error;
  const bool gray = view.format == PixelFormat::Gray8 || view.format == PixelFormat::Gray16;
  return Finish(gray ? GrayViewToPix(view) : ColourViewToGray(view), ViewFormatName(view.format));
}

}  // namespace zuraru::input
