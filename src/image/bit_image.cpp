// The portable entry points of the bit-image stages. A neighbour of every
// pixel of a row is one shift of that row or of the row above or below;
// positions outside the image are 0 bits, which is how the image
// operations treat them.
#include "image/bit_image.hpp"

#include "image/bit_image_body.hpp"

namespace zuraru {

void LoadBitImage(const std::uint8_t* bitmap, BitImage& image) { bit_image_body::Load(bitmap, image); }

void CleanBitImage(const BitImage& image, BitImage& cleaned) { bit_image_body::Clean(image, cleaned); }

void NormalizeBitImage(const BitImage& image, std::uint8_t* gray) {
  bit_image_body::Normalize<bit_image_body::SampleRows>(image, gray);
}

void SmoothGray32(const std::uint8_t* gray, std::uint8_t* smoothed) { bit_image_body::Smooth(gray, smoothed); }

}  // namespace zuraru
