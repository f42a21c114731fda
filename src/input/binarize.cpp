#include "input/binarize.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "input/decode.hpp"

namespace zuraru::input {
namespace {

struct Split {
  int threshold;
  bool blank;
};

// Otsu's split of the gray histogram (Leptonica's, with no shift towards a
// histogram valley); pixels below the returned threshold are dark.
std::variant<Split, ImageError> OtsuSplit(PIX* gray) {
  Numa histogram(pixGetGrayHistogram(gray, 1));
  if (!histogram) return Error(ImageErrorKind::Unreadable, "out of memory for the histogram");
  l_int32 threshold = 0;
  if (numaSplitDistribution(histogram.get(), 0.0f, &threshold, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return Error(ImageErrorKind::Unreadable, "cannot compute the histogram");
  // Class means in integer arithmetic, so that the blank test does not
  // depend on float rounding.
  std::int64_t dark_count = 0, dark_sum = 0, light_count = 0, light_sum = 0;
  for (int level = 0; level < 256; ++level) {
    l_int32 count = 0;
    numaGetIValue(histogram.get(), level, &count);
    (level < threshold ? dark_count : light_count) += count;
    (level < threshold ? dark_sum : light_sum) += std::int64_t{count} * level;
  }
  const bool blank =
      dark_count == 0 || light_count == 0 ||
      light_sum * dark_count - dark_sum * light_count < std::int64_t{MinOtsuContrast} * dark_count * light_count;
  return Split{threshold, blank};
}

ImageError Blank() {
  return Error(ImageErrorKind::NoInk,
               "the image is blank: too little contrast for an automatic threshold (--threshold sets one)");
}

// The paper dominates the image's outer band, a tenth of the shorter side
// deep: it is dark when more than two thirds of the band is, a margin that
// a shadow over one side of the paper does not reach, nor a cell's frame
// crossing the band. Light ink on it must show inside the band too: an
// image that is one block of ink with a light rim is dark ink.
bool DarkPaper(PIX* dark) {
  const std::int64_t width = pixGetWidth(dark);
  const std::int64_t height = pixGetHeight(dark);
  const int depth = static_cast<int>(std::max<std::int64_t>(1, std::min(width, height) / 10));
  if (width <= 2 * depth || height <= 2 * depth) return false;
  const std::int64_t inner_width = width - 2 * depth, inner_height = height - 2 * depth;
  l_int32 all = 0;
  pixCountPixels(dark, &all, nullptr);
  Box interior(boxCreate(depth, depth, static_cast<l_int32>(inner_width), static_cast<l_int32>(inner_height)));
  l_int32 inside = 0;
  pixCountPixelsInRect(dark, interior.get(), &inside, nullptr);
  const std::int64_t band = width * height - inner_width * inner_height;
  return 3 * std::int64_t{all - inside} > 2 * band && inside < inner_width * inner_height;
}

Pix Inverted(PIX* pix) { return Pix(pixInvert(nullptr, pix)); }

// Light ink on dark paper: forced, or guessed from the band.
bool TakeLightInk(PIX* dark, Polarity polarity, bool& guessed) {
  guessed = false;
  if (polarity != Polarity::Automatic) return polarity == Polarity::LightInk;
  guessed = DarkPaper(dark);
  return guessed;
}

// Background normalisation brings the paper to one level everywhere, so
// that a single split then holds over a shadow; on images too small for
// its tiles the gray image is split as it is.
Pix EvenedPaper(PIX* gray) {
  Pix even(pixBackgroundNormSimple(gray, nullptr, nullptr));
  return even ? std::move(even) : Pix(pixClone(gray));
}

std::variant<Ink, ImageError> AdaptiveInk(PIX* gray, bool light_ink) {
  Pix dark_ink = light_ink ? Inverted(gray) : Pix(pixClone(gray));
  if (!dark_ink) return Error(ImageErrorKind::Unreadable, "out of memory for the image");
  Pix even = EvenedPaper(dark_ink.get());
  auto split = OtsuSplit(even.get());
  if (auto* error = std::get_if<ImageError>(&split)) return *error;
  if (std::get<Split>(split).blank) return Blank();
  const int threshold = std::get<Split>(split).threshold;
  Pix bits(pixThresholdToBinary(even.get(), threshold));
  if (!bits) return Error(ImageErrorKind::Unreadable, "cannot threshold the image");
  return Ink{std::move(bits), threshold, light_ink, false};
}

// One level for an image whose paper is shaded (a shadow, a dark corner,
// a gradient) takes the shaded part for ink, in a piece that reaches the
// image's edge. Evening the paper turns that piece back into paper, while a
// character cropped so tightly that it reaches the edge stays ink: on
// rendered scans such a character kept at least 98% of its edge ink, shaded
// paper mostly less than half, so a quarter of the edge's ink lost tells
// the two apart. Ink at the edge on a twentieth of the image or less (cell
// borders, a stroke's end) is left to the clean-up.
bool TookShadingForInk(PIX* edge_ink, std::int64_t at_edge, PIX* even_ink) {
  Pix kept(pixAnd(nullptr, edge_ink, even_ink));
  if (!kept) return false;
  l_int32 still_ink = 0;
  pixCountPixels(kept.get(), &still_ink, nullptr);
  return 4 * std::int64_t{still_ink} < 3 * at_edge;
}

// Binarization::Automatic: the global ink, unless it took shading for ink.
Ink EvenedIfShaded(PIX* gray, Ink global) {
  Pix edge_ink(pixExtractBorderConnComps(global.bits.get(), 8));
  if (!edge_ink) return global;
  l_int32 at_edge = 0;
  pixCountPixels(edge_ink.get(), &at_edge, nullptr);
  const std::int64_t area = std::int64_t{pixGetWidth(gray)} * pixGetHeight(gray);
  if (20 * std::int64_t{at_edge} <= area) return global;
  auto adaptive = AdaptiveInk(gray, global.inverted);
  auto* even = std::get_if<Ink>(&adaptive);
  if (!even || !TookShadingForInk(edge_ink.get(), at_edge, even->bits.get())) return global;
  even->guessed = global.guessed;
  even->evened = true;
  return std::move(*even);
}

std::variant<Ink, ImageError> GrayInk(PIX* gray, const ReadOptions& options) {
  int threshold = options.level;
  if (options.binarization != Binarization::Level) {
    auto split = OtsuSplit(gray);
    if (auto* error = std::get_if<ImageError>(&split)) return *error;
    if (std::get<Split>(split).blank) return Blank();
    threshold = std::get<Split>(split).threshold;
  }
  Pix dark(pixThresholdToBinary(gray, threshold));
  if (!dark) return Error(ImageErrorKind::Unreadable, "cannot threshold the image");
  bool guessed = false;
  const bool light_ink = TakeLightInk(dark.get(), options.polarity, guessed);
  if (options.binarization == Binarization::Adaptive) {
    auto ink = AdaptiveInk(gray, light_ink);
    if (auto* taken = std::get_if<Ink>(&ink)) taken->guessed = guessed;
    return ink;
  }
  Pix bits = light_ink ? Inverted(dark.get()) : std::move(dark);
  if (!bits) return Error(ImageErrorKind::Unreadable, "out of memory for the image");
  Ink global{std::move(bits), threshold, light_ink, guessed};
  if (options.binarization == Binarization::Automatic) return EvenedIfShaded(gray, std::move(global));
  return global;
}

}  // namespace

void CheckLevel(const ReadOptions& options) {
  if (options.binarization == Binarization::Level && (options.level < 1 || options.level > 255))
    throw std::invalid_argument("threshold " + std::to_string(options.level) + " is not in 1..255");
}

std::variant<Ink, ImageError> FindInk(PIX* decoded, const ReadOptions& options) {
  CheckLevel(options);
  if (pixGetDepth(decoded) != 1) return GrayInk(decoded, options);
  bool guessed = false;
  const bool light_ink = TakeLightInk(decoded, options.polarity, guessed);
  Pix bits = light_ink ? Inverted(decoded) : Pix(pixClone(decoded));
  if (!bits) return Error(ImageErrorKind::Unreadable, "out of memory for the image");
  return Ink{std::move(bits), 0, light_ink, guessed};
}

}  // namespace zuraru::input
