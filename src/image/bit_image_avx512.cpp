// The bit-image stages with AVX-512. The loading and the stroke cleaning
// take four rows per vector. The size normalisation and the smoothing take a
// whole output row of 32 pixels in one vector of 16-bit lanes. For the
// sampling, each output column takes a 16-bit view of the counted rows
// (columns 8v .. 8v + 15, one byte shuffle builds the views of all 32
// columns), a shift per lane brings its 3-bit field down, byte lookups
// count the field's ink and a lookup into a table of 64 words per counted
// row count turns (window width, ink) into the gray level.
#include "image/bit_image.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include "image/bit_image_body.hpp"
#include "simd/avx512_forms.hpp"

namespace zuraru {
namespace {

using bit_image_body::Sampling;

// level[rows][16 * width + k]: the gray level of k ink pixels in a window
// `width` columns wide (0..3) over `rows` counted rows (0..3).
struct WindowLevels {
  alignas(64) std::uint16_t level[4][64]{};
  constexpr WindowLevels() {
    for (int rows = 0; rows < 4; ++rows)
      for (int width = 0; width < 4; ++width)
        for (int k = 0; k < 16; ++k) level[rows][16 * width + k] = bit_image_body::kShare.level[width * rows][k];
  }
};
constexpr WindowLevels kWindowLevels;

// Per output column, in 16-bit lanes: which bytes of the row make its view,
// the shift that brings its field to bits 2..0, the field's counted
// columns and where its width's levels start.
struct ColumnFields {
  __m512i view_bytes, shift, mask, level_offset;
};

// The low halves of 32 values of 32 bits, in 16-bit lanes.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i Words(const int* values) {
  const __m512i even =
      _mm512_set_epi32(0x003E003C, 0x003A0038, 0x00360034, 0x00320030, 0x002E002C, 0x002A0028, 0x00260024, 0x00220020,
                       0x001E001C, 0x001A0018, 0x00160014, 0x00120010, 0x000E000C, 0x000A0008, 0x00060004, 0x00020000);
  return _mm512_permutex2var_epi16(_mm512_loadu_si512(values), even, _mm512_loadu_si512(values + 16));
}

// The field of column x holds source columns start .. start + 2 (bit 2 for
// the first), start = sx - 1 kept within 0..125; its counted columns are
// those of sx - 1 .. sx + 1 within the ink bounds. View v = min(start / 8,
// 14) holds the field whole. In the row's bytes as stored (BitRow, little
// endian words), the byte of columns 8b .. 8b + 7 is byte b ^ 7.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE ColumnFields FindFields(const Sampling& sampling) {
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i seven = _mm512_set1_epi16(7);
  const __m512i sx = Words(sampling.source_column);
  const __m512i first = _mm512_sub_epi16(sx, one);
  const __m512i start = _mm512_min_epi16(_mm512_max_epi16(first, _mm512_setzero_si512()), _mm512_set1_epi16(125));
  const __m512i view = _mm512_min_epi16(_mm512_srli_epi16(start, 3), _mm512_set1_epi16(14));
  const __m512i high_byte = _mm512_xor_si512(view, seven);
  const __m512i low_byte = _mm512_xor_si512(_mm512_add_epi16(view, one), seven);
  const __m512i lo = _mm512_max_epi16(first, _mm512_set1_epi16(static_cast<short>(sampling.left)));
  const __m512i past_hi = _mm512_add_epi16(
      _mm512_min_epi16(_mm512_add_epi16(sx, one), _mm512_set1_epi16(static_cast<short>(sampling.right))), one);
  const __mmask32 counted = _mm512_cmpgt_epi16_mask(past_hi, lo);
  // Field bits 2 - (hi - start) .. 2 - (lo - start): where any column
  // counts, the bits below the first set are among those up to the last.
  const __m512i up_to_lo = _mm512_srlv_epi16(seven, _mm512_sub_epi16(lo, start));
  const __m512i below_hi = _mm512_srlv_epi16(seven, _mm512_sub_epi16(past_hi, start));
  return {_mm512_or_si512(low_byte, _mm512_slli_epi16(high_byte, 8)),
          _mm512_sub_epi16(_mm512_set1_epi16(13), _mm512_sub_epi16(start, _mm512_slli_epi16(view, 3))),
          _mm512_maskz_mov_epi16(counted, _mm512_xor_si512(up_to_lo, below_hi)),
          _mm512_slli_epi16(_mm512_maskz_sub_epi16(counted, past_hi, lo), 4)};
}

