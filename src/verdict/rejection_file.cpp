// The rejection file, little-endian:
//   "ZRJ4", u8 model[32] (the SHA-256 of the model file it was made for),
//   u32 classes, u32 axes (0 to 8), u32 inputs, f32 residual, f32 bias,
//   f32 weights[inputs] (the 10 inputs' weights, then, when inputs is 46, the
//   36 products' weights; a rule without products is written as before),
//   f32 bar threshold, f32 bar spread, then per class: u32 code point, f32 variances[axes],
//   i8 exponents[1 + axes], i16 mean[FeatureDim], i16 axes[axes][FeatureDim],
//   then u8 checksum[32]: the SHA-256 of every byte before it.
// "ZRJ3" files, written before the data was tied to its model, are the same
// without the model and the checksum; they still load, unchecked.
// A mean or an axis is stored as 16-bit steps of a power of two, the
// smallest that holds its largest value, so that storing what was read
// chooses the same steps and gives the same bytes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/data_file.hpp"
#include "support/little_endian.hpp"
#include "support/sha256.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru {
namespace {

constexpr char kMagic[4] = {'Z', 'R', 'J', '4'};
constexpr char kUntiedMagic[4] = {'Z', 'R', 'J', '3'};
constexpr std::size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;
// The earlier formats' rules read other inputs.
constexpr char kOlderMagics[][4] = {{'Z', 'R', 'J', '1'}, {'Z', 'R', 'J', '2'}};
constexpr int kStepLimit = 32767;

using Writer = LittleEndianWriter;
using Reader = LittleEndianReader<RejectionError>;

Reader ReaderOf(std::span<const std::byte> bytes, std::string_view name) {
  return Reader(bytes, std::string(name) + " is not rejection data: ");
}

// The exponent e of the steps 2^e that hold the largest magnitude of `v`.
int StepExponent(std::span<const float> v) {
  float largest = 0;
  for (float x : v) largest = std::max(largest, std::fabs(x));
  if (!(largest > 0) || !std::isfinite(largest)) return -127;
  int e = std::ilogb(largest / kStepLimit);
  while (std::ldexp(static_cast<float>(kStepLimit), e) < largest) ++e;
  return std::max(e, -127);
}

void WriteSteps(Writer& out, std::span<const float> v, int e) {
  for (float x : v) out.I16(static_cast<int>(std::lrint(std::ldexp(x, -e))));
}

void ReadSteps(Reader& in, std::span<float> v, int e) {
  // A power of two from 2^-127 up is a float, so each product is exact
  // and the same as ldexp's.
  const float step = std::ldexp(1.0f, e);
  for (float& x : v) x = static_cast<float>(in.I16()) * step;
}

// What follows the magic and the model in both formats.
RejectionValues DecodeBody(Reader& in, std::size_t file_size) {
  const std::uint32_t count = in.U32();
  const std::uint32_t axes = in.U32();
  if (axes > MaxBackgroundAxes)
    in.Fail(std::to_string(axes) + " axes a class, more than " + std::to_string(MaxBackgroundAxes));
  const std::uint32_t inputs = in.U32();
  if (inputs != RejectionInputs && inputs != RejectionInputs + RejectionProducts)
    in.Fail("its rule has another number of inputs");
  const std::size_t per_class = 4 + 4 * axes + 1 + axes + 2 * FeatureDim * (1 + axes);
  if (count > file_size / per_class) in.Fail(std::to_string(count) + " classes do not fit in the file");
  RejectionValues values;
  values.residual = in.F32();
  values.bias = in.F32();
  for (float& w : values.weights) w = in.F32();
  if (inputs > RejectionInputs)
    for (float& w : values.product_weights) w = in.F32();
  values.bar_threshold = in.F32();
  values.bar_spread = in.F32();
  values.classes.resize(count);
  for (BackgroundClass& c : values.classes) {
    c.code_point = static_cast<char32_t>(in.U32());
    c.variances.resize(axes);
    c.axes.resize(axes);
    for (float& v : c.variances) v = in.F32();
    std::vector<int> exponents(1 + axes);
    for (int& e : exponents) e = in.I8();
    ReadSteps(in, c.mean, exponents[0]);
    for (std::uint32_t j = 0; j < axes; ++j) ReadSteps(in, c.axes[j], exponents[1 + j]);
  }
  in.End();
  return values;
}

}  // namespace

