// Writes the seed corpus of the fuzz targets into FOLDER/<target>/ (the
// committed one is fuzz/corpus): a few small inputs per target that reach
// the interesting corners at once. Crashers that the fuzzers find are kept
// next to these seeds under names of their own; this program does not touch
// them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_inputs.hpp"
#include "stroke_model.hpp"

#if defined(ZURARU_IMAGE_SEEDS)
#include <leptonica/allheaders.h>
#endif

namespace zuraru::fuzz {
namespace {

using test::TestBitmap;

// Replaces a file of the same name and leaves others in the folder alone. A failed open also sets
// the stream's fail state, so the one test after the write reports that too, as an exception that
// main turns into exit status 1.
void Write(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

std::vector<std::uint8_t> BitmapBytes(const TestBitmap& b) { return {b.bytes().begin(), b.bytes().end()}; }

void WriteRecognizeSeeds(const std::filesystem::path& folder) {
  Write(folder, "empty", BitmapBytes(TestBitmap()));
  Write(folder, "all-ink", BitmapBytes(TestBitmap().Fill(0, 0, 127, 127)));
  Write(folder, "glyph-0", BitmapBytes(test::DrawClassSample(0, 0)));
  Write(folder, "glyph-17-drawing-3", BitmapBytes(test::DrawClassSample(17, 3)));
  Write(folder, "ink-in-columns-0-1", BitmapBytes(TestBitmap().Fill(20, 0, 90, 1)));
  Write(folder, "ink-in-rows-0-1", BitmapBytes(TestBitmap().Fill(0, 40, 1, 60)));
  Write(folder, "corner-pixel", BitmapBytes(TestBitmap().Set(127, 127)));
  TestBitmap checker;
  // Sets the pixels whose r and c are both even or both odd: r = 1 starts at c = 1. Each r gets 64
  // pixels, 8192 in all, and no two of them share a side.
  for (int r = 0; r < 128; ++r)
    for (int c = (r % 2); c < 128; c += 2) checker.Set(r, c);
  Write(folder, "checkerboard", BitmapBytes(checker));
  // Shorter than a bitmap: the rest is background.
  Write(folder, "first-row-only", std::vector<std::uint8_t>(16, 0xFF));
}

// The bit pattern of the float, not its rounded value: 1.0f goes in as 0x3F800000. Infinities and
// not-a-number pass through the same way, which a numeric conversion to an integer could not do.
std::vector<std::uint8_t> FloatBytes(float v) {
  std::vector<std::uint8_t> out;
  AppendLittleEndian32(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

// The model_load target expects success exactly from ModelFileBytes (495,204) bytes on, so the
// lengths here lie on both sides of that: 495,203 and 495,202 must be refused, 495,204 and 495,304
// accepted.
void WriteModelLoadSeeds(const std::filesystem::path& folder) {
  Write(folder, "raw-empty", EncodeRawFile({}));
  std::vector<std::uint8_t> short_file(64);
  // The cast keeps the low eight bits: i = 7 gives 259, stored as 3. As 37 is odd, the 64 bytes
  // all differ, so a shifted or repeated stretch would show.
  for (std::size_t i = 0; i < short_file.size(); ++i) short_file[i] = static_cast<std::uint8_t>(i * 37);
  Write(folder, "raw-64-bytes", EncodeRawFile(short_file));
  Write(folder, "complete-zeros", EncodeTiledFile(ModelFileBytes, {}));
  Write(folder, "complete-ones", EncodeTiledFile(ModelFileBytes, FloatBytes(1.0f)));
  Write(folder, "one-byte-short", EncodeTiledFile(ModelFileBytes - 1, FloatBytes(0.5f)));
  Write(folder, "cut-inside-last-value", EncodeTiledFile(ModelFileBytes - 2, FloatBytes(2.0f)));
  Write(folder, "trailing-bytes", EncodeTiledFile(ModelFileBytes + 100, FloatBytes(0.25f)));
  Write(folder, "axes-block-only", EncodeTiledFile(ModelMeansOffset, FloatBytes(1.0f)));
  // Length alone decides whether a model loads, so this one must be accepted. The target compares
  // it by memcmp, since not-a-number never equals itself as a float.
  Write(folder, "complete-not-a-number",
        EncodeTiledFile(ModelFileBytes, FloatBytes(std::numeric_limits<float>::quiet_NaN())));
}

// The first argument of EncodePatches picks the model to start from, and the patches then change
// it. The values aim at the divisions and float stores of the distance, as ReferenceDistance
// spells them out.
void WriteHostileModelSeeds(const std::filesystem::path& folder) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float big = std::numeric_limits<float>::max();
  Write(folder, "real-model", EncodePatches(0, {}));
  Write(folder, "zero-model", EncodePatches(StartFromZero, {}));
  // Each axis term is p * p / variance, so a zero variance gives infinity where p is not zero and
  // not-a-number where it is.
  Write(folder, "zero-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, 0.0f}}));
  Write(folder, "negative-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, -1.0f}}));
  Write(folder, "infinite-variances", EncodePatches(0, {{Patch::AllVariances, 0, 0, inf}}));
  Write(folder, "nan-variance-of-one-class", EncodePatches(0, {{Patch::ClassVariances, 4, 0, nan}}));
  Write(folder, "zero-residual", EncodePatches(0, {{Patch::Residual, 0, 0, 0.0f}}));
  // A finite remainder divided by minus infinity is a zero, so the residual term drops out and the
  // axis terms alone rank the classes.
  Write(folder, "negative-infinite-residual", EncodePatches(0, {{Patch::Residual, 0, 0, -inf}}));
  // Every entry alike, so that the entry picked is hostile whatever the
  // distances are.
  Write(folder, "confidence-above-one", EncodePatches(0, {{Patch::AllConfidence, 0, 0, 2.0f}}));
  Write(folder, "confidence-negative", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -1.0f}}));
  Write(folder, "confidence-huge", EncodePatches(0, {{Patch::AllConfidence, 0, 0, big}}));
  Write(folder, "confidence-huge-negative", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -big}}));
  // A power of two, so the float holds it exactly, yet it lies far outside the range of a 32-bit
  // integer.
  Write(folder, "confidence-2-to-the-40", EncodePatches(0, {{Patch::AllConfidence, 0, 0, 1099511627776.0f}}));
  Write(folder, "confidence-nan", EncodePatches(0, {{Patch::AllConfidence, 0, 0, nan}}));
  Write(folder, "confidence-infinite", EncodePatches(0, {{Patch::AllConfidence, 0, 0, -inf}}));
  // A projection of about 1 grows to 1e20 and its square to 1e40, which a double holds but a
  // float, ending near 3.4e38, does not. The running residual is stored as a float.
  Write(folder, "long-and-zero-axes",
        EncodePatches(0, {{Patch::ScaleClassAxes, 4, 0, 1e20f}, {Patch::ScaleAxis, 5, 3, 0.0f}}));
  Write(folder, "huge-mean", EncodePatches(0, {{Patch::FillMean, 4, 0, 1e30f}, {Patch::MeanElement, 5, 7, -inf}}));
  // With means and axes all zero, every class is at the same distance, the squared length of the
  // features, so only the tie rule (lower class index first) orders them.
  Write(folder, "tied-classes",
        EncodePatches(
            StartFromZero,
            {{Patch::AllVariances, 0, 0, 1.0f}, {Patch::Residual, 0, 0, 1.0f}, {Patch::AllConfidence, 0, 0, 0.5f}}));
  // Braces make this a vector of one element, the mode byte, not a vector of that size. Four
  // floats follow, so the seed is 17 bytes long.
  std::vector<std::uint8_t> whole{WholeFileFromInput};
  for (float v : {1.0f, -2.0f, 0.0f, 3.0f}) {
    const auto bytes = FloatBytes(v);
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  Write(folder, "whole-file-repeating", whole);
}

#if defined(ZURARU_IMAGE_SEEDS)
// A drawn glyph as a one-bit Leptonica image (1 = black = ink).
PIX* GlyphPix(const TestBitmap& bitmap) {
  // pixCreate clears the image, so only ink needs setting. The caller owns the result and must
  // pixDestroy it.
  PIX* pix = pixCreate(BitmapSide, BitmapSide, 1);
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c)
      if (bitmap.ink(c, r)) pixSetPixel(pix, c, r, 1);
  return pix;
}

