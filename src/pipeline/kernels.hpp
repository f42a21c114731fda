// The kernel table of each fast implementation and the process-wide choice
// between them and the reference pipeline.
#pragma once

#include "classifier/classify_fast.hpp"
#include "features/dct_features.hpp"
#include "image/bit_image.hpp"
#include "verdict/rejection.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

struct FastKernels {
  LoadBitImageKernel load;
  CleanBitImageKernel clean;
  NormalizeBitImageKernel normalize;
  SmoothGrayKernel smooth;
  DctFeaturesKernel dct_features;
  ScaleFeaturesKernel scale_features;
  NearestClassKernels nearest;
  RejectionKernels rejection;  // the rejection data's background classes
};

// The kernels of a fast implementation (Portable, Avx2 or Avx512) that this build
// holds; the portable ones otherwise.
const FastKernels& KernelsOf(Implementation implementation);

}  // namespace zuraru
