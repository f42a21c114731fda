// The over-segmentation of a line: its components in pieces (those above
// one another joined), specks told apart, and the pieces cut into atoms
// where two characters may touch. A character is a run of atoms.
#pragma once

#include <vector>

#include "field/line_layout.hpp"
#include "zuraru/bitmap.hpp"

namespace zuraru::field {

// Pieces: the line's components, those above one another joined (号's 口
// over its 丂, the dots of a colon, a broken stroke's ends).
struct Piece {
  InkBox box;
  std::vector<int> parts;
  int pixels = 0;
};

struct Atom {
  InkBox box;
  bool cut_through_ink = false;  // its left edge is a cut through a piece
  bool dots = false;             // a piece of small dots above one another: a colon, most likely
  bool digit_cut = false;        // its left edge is a cut between two touching digits (or letters R, M, B)
};

// The line's atoms in reading order, and each pixel's atom (-1 for none)
// within the line's box.
struct Atoms {
  InkBox area;
  std::vector<int> labels;
  std::vector<Atom> atoms;

  int at(int x, int y) const { return labels[static_cast<std::size_t>(y - area.top) * area.width + (x - area.left)]; }
};

// The box around both.
InkBox Union(const InkBox& a, const InkBox& b);

// The pieces of the line's components `parts`, left to right. Without a
// text height (0), only parts standing close above one another join.
std::vector<Piece> PiecesOf(const Components& components, const std::vector<int>& parts, double height);

// A thin upright stroke, much taller than wide: a frame's side, or a mark.
bool Upright(const InkBox& box);

// A speck: small and far from every other piece, or a dot smaller than
// any stroke that touches none.
bool IsSpeck(const Piece& piece, const std::vector<Piece>& pieces, double height);

// Where a piece is cut into atoms: columns of the image, left to right,
// each with whether it parts two touching digits.
struct PieceCuts {
  std::vector<int> columns;
  std::vector<bool> between_digits;
};

// Each piece's cuts at the valleys of its column profile (and where a bar
// meets a character).
std::vector<PieceCuts> ValleyCuts(const Plane& plane, const Components& components, const std::vector<Piece>& pieces,
                                  double height);

// The pieces cut at `cuts` (one for each piece) into atoms.
Atoms AtomsOf(const Plane& plane, const Components& components, const std::vector<Piece>& pieces,
              const std::vector<PieceCuts>& cuts, double height);

// The height of the line's characters: of its tallest pieces, frames'
// sides left out.
double LineTextHeight(const Components& components, const std::vector<int>& parts);

}  // namespace zuraru::field