// The ink of each column's field in a row of counts 0/1.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512i FieldInk(const BitRow& bits, const ColumnFields& fields,
                                                           __m512i bits_set) {
  const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bits));
  const __m512i views = _mm512_shuffle_epi8(avx512::Broadcast(stored), fields.view_bytes);
  const __m512i field = _mm512_and_si512(_mm512_srlv_epi16(views, fields.shift), fields.mask);
  return _mm512_shuffle_epi8(bits_set, field);
}

// Four rows of a bit image per vector, each in its 128-bit quarter as
// BitRow stores it (the high word first); rows past the image are 0.
using RowsVector = __m512i;
constexpr int kVectorRows = 4;
constexpr int kRowVectors = BitmapSide / kVectorRows;

// FromNext and FromPrevious of each of the four rows: the bit carried
// between the two words of a row crosses 8 bytes within its quarter.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE RowsVector FromNext(RowsVector a) {
  return _mm512_or_si512(avx512::WordsLeft<1>(a), _mm512_bsrli_epi128(avx512::WordsRight<63>(a), 8));
}
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE RowsVector FromPrevious(RowsVector a) {
  return _mm512_or_si512(avx512::WordsRight<1>(a), _mm512_bslli_epi128(avx512::WordsLeft<63>(a), 8));
}

// The rows above and below each of the four rows of vector g.
struct Neighbours {
  RowsVector up, here, down;
};
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Neighbours NeighboursOf(const RowsVector* rows, int g, int vectors) {
  const RowsVector zero = _mm512_setzero_si512();
  const RowsVector here = rows[g];
  const RowsVector previous = g > 0 ? rows[g - 1] : zero;
  const RowsVector next = g + 1 < vectors ? rows[g + 1] : zero;
  return {avx512::AlignWords<6>(here, previous), here, avx512::AlignWords<2>(next, here)};
}

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE RowsVector Triple(RowsVector a) {
  return _mm512_or_si512(_mm512_or_si512(a, FromNext(a)), FromPrevious(a));
}

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE RowsVector ThreeOfFour(RowsVector a, RowsVector b, RowsVector c,
                                                                 RowsVector d) {
  return _mm512_or_si512(_mm512_and_si512(_mm512_and_si512(a, b), _mm512_or_si512(c, d)),
                         _mm512_and_si512(_mm512_and_si512(c, d), _mm512_or_si512(a, b)));
}

// The words of the rows below `height` among the rows of vector g.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __mmask8 RowWords(int g, int height) {
  const int rows = height - kVectorRows * g;
  return rows >= kVectorRows ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (2 * rows)) - 1);
}

ZURARU_TARGET_AVX512 void SampleRowsAvx512(const BitImage& image, const Sampling& sampling, std::uint8_t* gray) {
  const ColumnFields fields = FindFields(sampling);
  // Ink pixels in a field of 3 bits (values 0..7), looked up per byte.
  const __m512i bits_set = avx512::Broadcast(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0));
  for (int y = 0; y < NormalizedSide; ++y) {
    BitRow ones, twos;
    const int rows = bit_image_body::CountedRows(image, sampling, y, ones, twos);
    const __m512i ink =
        _mm512_add_epi16(FieldInk(ones, fields, bits_set), _mm512_slli_epi16(FieldInk(twos, fields, bits_set), 1));
    const std::uint16_t* levels = kWindowLevels.level[rows];
    const __m512i gray_levels = _mm512_permutex2var_epi16(
        _mm512_load_si512(levels), _mm512_add_epi16(ink, fields.level_offset), _mm512_load_si512(levels + 32));
    avx512::StoreLowBytes(gray + y * NormalizedSide, gray_levels);
  }
}

}  // namespace

