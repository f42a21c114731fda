// Owning handles for Leptonica's objects, and the one-time silencing of its
// messages, for the stages that read and prepare images.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace zuraru::input {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxDeleter {
  void operator()(BOX* box) const { boxDestroy(&box); }
};
struct BoxaDeleter {
  void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
struct PixaDeleter {
  void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};
struct NumaDeleter {
  void operator()(NUMA* numa) const { numaDestroy(&numa); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;
using Box = std::unique_ptr<BOX, BoxDeleter>;
using Boxa = std::unique_ptr<BOXA, BoxaDeleter>;
using Pixa = std::unique_ptr<PIXA, PixaDeleter>;
using Numa = std::unique_ptr<NUMA, NumaDeleter>;

// Leptonica reports its failures on stderr; ours say what went wrong
// instead. The settings are process-wide, so they are made once, before
// any decoding.
void SilenceLeptonica();

}  // namespace zuraru::input
