/*
 * Supplies what belongs to no class: a list of characters to render and bitmaps of drawn noise.
 * The list is put together from fixed ranges and from GB2312 codes decoded through iconv, with
 * every class character filtered out. The noise starts from a blank bitmap and is built from dots,
 * which lines and rings are made of, except for character pairs, which are rendered from a font
 * and merged.
 */
#include "training/out_of_set.hpp"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "training/renderer.hpp"

namespace zuraru::training {

std::string_view OutOfSetName(OutOfSet kind) {
  // In the order of the enum, with the noise names from NoiseStart on. Kinds is a count and has no
  // name here, so it must not be passed.
  constexpr std::string_view names[] = {"digits", "letters", "marks",  "Chinese",       "specks",
                                        "blots",  "borders", "stamps", "two characters"};
  return names[static_cast<int>(kind)];
}

std::string_view NoiseName(Noise kind) {
  // Same order as Noise; Kinds is past the end.
  constexpr std::string_view names[] = {"specks", "blot", "border", "stamp", "two characters"};
  return names[static_cast<int>(kind)];
}

namespace {

// GB2312 code (lead byte high) to its code point, through the C library's
// converter; 0 when it has none.
class Gb2312Decoder {
 public:
  // UTF-32LE names its byte order, so the output is the four bytes of the character without a byte
  // order mark. iconv_open reports failure as -1 and not as null.
  Gb2312Decoder() : cd_(iconv_open("UTF-32LE", "GB2312")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("the C library cannot convert from GB2312");
  }
  ~Gb2312Decoder() { iconv_close(cd_); }
  Gb2312Decoder(const Gb2312Decoder&) = delete;
  Gb2312Decoder& operator=(const Gb2312Decoder&) = delete;

  char32_t operator()(std::uint16_t code) const {
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    unsigned char out[4] = {};
    char* in_at = in;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = 2, out_left = 4;
    // Resets the conversion state, so that a code that failed before cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) || out_left != 0) return 0;
    // Put together byte by byte, which gives the same result whatever the byte order of the
    // machine.
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
  }

 private:
  iconv_t cd_;
};

bool IsClass(char32_t code_point) {
  for (int c = 0; c < ClassCount; ++c)
    if (ClassCodePoint(c) == code_point) return true;
  return false;
}

}  // namespace

std::vector<BackgroundCharacter> BackgroundVocabulary() {
  std::vector<BackgroundCharacter> vocabulary;
  // Filtering here lets the loops below run over plain ranges without knowing which characters are
  // classes.
  auto add = [&](char32_t cp, OutOfSet kind) {
    if (!IsClass(cp)) vocabulary.push_back({cp, kind});
  };
  for (char32_t d = U'0'; d <= U'9'; ++d) add(d, OutOfSet::Digit);
  for (char32_t l = U'A'; l <= U'Z'; ++l) add(l, OutOfSet::Letter);
  for (char32_t l = U'a'; l <= U'z'; ++l) add(l, OutOfSet::Letter);
  // Marks of forms and amounts, half and full width, and the bar-shaped
  // ones that stand next to - and 一.
  for (char32_t m : std::u32string_view(U":/.,()¥+：／．，（）￥＋_—|=*#%&@~·、。")) add(m, OutOfSet::Mark);
  // Level 1 of GB2312: rows 0xB0 to 0xD7, the 3,755 most common characters.
  const Gb2312Decoder decode;
  // 40 rows of 94 codes are 3,760; the unassigned ones decode to 0 and are left out.
  for (int lead = 0xB0; lead <= 0xD7; ++lead)
    for (int trail = 0xA1; trail <= 0xFE; ++trail)
      if (const char32_t cp = decode(static_cast<std::uint16_t>(lead << 8 | trail)); cp != 0)
        add(cp, OutOfSet::Chinese);
  return vocabulary;
}

namespace {

// Drawing on a bitmap, clipped to it.
void Dot(PackedBitmap& bitmap, double cx, double cy, double radius) {
  // The bounds are cut to the bitmap before the loop, so a centre near or beyond an edge is fine;
  // the distance test then picks the pixels of the disc.
  for (int y = std::max(0, static_cast<int>(cy - radius)); y <= std::min(BitmapSide - 1, static_cast<int>(cy + radius));
       ++y)
    for (int x = std::max(0, static_cast<int>(cx - radius));
         x <= std::min(BitmapSide - 1, static_cast<int>(cx + radius)); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) bitmap.set(x, y, true);
}

void Line(PackedBitmap& bitmap, double x0, double y0, double x1, double y1, double width) {
  // The added 1 keeps the divisor above zero when both ends coincide, and the dots less than a
  // pixel apart: a length of 10 gives 11 steps and 12 dots.
  const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    Dot(bitmap, x0 + t * (x1 - x0), y0 + t * (y1 - y0), width / 2);
  }
}

// Moves the ink right by dx, or left when it is negative; what leaves the bitmap is dropped, not
// wrapped around.
PackedBitmap Shifted(const PackedBitmap& bitmap, int dx) {
  PackedBitmap out;
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x)
      if (bitmap.ink(x, y) && x + dx >= 0 && x + dx < BitmapSide) out.set(x + dx, y, true);
  return out;
}

}  // namespace