// Leaves `pix` to the caller. Leptonica allocates the encoded buffer, so it is copied out and
// released with lept_free.
std::vector<std::uint8_t> Encoded(PIX* pix, l_int32 format) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMem(&data, &size, pix, format) != 0) throw std::runtime_error("cannot encode a seed image");
  std::vector<std::uint8_t> bytes(data, data + size);
  lept_free(data);
  return bytes;
}

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

void WriteImageReadSeeds(const std::filesystem::path& folder) {
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* bits = GlyphPix(test::DrawClassSample(3, 0));
  PIX* gray = pixScaleToGray2(bits);  // 64 x 64, antialiased
  PIX* colour = pixConvertTo32(gray);
  Write(folder, "glyph-1bit.png", Encoded(bits, IFF_PNG));
  Write(folder, "glyph-gray.png", Encoded(gray, IFF_PNG));
  Write(folder, "glyph-rgb.png", Encoded(colour, IFF_PNG));
  Write(folder, "glyph.pbm", Encoded(bits, IFF_PNM));
  Write(folder, "glyph.pgm", Encoded(gray, IFF_PNM));
  // G4 compression takes one-bit images only, hence `bits` here and `gray` for LZW.
  Write(folder, "glyph-g4.tif", Encoded(bits, IFF_TIFF_G4));
  Write(folder, "glyph-lzw.tif", Encoded(gray, IFF_TIFF_LZW));
  Write(folder, "glyph-1bit.bmp", Encoded(bits, IFF_BMP));
  std::vector<std::uint8_t> cut = Encoded(gray, IFF_PNG);
  cut.resize(cut.size() / 2);
  Write(folder, "truncated.png", cut);
  // Headers that declare more than the reader accepts, with almost no data.
  Write(folder, "side-too-long.pbm", Text("P4\n40000 8\n" + std::string(64, '\xff')));
  // Here the product is too large, 25,000,000 pixels, while the seed above declares only 320,000
  // but has one very long side.
  Write(folder, "too-many-pixels.pgm", Text("P5\n5000 5000\n255\n" + std::string(64, '\0')));
  std::vector<std::uint8_t> bmp = Encoded(bits, IFF_BMP);
  // A BMP header keeps width at byte 18 and height at byte 22, four bytes each, lowest first.
  // Setting the third byte gives 0x00010000. The product, 65536 * 65536, is 2^32, which would wrap
  // to 0 in 32 bits.
  for (int i = 0; i < 4; ++i) bmp[18 + i] = bmp[22 + i] = static_cast<std::uint8_t>(i == 2 ? 0x01 : 0x00);  // 65536
  Write(folder, "huge.bmp", bmp);
  Write(folder, "not-an-image", Text("character"));
  // The explicit length 10 keeps the zero bytes; without it the string would end at the first one,
  // after seven bytes.
  Write(folder, "gif-signature", Text(std::string("GIF89a\x01\x00\x01\x00", 10)));
  pixDestroy(&colour);
  pixDestroy(&gray);
  pixDestroy(&bits);
}
#endif