// bit_image_body::Load four rows per vector: a byte shuffle turns each
// big-endian row into a BitRow, and the crop moves every row by one shift
// of its words and of its words swapped (counts of 64 and more give 0).
ZURARU_TARGET_AVX512 void LoadBitImageAvx512(const std::uint8_t* bitmap, BitImage& image) {
  const __m512i big_endian = avx512::Broadcast(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  // The four bits of four rows in position order (row 4g + i at bit 3 - i).
  constexpr std::uint8_t kPositions[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  RowsVector columns = _mm512_setzero_si512();
  BitRow ink_rows{};
  for (int g = 0; g < kRowVectors; ++g) {
    const RowsVector rows = _mm512_shuffle_epi8(_mm512_loadu_si512(bitmap + 64 * g), big_endian);
    _mm512_storeu_si512(image.rows + kVectorRows * g, rows);
    columns = _mm512_or_si512(columns, rows);
    const unsigned words = _mm512_test_epi64_mask(rows, rows);
    const std::uint64_t ink = kPositions[_pext_u32(words | words >> 1, 0x55)];
    const int shift = 60 - kVectorRows * (g % 16);
    if (g < 16)
      ink_rows.high |= ink << shift;
    else
      ink_rows.low |= ink << shift;
  }
  alignas(64) BitRow quarters[kVectorRows];
  _mm512_store_si512(quarters, columns);
  const bit_image_body::Crop x = bit_image_body::CropOf(quarters[0] | quarters[1] | quarters[2] | quarters[3]);
  const bit_image_body::Crop y = bit_image_body::CropOf(ink_rows);

  // Row words {high, low} become {high << n | low >> (64 - n), low << n}
  // for n < 64 and {low << (n - 64), 0} from 64 on.
  const int n = x.first;
  const __m512i words_left = n < 64 ? _mm512_set1_epi64(n) : _mm512_set1_epi64(64);
  const __m512i swapped_left =
      n < 64 ? _mm512_set1_epi64(64) : _mm512_set_epi64(64, n - 64, 64, n - 64, 64, n - 64, 64, n - 64);
  const __m512i swapped_right =
      n < 64 ? _mm512_set_epi64(64, 64 - n, 64, 64 - n, 64, 64 - n, 64, 64 - n) : _mm512_set1_epi64(64);
  const int height = y.last - y.first + 1;
  for (int g = 0; kVectorRows * g < height; ++g) {
    // Only the rows of the crop: the last vector would reach past the
    // image's last row when the ink ends within four rows of the bottom.
    const __mmask8 inside = RowWords(g, height);
    const RowsVector rows = _mm512_maskz_loadu_epi64(inside, image.rows + y.first + kVectorRows * g);
    const RowsVector swapped = avx512::SwapWords(rows);
    const RowsVector moved = _mm512_or_si512(
        avx512::WordsLeft(rows, words_left),
        _mm512_or_si512(avx512::WordsLeft(swapped, swapped_left), avx512::WordsRight(swapped, swapped_right)));
    _mm512_mask_storeu_epi64(image.rows + kVectorRows * g, inside, moved);
  }
  image.width = x.last - x.first + 1;
  image.height = height;
}

// bit_image_body::Clean four rows per vector, the rows above and below
// taken from the neighbouring vectors.
ZURARU_TARGET_AVX512 void CleanBitImageAvx512(const BitImage& image, BitImage& cleaned) {
  const int h = image.height;
  const int vectors = (h + kVectorRows - 1) / kVectorRows;
  const BitRow inside_row = FirstPositions(image.width);
  const RowsVector inside = avx512::Broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&inside_row)));
  alignas(64) RowsVector ink[kRowVectors], survivors[kRowVectors];
  for (int g = 0; g < vectors; ++g) ink[g] = _mm512_maskz_loadu_epi64(RowWords(g, h), image.rows + kVectorRows * g);
  for (int g = 0; g < vectors; ++g) {
    const Neighbours n = NeighboursOf(ink, g, vectors);
    const RowsVector sideways = _mm512_or_si512(FromNext(n.here), FromPrevious(n.here));
    const RowsVector vertical = _mm512_or_si512(n.up, n.down);
    const RowsVector column = _mm512_or_si512(vertical, n.here);
    const RowsVector outside_top = _mm512_or_si512(sideways, Triple(n.down));
    const RowsVector outside_bottom = _mm512_or_si512(sideways, Triple(n.up));
    const RowsVector outside_right = _mm512_or_si512(vertical, FromPrevious(column));
    const RowsVector outside_left = _mm512_or_si512(vertical, FromNext(column));
    survivors[g] = _mm512_and_si512(
        _mm512_and_si512(_mm512_and_si512(n.here, outside_top), _mm512_and_si512(outside_bottom, outside_right)),
        outside_left);
  }
  for (int g = 0; g < vectors; ++g) {
    const Neighbours s = NeighboursOf(survivors, g, vectors);
    const RowsVector orthogonal = ThreeOfFour(s.up, FromNext(s.here), s.down, FromPrevious(s.here));
    const RowsVector diagonal = ThreeOfFour(FromNext(s.up), FromNext(s.down), FromPrevious(s.down), FromPrevious(s.up));
    const RowsVector rows = _mm512_and_si512(_mm512_or_si512(_mm512_or_si512(s.here, orthogonal), diagonal), inside);
    _mm512_mask_storeu_epi64(cleaned.rows + kVectorRows * g, RowWords(g, h), rows);
  }
  cleaned.width = image.width;
  cleaned.height = h;
}

