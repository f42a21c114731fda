// What the processor that runs this process can execute, for choosing the
// kernels of the fast pipeline at run time.
#pragma once

namespace zuraru {

struct CpuFeatures {
  bool x86_64 = false;       // SSE2, the x86-64 baseline
  bool avx2 = false;         // AVX2, FMA, POPCNT, BMI1 and BMI2, with YMM state saved by the OS
  bool avx512 = false;       // AVX-512 F, DQ, BW and VL besides the above, with ZMM state saved by the OS
  bool avx512_vnni = false;  // AVX-512 VNNI besides the above
};

// Detected once, on first use; safe to call from any thread.
const CpuFeatures& DetectedCpuFeatures();

}  // namespace zuraru
