/*
 * Turns an image file's bytes, or pixels already in memory, into one-bit ink together with the
 * threshold, polarity and warnings that go with it. Both entry points decode first and share one
 * path from there: find the ink, then pack the result. Reading a file is a separate step whose
 * bytes the caller passes on. Image failures come back as ImageError values, while invalid
 * arguments throw.
 */
#include "input/image_ink.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "input/binarize.hpp"
#include "input/decode.hpp"

namespace zuraru::input {
namespace {

// A decoding error returns before FindInk checks the options, so a damaged image with a level of
// 300 gives the image's error and no exception.
ImageInkResult InkOf(DecodeResult decoded, const ReadOptions& options) {
  if (auto* error = std::get_if<ImageError>(&decoded)) return *error;
  Decoded& image = std::get<Decoded>(decoded);
  auto found = FindInk(image.pix.get(), options);
  if (auto* error = std::get_if<ImageError>(&found)) return *error;
  Ink& ink = std::get<Ink>(found);
  // The warning depends on `guessed`, not `inverted`: an inversion that was not guessed is
  // reported in the result without a warning.
  return ImageInk{std::move(ink.bits), std::move(image.format), ink.threshold, ink.inverted,
                  InkWarnings(ink.guessed, ink.evened)};
}

}  // namespace

// Both warnings can apply at once; the polarity one then comes first.
std::vector<ImageWarning> InkWarnings(bool polarity_guessed, bool paper_evened) {
  std::vector<ImageWarning> warnings;
  if (polarity_guessed)
    warnings.push_back(
        {InkWarning::Inverted, "polarity guessed: the paper is dark, so the light pixels were taken as ink"});
  if (paper_evened)
    warnings.push_back({InkWarning::UnevenPaper,
                        "uneven paper: one threshold took the paper's shading for ink, so the adaptive "
                        "threshold was used"});
  return warnings;
}

std::variant<std::vector<std::uint8_t>, ImageError> ReadImageFile(const std::filesystem::path& file) {
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file is accepted.
  const auto status = std::filesystem::status(file, ec);
  if (ec) return Error(ImageErrorKind::Unreadable, ec.message());
  if (std::filesystem::is_directory(status)) return Error(ImageErrorKind::Unreadable, "is a folder");
  if (!std::filesystem::is_regular_file(status)) return Error(ImageErrorKind::Unreadable, "not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error(ImageErrorKind::Unreadable, ec.message());
  if (size > MaxImageFileBytes)
    return Error(ImageErrorKind::TooLarge,
                 std::to_string(size) + " bytes; at most " + std::to_string(MaxImageFileBytes) + " are read");

  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Error(ImageErrorKind::Unreadable, std::strerror(errno));
  // Reads what is there, never more than the size taken above, should the
  // file have changed since.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return Error(ImageErrorKind::Unreadable, std::strerror(errno));
  // A file cut from 1000 to 600 bytes after the size was taken sets failbit, not badbit, so it
  // passes the check above and is trimmed to 600 here. An empty file gives an empty vector, which
  // DecodeBytes rejects.
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return bytes;
}

ImageInkResult InkOfBytes(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  return InkOf(DecodeBytes(bytes), options);
}

ImageInkResult InkOfView(const ImageView& view, const ReadOptions& options) { return InkOf(DecodeView(view), options); }

}  // namespace zuraru::input