// The faces are used only for two characters, where the list must not be empty because an index up
// to its size - 1 is drawn.
PackedBitmap DrawNoise(Noise kind, SampleRandom& random, const std::vector<std::unique_ptr<FontFace>>& faces) {
  PackedBitmap bitmap;
  switch (kind) {
    case Noise::Specks:
      // The count is drawn in the initializer, once; in the loop condition it would be drawn anew
      // on each round.
      for (int i = random.Between(1, 6); i > 0; --i)
        Dot(bitmap, random.Uniform(0, 127), random.Uniform(0, 127), random.Uniform(0.5, 3.5));
      break;
    case Noise::Blot:
      for (int i = random.Between(1, 3); i > 0; --i)
        Dot(bitmap, random.Uniform(30, 98), random.Uniform(30, 98), random.Uniform(4, 40));
      break;
    case Noise::Border: {
      // A piece of a cell's frame: one line or a corner, near an edge.
      const double width = random.Uniform(1, 5);
      // A row for a horizontal line and a column for a vertical one, within 20 pixels of either
      // edge.
      const double at = random.Chance(0.5) ? random.Uniform(0, 20) : random.Uniform(107, 127);
      const double from = random.Uniform(0, 60), to = random.Uniform(70, 127);
      if (random.Chance(0.5))
        Line(bitmap, from, at, to, at, width);
      else
        Line(bitmap, at, from, at, to, width);
      if (random.Chance(0.5)) Line(bitmap, from, at, from, random.Uniform(60, 127), width);
      break;
    }
    case Noise::Stamp: {
      const double r = random.Uniform(30, 62), width = random.Uniform(2, 5);
      // 180 dots, two degrees apart. On the largest ring they are 62 * 2 * pi / 180, about 2.2
      // pixels apart, so even the thinnest dots, 2 wide, nearly touch.
      for (int i = 0; i < 360; i += 2)
        Dot(bitmap, 64 + r * std::cos(i * M_PI / 180), 64 + r * std::sin(i * M_PI / 180), width / 2);
      for (int i = random.Between(1, 5); i > 0; --i)
        Line(bitmap, random.Uniform(40, 88), random.Uniform(40, 88), random.Uniform(40, 88), random.Uniform(40, 88),
             width);
      break;
    }
    case Noise::TwoCharacters: {
      // Two class characters side by side and touching: a segmenter that
      // did not split them.
      // Both from the classes the face has: a face of four classes would
      // otherwise often draw one character alone, which is no noise.
      const FontFace& face = *faces[random.Between(0, static_cast<int>(faces.size()) - 1)];
      std::vector<char32_t> drawn;
      for (int c = 0; c < ClassCount; ++c)
        if (face.HasGlyph(ClassCodePoint(c))) drawn.push_back(ClassCodePoint(c));
      // A face without any class character leaves the bitmap blank.
      if (drawn.empty()) break;
      // Half of the extra distance between the two: a gap of 30 moves one left by 30 and the other
      // right by 30, 60 columns in all.
      const int gap = random.Between(26, 34);
      for (int side = 0; side < 2; ++side) {
        // Drawn separately for each side, so the same character can appear twice.
        const char32_t cp = drawn[random.Between(0, static_cast<int>(drawn.size()) - 1)];
        Degradation d = CleanRendering(random.Uniform(52, 64));
        d.aspect = random.Uniform(0.8, 1.0);
        const PackedBitmap one = Shifted(RenderCharacter(face, cp, d), side == 0 ? -gap : gap);
        // Only ink is copied, so the second character does not erase the first where they overlap.
        for (int y = 0; y < BitmapSide; ++y)
          for (int x = 0; x < BitmapSide; ++x)
            if (one.ink(x, y)) bitmap.set(x, y, true);
      }
      break;
    }
    // Not a kind but their count; it yields a blank bitmap.
    case Noise::Kinds:
      break;
  }
  return bitmap;
}

}  // namespace zuraru::training