// Rejection data: empty, three classes with the trainer's count of axes,
// with five (as trained before) and with the most a file may hold, a rule
// that weighs the products of its inputs, a file cut short and one with a
// flipped bit. A mutated file of the current format rarely passes its
// checksum, so the seeds of the older format (zrj3-*, kept as they were
// written, since nothing writes that format now) are what reach the rest of
// the decoder.
void WriteRejectionLoadSeeds(const std::filesystem::path& folder) {
  // Takes its argument by value, so naming a model here leaves the caller's values as they were.
  // The rejection_load target likewise ties values to a model before encoding them.
  auto bytes = [](RejectionValues values) {
    values.made_for = ModelFingerprint{0x5e, 0xed};
    const auto encoded = EncodeRejection(values);
    std::vector<std::uint8_t> out(encoded.size());
    std::memcpy(out.data(), encoded.data(), encoded.size());
    return out;
  };
  auto three_classes = [](int axes) {
    RejectionValues values;
    for (int c = 0; c < 3; ++c) {
      BackgroundClass background;
      background.code_point = U'a' + c;
      // Runs through 0.0 to 0.6, shifted by one step per class, so that the three means differ.
      for (int k = 0; k < FeatureDim; ++k) background.mean[k] = static_cast<float>((k + c) % 7) / 10.0f;
      background.axes.resize(axes);
      background.variances.resize(axes);
      for (int j = 0; j < axes; ++j) {
        // Axis j of class c is the unit vector along feature j + c, so a class's axes are
        // orthogonal. The last index used is axes + 1, for c = 2, and must stay below FeatureDim.
        background.axes[j][j + c] = 1.0f;
        background.variances[j] = 0.5f + j;
      }
      values.classes.push_back(background);
      values.weights[c] = 0.25f * static_cast<float>(c + 1);
    }
    values.bias = -1.0f;
    values.bar_threshold = 0.75f;
    values.bar_spread = 0.05f;
    return values;
  };
  // Without classes the target expects the nearest background's index to be negative.
  Write(folder, "no-classes", bytes(RejectionValues{}));
  Write(folder, "three-classes", bytes(three_classes(BackgroundAxes)));
  Write(folder, "three-classes-five-axes", bytes(three_classes(5)));
  Write(folder, "three-classes-most-axes", bytes(three_classes(MaxBackgroundAxes)));
  RejectionValues with_products = three_classes(BackgroundAxes);
  // Cycles through -0.25, -0.125, 0, 0.125 and 0.25, all exact in a float, so both signs and zero
  // occur.
  for (int k = 0; k < RejectionProducts; ++k) with_products.product_weights[k] = 0.125f * static_cast<float>(k % 5 - 2);
  Write(folder, "three-classes-with-products", bytes(with_products));
  auto cut = bytes(three_classes(BackgroundAxes));
  cut.resize(cut.size() - 3);
  Write(folder, "cut-short", cut);
  auto flipped = bytes(three_classes(BackgroundAxes));
  // Flips one bit in the middle and keeps the length, so a length check alone cannot notice it.
  flipped[flipped.size() / 2] ^= 0x08;
  Write(folder, "flipped-bit", flipped);
}

}  // namespace
}  // namespace zuraru::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\nWrites the fuzz targets' seed inputs into FOLDER/<target>/.\n", argv[0]);
    return 2;
  }
  // The first failure ends the run, and seeds written before it stay on disk.
  try {
    const std::filesystem::path root = argv[1];
    zuraru::fuzz::WriteRecognizeSeeds(root / "recognize");
    zuraru::fuzz::WriteModelLoadSeeds(root / "model_load");
    zuraru::fuzz::WriteHostileModelSeeds(root / "hostile_model");
    zuraru::fuzz::WriteRejectionLoadSeeds(root / "rejection_load");
#if defined(ZURARU_IMAGE_SEEDS)
    // Built without ZURARU_IMAGE_SEEDS, the program needs no Leptonica and leaves image_read as it
    // is.
    zuraru::fuzz::WriteImageReadSeeds(root / "image_read");
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
