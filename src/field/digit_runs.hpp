// Runs of touching digits. The valleys of their column profile lie inside
// the digits (a 0's or an 8's middle columns hold only its top and bottom
// strokes), not between them, so the valleys alone cut such a run into
// pieces that no join makes whole digits of. The run is cut by its pitch
// instead: into as many equal parts as it holds digits, the count whose
// parts the recognizer finds nearest to digits of its background
// vocabulary. Touching letters of the classes (RM, MB) overlap as much:
// where each part of such a cut reads surely as one of them, the cuts are
// added to the valleys'.
#pragma once

#include <vector>

#include "field/atoms.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::field {

// Whether a bitmap reads as near a digit as a whole digit cut from a run
// does.
bool NearADigit(const Recognition& recognition);

// Replaces the valley cuts of each run of touching digits in `cuts` (one
// for each piece) by its pitch's: a run that fills the piece, or that
// follows a valley cut of it (a label touching its digits), and reads
// nearer to digits cut so than in any other count. A run that holds no
// digits but whose parts each read surely as R, M or B gets its pitch's
// cuts beside the valleys'.
void CutDigitRuns(const Model& model, const Plane& plane, const Components& components,
                  const std::vector<Piece>& pieces, double height, float level, std::vector<PieceCuts>& cuts);

}  // namespace zuraru::field
