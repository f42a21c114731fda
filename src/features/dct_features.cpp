/*
 * Builds the shared DCT factor tables on first use and computes the features portably, with a full
 * row pass into the scratch rows followed by one column sum per zigzag position.
 */
#include "features/dct_features.hpp"

#include "features/dct.hpp"
#include "features/feature_vector.hpp"

namespace zuraru {
namespace {

DctFeatureTables BuildTables() {
  // Zeroing first matters: the loops fill only the frequencies below ZigzagDiagonals, and the
  // padding must read as 0.
  DctFeatureTables t{};
  const DctTable& table = DctTableOfLength(DctFeatureTables::kSide);
  for (int f = 0; f < ZigzagDiagonals; ++f)
    for (int i = 0; i < DctFeatureTables::kSide; ++i) {
      // The same factor is stored in both layouts, so each pass of the vector kernels reads
      // consecutive memory.
      t.row_factors[i][f] = table.at(f, i);
      t.column_factors[f][i] = table.at(f, i);
    }
  return t;
}

}  // namespace

const DctFeatureTables& SharedDctFeatureTables() {
  static const DctFeatureTables tables = BuildTables();
  return tables;
}

void DctFeaturesPortable(const std::uint8_t* gray, DctScratch& scratch, float* features) {
  constexpr int kN = DctFeatureTables::kSide;
  const DctFeatureTables& t = SharedDctFeatureTables();
  double(*rows)[16] = scratch.rows;
  for (int y = 0; y < kN; ++y)
    for (int v = 0; v < ZigzagDiagonals; ++v) {
      double s = 0.0;
      for (int x = 0; x < kN; ++x) s += gray[y * kN + x] * t.row_factors[x][v];
      rows[y][v] = s;
    }
  for (int i = 0; i < FeatureDim; ++i) {
    const double* f = t.column_factors[kZigzag.row_of[i]];
    const int v = kZigzag.column_of[i];
    double s = 0.0;
    for (int y = 0; y < kN; ++y) s += f[y] * rows[y][v];
    features[i] = static_cast<float>(s);
  }
}

}  // namespace zuraru
