// Stroke cleaning. Neighbour bits, one per direction; positions outside the
// image count as background.
//
// Survival: an ink pixel is removed when all its ink neighbours lie within
// one side of the 3 x 3 window (top, right, bottom or left; the empty set
// lies within every side). That removes 25 of the 256 neighbour patterns.
// Fill: a pixel is ink afterwards when it survived, or when at least three
// of its four orthogonal or three of its four diagonal neighbours survived
// (135 patterns). A removed pixel is never filled again, since after the
// first pass at most the three neighbours of one side can be set.
#include "image/clean_strokes.hpp"

#include <array>
#include <bit>

#include "image/work_image.hpp"

namespace zuraru {
namespace {

constexpr unsigned kTopSide = kNorthWest | kNorth | kNorthEast;
constexpr unsigned kRightSide = kNorthEast | kEast | kSouthEast;
constexpr unsigned kBottomSide = kSouthWest | kSouth | kSouthEast;
constexpr unsigned kLeftSide = kNorthWest | kWest | kSouthWest;
constexpr unsigned kOrthogonal = kNorth | kEast | kSouth | kWest;
constexpr unsigned kDiagonal = kNorthEast | kSouthEast | kSouthWest | kNorthWest;

constexpr bool WithinOneSide(unsigned mask) {
  return (mask & ~kTopSide) == 0 || (mask & ~kRightSide) == 0 || (mask & ~kBottomSide) == 0 || (mask & ~kLeftSide) == 0;
}

constexpr std::array<std::uint8_t, 256> MakeTable(bool (*rule)(unsigned)) {
  std::array<std::uint8_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) table[m] = rule(m) ? 1 : 0;
  return table;
}

constexpr std::array<std::uint8_t, 256> kSurvives = MakeTable([](unsigned m) { return !WithinOneSide(m); });
constexpr std::array<std::uint8_t, 256> kFills =
    MakeTable([](unsigned m) { return std::popcount(m & kOrthogonal) >= 3 || std::popcount(m & kDiagonal) >= 3; });

// Mask of the neighbours of (r, c) whose byte equals 1.
unsigned NeighbourMask(const std::uint8_t* plane, int width, int height, int r, int c) {
  auto set = [&](int rr, int cc) {
    return rr >= 0 && rr < height && cc >= 0 && cc < width && plane[rr * width + cc] == 1;
  };
  unsigned mask = 0;
  if (set(r - 1, c)) mask |= kNorth;
  if (set(r - 1, c + 1)) mask |= kNorthEast;
  if (set(r, c + 1)) mask |= kEast;
  if (set(r + 1, c + 1)) mask |= kSouthEast;
  if (set(r + 1, c)) mask |= kSouth;
  if (set(r + 1, c - 1)) mask |= kSouthWest;
  if (set(r, c - 1)) mask |= kWest;
  if (set(r - 1, c - 1)) mask |= kNorthWest;
  return mask;
}

}  // namespace

bool SurvivesCleaning(unsigned neighbour_mask) { return kSurvives[neighbour_mask & 0xFFu] != 0; }
bool FilledByCleaning(unsigned neighbour_mask) { return kFills[neighbour_mask & 0xFFu] != 0; }

void WorkImage::CleanStrokes() {
  const int width = width_;
  const int height = height_;
  const std::uint8_t* source = current_.get();
  auto survivors = std::make_unique<std::uint8_t[]>(pixel_count());  // zeroed

  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (source[r * width + c] == 1) survivors[r * width + c] = kSurvives[NeighbourMask(source, width, height, r, c)];

  std::uint8_t* out = spare_.get();
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const int i = r * width + c;
      out[i] = survivors[i] != 0 ? 1 : kFills[NeighbourMask(survivors.get(), width, height, r, c)];
    }
  }
}

}  // namespace zuraru
