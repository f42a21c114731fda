// The one encoding of a ranking as a Recognition, for the files of the C++
// interface and the exported functions.
#pragma once

#include "classifier/ranking.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

// The classes, codes and bytes of `ranking`, made with the confidence table
// of `model`.
Recognition RecognitionOf(const Ranking& ranking, const Model& model);

}  // namespace zuraru
