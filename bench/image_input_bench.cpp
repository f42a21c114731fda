// Reading and preparing character images before the bitmap: a typical
// 300 dpi scan of one character (300 x 300 gray, a bit more than a 25 mm
// cell) and the largest image accepted (4096 x 4096, MaxImagePixels).
// image/decode/<what>: DecodeImage on the PNG bytes; image/prepare/<what>:
// PrepareImage on the gray pixels. Measured, never asserted.
#include <sys/resource.h>

#include <vector>

#include "bench_support.hpp"
#include "imageio/leptonica_images.hpp"
#include "zuraru/image.hpp"

namespace zuraru::bench {
namespace {

struct Scan {
  const char* name;
  int side;
};

constexpr Scan kScans[] = {{"scan300", 300}, {"largest4096", 4096}};

// Strokes of a character scaled to the side, a speck and a piece of the
// cell border, so that every step of the preparation has work to do.
test::Pix ScanOf(int side) {
  const auto at = [side](int per_mille) { return side * per_mille / 1000; };
  const std::vector<test::Rect> ink = {{at(200), at(200), at(60), at(600)},
                                       {at(200), at(200), at(600), at(60)},
                                       {at(740), at(200), at(60), at(600)},
                                       {at(200), at(740), at(600), at(60)},
                                       {at(470), at(200), at(60), at(600)},
                                       {at(950), at(950), 3, 3},
                                       {0, 2, side, 3}};
  return test::Gray(side, side, 225, 40, ink);
}

double PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void Decode(benchmark::State& state, int side) {
  const auto png = test::Encode(ScanOf(side).get(), IFF_PNG);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(png));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
  state.counters["png_bytes"] = static_cast<double>(png.size());
  // The process's peak so far: run this benchmark alone to read it as its own.
  state.counters["peak_rss_bytes"] = PeakResidentBytes();
}

void Prepare(benchmark::State& state, int side) {
  const test::Pix pix = ScanOf(side);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      l_uint32 value = 0;
      pixGetPixel(pix.get(), x, y, &value);
      pixels[static_cast<std::size_t>(y) * side + x] = static_cast<std::uint8_t>(value);
    }
  const ImageView view{pixels.data(), side, side, side, PixelFormat::Gray8};
  for (auto _ : state) benchmark::DoNotOptimize(PrepareImage(view));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
  state.counters["peak_rss_bytes"] = PeakResidentBytes();
}

[[maybe_unused]] const bool registered = [] {
  for (const Scan& scan : kScans) {
    Register(std::string("image/decode/") + scan.name, [side = scan.side](benchmark::State& s) {
      Decode(s, side);
    })->Unit(benchmark::kMillisecond);
    Register(std::string("image/prepare/") + scan.name, [side = scan.side](benchmark::State& s) {
      Prepare(s, side);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace zuraru::bench
