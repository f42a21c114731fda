#include "input/strays.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zuraru::input {
namespace {

struct Piece {
  int left, top, width, height;
  std::int64_t pixels;
  bool border = false;
  bool character = false;

  int right() const { return left + width - 1; }
  int bottom() const { return top + height - 1; }
  int longer() const { return std::max(width, height); }
};

struct Area {
  int left, top, right, bottom;

  int longer() const { return std::max(right - left + 1, bottom - top + 1); }
  void Take(const Piece& p) {
    left = std::min(left, p.left), top = std::min(top, p.top);
    right = std::max(right, p.right()), bottom = std::max(bottom, p.bottom());
  }
};

// The empty columns or rows between a piece and an area, whichever is more.
int Gap(const Piece& p, const Area& a) {
  const int across = std::max({0, p.left - a.right - 1, a.left - p.right() - 1});
  const int down = std::max({0, p.top - a.bottom - 1, a.top - p.bottom() - 1});
  return std::max(across, down);
}

// A border line lies wholly in the image's outer band and runs along at
// least nine tenths of the image's side: a stroke at the edge of a tightly
// cropped character rarely spans that much, a cell border crossing the crop
// always does.
bool IsBorderLine(PIX* piece, const Piece& p, int width, int height) {
  if (10 * p.width < 9 * width && 10 * p.height < 9 * height) return false;
  const int band = std::max(2, std::min(width, height) / 10);
  if (width <= 2 * band || height <= 2 * band) return false;
  // The image's interior in the piece's coordinates.
  Box interior(boxCreate(band - p.left, band - p.top, width - 2 * band, height - 2 * band));
  Pix inside(pixClipRectangle(piece, interior.get(), nullptr));
  if (!inside) return true;  // no overlap with the interior at all
  l_int32 empty = 1;
  pixZero(inside.get(), &empty);
  return empty != 0;
}

std::vector<Piece> PiecesOf(PIXA* pixa, int width, int height) {
  std::vector<Piece> pieces(static_cast<std::size_t>(pixaGetCount(pixa)));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& p = pieces[i];
    pixaGetBoxGeometry(pixa, static_cast<l_int32>(i), &p.left, &p.top, &p.width, &p.height);
    Pix pix(pixaGetPix(pixa, static_cast<l_int32>(i), L_CLONE));
    l_int32 count = 0;
    pixCountPixels(pix.get(), &count, nullptr);
    p.pixels = count;
    p.border = IsBorderLine(pix.get(), p, width, height);
  }
  return pieces;
}

// The largest piece that is not a border line, and every piece near the
// growing area of those taken, near being within a quarter of the area's
// longer side. Returns the character's pixel count; 0 when every piece is
// a border line.
std::int64_t GatherCharacter(std::vector<Piece>& pieces, Area& area) {
  Piece* largest = nullptr;
  for (Piece& p : pieces)
    if (!p.border && (!largest || p.pixels > largest->pixels)) largest = &p;
  if (!largest) return 0;
  largest->character = true;
  area = {largest->left, largest->top, largest->right(), largest->bottom()};
  std::int64_t pixels = largest->pixels;
  for (bool grown = true; grown;) {
    grown = false;
    const int reach = std::max(3, area.longer() / 4);
    for (Piece& p : pieces) {
      if (p.character || p.border || Gap(p, area) > reach) continue;
      p.character = true;
      area.Take(p);
      pixels += p.pixels;
      grown = true;
    }
  }
  return pixels;
}

bool IsSpeck(const Piece& p, std::int64_t character_pixels, const Area& character) {
  return 8 * p.pixels < character_pixels && 2 * p.longer() < character.longer();
}

}  // namespace

Strays RemoveStrays(PIX* ink) {
  PIXA* pixa_raw = nullptr;
  Boxa boxes(pixConnComp(ink, &pixa_raw, 8));
  Pixa pixa(pixa_raw);
  Strays strays;
  if (!boxes || !pixa || pixaGetCount(pixa.get()) < 2 || pixaGetCount(pixa.get()) > MaxStrayPieces) return strays;
  std::vector<Piece> pieces = PiecesOf(pixa.get(), pixGetWidth(ink), pixGetHeight(ink));
  Area character{};
  const std::int64_t character_pixels = GatherCharacter(pieces, character);
  if (character_pixels == 0) return strays;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (p.character) continue;
    const bool speck = !p.border && IsSpeck(p, character_pixels, character);
    if (!p.border && !speck) continue;
    Pix pix(pixaGetPix(pixa.get(), static_cast<l_int32>(i), L_CLONE));
    pixRasterop(ink, p.left, p.top, p.width, p.height, PIX_DST & PIX_NOT(PIX_SRC), pix.get(), 0, 0);
    ++(p.border ? strays.border_lines : strays.specks);
  }
  return strays;
}

}  // namespace zuraru::input
