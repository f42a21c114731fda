// Sizes of the bitmap, the record and the model, the class codes, and the
// in-memory layout of the classifier model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zuraru {

// The input: a 128 x 128 one-bit bitmap, row-major, BitmapRowBytes bytes
// per row, the most significant bit of a byte leftmost, a set bit ink.
inline constexpr int BitmapSide = 128;
inline constexpr std::size_t BitmapRowBytes = BitmapSide / 8;
inline constexpr std::size_t BitmapBytes = BitmapRowBytes * BitmapSide;
// The gray image that the features are taken from, NormalizedSide square.
inline constexpr int NormalizedSide = 32;
// The result: the RankedClasses nearest classes in a RecordBytes record.
inline constexpr int RankedClasses = 5;
inline constexpr std::size_t RecordBytes = 2 * RankedClasses + 1 + (RankedClasses - 1);
static_assert(BitmapBytes == 2048 && RecordBytes == 15);

inline constexpr int ClassCount = 33;
inline constexpr int FeatureDim = 120;
inline constexpr int AxisCount = 30;
inline constexpr int ConfidenceEntries = 50;

// Class codes in class order: GB2312 (lead byte high) for the 29 Chinese
// characters, ASCII for R, M, B and -.
inline constexpr std::array<std::uint16_t, ClassCount> ClassCodeTable = {
    0xD5CA, 0xBAC5, 0xB1D2, 0xD6D6, 0xBDF0, 0xB6EE, 0xCDF8, 0xB5E3, 0xB9F1, 0xD4B1, 0xB4E6,
    0xCFD6, 0xCADA, 0xC8A8, 0xB5D8, 0xC7F8, 0xC8A1, 0xD7AA, 0xBFAA, 0xCFFA, 0xB1BE, 0xCBB3,
    0xD2BB, 0xB0E3, 0xBBA7, 0xB3AE, 0xC2EB, 0xBFA8, 0xD0F2, 0x0052, 0x004D, 0x0042, 0x002D};

// The two bars, which the features alone cannot always tell apart.
inline constexpr int HyphenClass = 32;  // -
inline constexpr int OneClass = 22;     // 一

// The same classes as UTF-8 text, in class order.
inline constexpr std::array<const char*, ClassCount> ClassTextTable = {
    "帐", "号", "币", "种", "金", "额", "网", "点", "柜", "员", "存", "现", "授", "权", "地", "区", "取",
    "转", "开", "销", "本", "顺", "一", "般", "户", "钞", "码", "卡", "序", "R",  "M",  "B",  "-"};

// The model: per class a mean feature vector, AxisCount principal axes and
// the variance along each, one residual variance shared by all classes, and
// the table that turns the separation of the two best classes into a
// confidence (entries 0..1). AxisVariances keeps a stride of FeatureDim
// slots per class, of which only the first AxisCount are loaded or read.
struct NonDigitModel {
  float ClassAxes[ClassCount][AxisCount][FeatureDim];
  float ClassMeans[ClassCount][FeatureDim];
  float AxisVariances[ClassCount][FeatureDim];
  float ResidualVariance;
  float ConfidenceTable[ConfidenceEntries];
};

// Byte layout of the model file: little-endian floats, five blocks, no header.
inline constexpr std::size_t ModelAxesOffset = 0;
inline constexpr std::size_t ModelMeansOffset = ModelAxesOffset + 4u * ClassCount * AxisCount * FeatureDim;
inline constexpr std::size_t ModelVariancesOffset = ModelMeansOffset + 4u * ClassCount * FeatureDim;
inline constexpr std::size_t ModelResidualOffset = ModelVariancesOffset + 4u * ClassCount * AxisCount;
inline constexpr std::size_t ModelConfidenceOffset = ModelResidualOffset + 4u;
inline constexpr std::size_t ModelFileBytes = ModelConfidenceOffset + 4u * ConfidenceEntries;
static_assert(ModelFileBytes == 495204);

}  // namespace zuraru