std::filesystem::path RejectionPathOf(const std::filesystem::path& model_file) {
  return std::filesystem::path(model_file).replace_extension(".rejection");
}

std::vector<std::byte> EncodeRejection(const RejectionValues& values) {
  if (!values.made_for)
    throw RejectionError("rejection data is written only with the model it was made for (RejectionValues::made_for)");
  const int axes = BackgroundAxesOf(values);
  Writer out;
  out.Bytes(kMagic, 4);
  out.Digest(*values.made_for);
  out.U32(static_cast<std::uint32_t>(values.classes.size()));
  out.U32(static_cast<std::uint32_t>(axes));
  const bool products =
      std::any_of(values.product_weights.begin(), values.product_weights.end(), [](float w) { return w != 0; });
  out.U32(RejectionInputs + (products ? RejectionProducts : 0));
  out.F32(values.residual);
  out.F32(values.bias);
  for (float w : values.weights) out.F32(w);
  if (products)
    for (float w : values.product_weights) out.F32(w);
  out.F32(values.bar_threshold);
  out.F32(values.bar_spread);
  for (const BackgroundClass& c : values.classes) {
    out.U32(static_cast<std::uint32_t>(c.code_point));
    for (float v : c.variances) out.F32(v);
    std::vector<int> exponents(1 + axes);
    exponents[0] = StepExponent(c.mean);
    for (int j = 0; j < axes; ++j) exponents[1 + j] = StepExponent(c.axes[j]);
    for (int e : exponents) out.I8(e);
    WriteSteps(out, c.mean, exponents[0]);
    for (int j = 0; j < axes; ++j) WriteSteps(out, c.axes[j], exponents[1 + j]);
  }
  out.Checksum();
  return out.Take();
}

RejectionValues DecodeRejection(std::span<const std::byte> bytes, std::string_view name) {
  Reader whole = ReaderOf(bytes, name);
  for (const auto& older : kOlderMagics)
    if (whole.Starts(older)) whole.Fail("it was made for an older rule; make it again with zuraru train-rejection");
  if (whole.Magic(kUntiedMagic)) return DecodeBody(whole, bytes.size());
  if (!whole.Magic(kMagic))
    whole.Fail(bytes.size() < 4 ? "it ends early, at byte " + std::to_string(bytes.size())
                                : std::string("it does not start with ZRJ4"));
  // The checksum first, so that damage anywhere is called damage, not
  // whatever the damaged values would look like.
  if (bytes.size() < 4 + 2 * kDigestBytes ||
      Sha256(bytes.first(bytes.size() - kDigestBytes)) != ReaderOf(bytes.last(kDigestBytes), name).Digest())
    throw RejectionError(std::string(name) + " is damaged or cut short: its checksum does not match its contents");
  Reader in = ReaderOf(bytes.first(bytes.size() - kDigestBytes), name);
  in.Magic(kMagic);
  const Sha256Digest made_for = in.Digest();
  RejectionValues values = DecodeBody(in, bytes.size());
  values.made_for = made_for;
  return values;
}

RejectionValues LoadRejection(const std::filesystem::path& file) {
  const std::string name = "rejection file '" + file.string() + "'";
  return DecodeRejection(ReadDataFile<RejectionError>(file, name), name);
}

void SaveRejection(const RejectionValues& values, const std::filesystem::path& file) {
  WriteDataFile<RejectionError>(file, EncodeRejection(values), "rejection file '" + file.string() + "'");
}

}  // namespace zuraru