ZURARU_TARGET_AVX512 void NormalizeBitImageAvx512(const BitImage& image, std::uint8_t* gray) {
  bit_image_body::Normalize<SampleRowsAvx512>(image, gray);
}

// The 3 x 3 mean of bit_image_body::Smooth with a row's 32 column sums in
// one vector: the neighbours' sums are the lanes moved by one, 0 past the
// edges.
ZURARU_TARGET_AVX512 void SmoothGray32Avx512(const std::uint8_t* gray, std::uint8_t* smoothed) {
  using bit_image_body::kReciprocal;
  constexpr __mmask32 kEdges = 0x80000001u;
  const __m512i previous_lane =
      _mm512_sub_epi16(_mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                        11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                       _mm512_set1_epi16(1));
  const __m512i next_lane = _mm512_add_epi16(previous_lane, _mm512_set1_epi16(2));
  for (int y = 0; y < NormalizedSide; ++y) {
    __m512i column = _mm512_setzero_si512();
    unsigned rows = 0;
    for (int r = y - 1; r <= y + 1; ++r) {
      if (r < 0 || r >= NormalizedSide) continue;
      const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray + r * NormalizedSide));
      column = _mm512_add_epi16(column, _mm512_cvtepu8_epi16(pixels));
      ++rows;
    }
    const __m512i previous = _mm512_maskz_permutexvar_epi16(~1u, previous_lane, column);
    const __m512i next = _mm512_maskz_permutexvar_epi16(0x7FFFFFFFu, next_lane, column);
    const __m512i sums = _mm512_add_epi16(_mm512_add_epi16(previous, column), next);
    const __m512i n = _mm512_mask_blend_epi16(kEdges, _mm512_set1_epi16(static_cast<short>(3 * rows)),
                                              _mm512_set1_epi16(static_cast<short>(2 * rows)));
    const __m512i m = _mm512_mask_blend_epi16(kEdges, _mm512_set1_epi16(static_cast<short>(kReciprocal[3 * rows])),
                                              _mm512_set1_epi16(static_cast<short>(kReciprocal[2 * rows])));
    const __m512i levels = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_slli_epi16(sums, 1), n), m);
    avx512::StoreLowBytes(smoothed + y * NormalizedSide, levels);
  }
}

}  // namespace zuraru

#endif
