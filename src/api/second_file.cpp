// The second recognizer's data file, little-endian:
//   "ZSD1", u8 model[32] (the SHA-256 of the model file it was made for),
//   u32 features (SecondFeatureDim), u32 dim, u32 classes (33), u32 axes,
//   f32 temperature, f32 centre[features], f32 projection[dim][features],
//   then per class: f32 constant, f32 residual, f32 variances[axes],
//   f32 mean[dim], f32 axes[axes][dim],
//   then u8 checksum[32]: the SHA-256 of every byte before it.
// Or, for a network, "ZSD2", u8 model[32], u32 grid (SecondGrid), u32 size
//   inputs (SecondSizeInputs), u32 outputs (33 classes, or 34: the classes
//   and none of them last), u32 convolutions L,
//   u32 outputs[L] (of each convolution), u32 hidden outputs,
//   f32 temperature, then per layer (the convolutions, the hidden layer,
//   the output layer) f32 weights in SecondLayer's order and f32 biases,
//   then the checksum.
// Or "ZSD3": a network whose convolutions are also in integers, as ZSD2
//   and after its output layer, per convolution, i8 weights in
//   SecondLayer's order, i32 biases and f32 scales, then f32 level scale,
//   then the checksum.
// Or "ZSD4" and "ZSD5": ZSD2's and ZSD3's layouts with, last before the
//   checksum, the second stage's rejection rule (SecondRejection):
//   f32 linear[3], f32 products[6], f32 bias. Data without the rule is
//   still written as ZSD2 or ZSD3, and read so.
// Or "ZSD6" and "ZSD7": ZSD4's and ZSD5's layouts with, after the
//   rejection rule, the second stage's bar rule (SecondBars): f32
//   weights[3], f32 bias, f32 none limit. Data without it is still written
//   as ZSD4 or ZSD5.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "second/network.hpp"
#include "second/rejection.hpp"
#include "support/data_file.hpp"
#include "support/little_endian.hpp"
#include "support/sha256.hpp"
#include "zuraru/second.hpp"

namespace zuraru {
namespace {

constexpr char kMagic[4] = {'Z', 'S', 'D', '1'};
constexpr char kNetworkMagic[4] = {'Z', 'S', 'D', '2'};
constexpr char kIntegerMagic[4] = {'Z', 'S', 'D', '3'};
constexpr char kJudgingNetworkMagic[4] = {'Z', 'S', 'D', '4'};
constexpr char kJudgingIntegerMagic[4] = {'Z', 'S', 'D', '5'};
constexpr char kBarNetworkMagic[4] = {'Z', 'S', 'D', '6'};
constexpr char kBarIntegerMagic[4] = {'Z', 'S', 'D', '7'};
constexpr std::size_t kRejectionFloats = second::RejectionWeightCount;
constexpr std::size_t kBarFloats = second::BarValueCount;

// What a network's file carries beyond its float layers.
struct NetworkParts {
  bool integer = false;  // the convolutions also in integers
  bool judging = false;  // the rejection rule
  bool bars = false;     // the bar rule (always with the rejection rule)
};

const char (&NetworkMagic(NetworkParts parts))[4] {
  if (parts.bars) return parts.integer ? kBarIntegerMagic : kBarNetworkMagic;
  if (parts.judging) return parts.integer ? kJudgingIntegerMagic : kJudgingNetworkMagic;
  return parts.integer ? kIntegerMagic : kNetworkMagic;
}
// Limits that keep a file's sizes far from overflow.
constexpr std::uint32_t kMostConvolutions = 5;  // 32 halved five times is 1
constexpr std::uint32_t kMostWidth = 65536;
constexpr std::size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;
// No data needs more dimensions than features.
constexpr std::uint32_t kMostDims = SecondFeatureDim;

using Reader = LittleEndianReader<SecondError>;

void WriteFloats(LittleEndianWriter& out, const std::vector<float>& v) {
  for (float x : v) out.F32(x);
}

std::vector<float> ReadFloats(Reader& in, std::size_t n) {
  std::vector<float> v(n);
  for (float& x : v) x = in.F32();
  return v;
}

// Sizes that do not agree are refused before writing, so that every file
// written can be read.
void CheckSizes(const SecondValues& values) {
  const std::size_t dim = values.projection.size();
  const std::size_t axes = values.classes[0].axes.size();
  bool agree = dim > 0 && dim <= kMostDims && axes <= dim && values.centre.size() == SecondFeatureDim;
  for (const auto& row : values.projection) agree = agree && row.size() == SecondFeatureDim;
  for (const SecondClass& c : values.classes) {
    agree = agree && c.mean.size() == dim && c.axes.size() == axes && c.variances.size() == axes;
    for (const auto& axis : c.axes) agree = agree && axis.size() == dim;
  }
  if (!agree) throw SecondError("second recognizer data whose sizes do not agree cannot be written");
}

void WriteLayer(LittleEndianWriter& out, const SecondLayer& layer) {
  WriteFloats(out, layer.weights);
  WriteFloats(out, layer.biases);
}

void ReadLayer(Reader& in, SecondLayer& layer, int inputs, int outputs, std::size_t weights_per_pair) {
  layer.inputs = inputs;
  layer.outputs = outputs;
  layer.weights = ReadFloats(in, static_cast<std::size_t>(inputs) * outputs * weights_per_pair);
  layer.biases = ReadFloats(in, outputs);
}

void WriteIntegerConvolutions(LittleEndianWriter& out, const SecondNetwork& network) {
  for (const SecondIntegerLayer& layer : network.integer_convolutions) {
    for (const std::int8_t w : layer.weights) out.I8(w);
    for (const std::int32_t b : layer.biases) out.U32(static_cast<std::uint32_t>(b));
    WriteFloats(out, layer.scales);
  }
  out.F32(network.level_scale);
}

// The bytes WriteIntegerConvolutions writes for these layers.
std::uint64_t IntegerBytes(const std::vector<std::uint32_t>& widths, std::uint32_t count) {
  std::uint64_t bytes = 4;
  for (std::uint32_t k = 0; k < count; ++k) bytes += std::uint64_t{widths[k]} * (9 * (k == 0 ? 1 : widths[k - 1]) + 8);
  return bytes;
}

void ReadIntegerConvolutions(Reader& in, SecondNetwork& network) {
  for (const SecondLayer& shape : network.convolutions) {
    SecondIntegerLayer& layer = network.integer_convolutions.emplace_back();
    layer.weights.resize(shape.weights.size());
    for (std::int8_t& w : layer.weights) w = static_cast<std::int8_t>(in.I8());
    layer.biases.resize(shape.biases.size());
    for (std::int32_t& b : layer.biases) b = static_cast<std::int32_t>(in.U32());
    layer.scales = ReadFloats(in, shape.biases.size());
  }
  network.level_scale = in.F32();
}

std::vector<std::byte> EncodeNetwork(const SecondValues& values) {
  const SecondNetwork& network = *values.network;
  // What can be written can be read: the same checks as recognition's.
  second::CheckNetwork(network, "second recognizer data to be written");
  if (values.rejection) second::CheckRejection(*values.rejection, "second recognizer data to be written");
  if (values.bars) {
    if (!values.rejection)
      throw SecondError("second recognizer data with a bar rule is written only with its rejection rule");
    second::CheckBars(*values.bars, "second recognizer data to be written");
  }
  LittleEndianWriter out;
  out.Bytes(
      NetworkMagic({!network.integer_convolutions.empty(), values.rejection.has_value(), values.bars.has_value()}), 4);
  out.Digest(*values.made_for);
  out.U32(SecondGrid);
  out.U32(SecondSizeInputs);
  out.U32(static_cast<std::uint32_t>(network.output.outputs));
  out.U32(static_cast<std::uint32_t>(network.convolutions.size()));
  for (const SecondLayer& layer : network.convolutions) out.U32(static_cast<std::uint32_t>(layer.outputs));
  out.U32(static_cast<std::uint32_t>(network.hidden.outputs));
  out.F32(values.temperature);
  for (const SecondLayer& layer : network.convolutions) WriteLayer(out, layer);
  WriteLayer(out, network.hidden);
  WriteLayer(out, network.output);
  if (!network.integer_convolutions.empty()) WriteIntegerConvolutions(out, network);
  if (values.rejection)
    for (const float w : second::RejectionWeights(*values.rejection)) out.F32(w);
  if (values.bars)
    for (const float v : second::BarValues(*values.bars)) out.F32(v);
  out.Checksum();
  return out.Take();
}

SecondRejection ReadRejection(Reader& in) {
  std::array<float, second::RejectionWeightCount> weights;
  for (float& w : weights) {
    w = in.F32();
    if (!std::isfinite(w)) in.Fail("a rejection weight is not finite");
  }
  return second::RejectionOfWeights(weights);
}

SecondBars ReadBars(Reader& in) {
  std::array<float, second::BarValueCount> read;
  for (float& v : read) {
    v = in.F32();
    if (!std::isfinite(v)) in.Fail("a bar rule value is not finite");
  }
  const SecondBars bars = second::BarsOfValues(read);
  if (!(bars.weights[0] > 0)) in.Fail("its bar rule does not call longer bars more likely 一");
  if (!(bars.none_limit >= 0 && bars.none_limit <= 1)) in.Fail("its bar rule's none limit is outside 0 to 1");
  return bars;
}

SecondValues DecodeNetwork(Reader& in, NetworkParts parts) {
  SecondValues values;
  values.made_for = in.Digest();
  if (in.U32() != SecondGrid || in.U32() != SecondSizeInputs) in.Fail("it was made for another image");
  const std::uint32_t outputs = in.U32();
  if (outputs != ClassCount && outputs != second::kMostOutputs)
    in.Fail("it has another number of classes (" + std::to_string(outputs) + " outputs, not " +
            std::to_string(ClassCount) + " classes or those and none of them)");
  const std::uint32_t count = in.U32();
  if (count == 0 || count > kMostConvolutions) in.Fail(std::to_string(count) + " convolutions");
  std::vector<std::uint32_t> widths(count + 1);
  for (std::uint32_t& w : widths) {
    w = in.U32();
    if (w == 0 || w > kMostWidth) in.Fail("a layer of " + std::to_string(w) + " outputs");
  }
  const int side = SecondGrid >> count;
  const std::uint64_t hidden_inputs = std::uint64_t{widths[count - 1]} * side * side + SecondSizeInputs;
  std::uint64_t floats = 1;  // the temperature
  for (std::uint32_t k = 0; k < count; ++k) floats += std::uint64_t{widths[k]} * (9 * (k == 0 ? 1 : widths[k - 1]) + 1);
  floats += widths[count] * (hidden_inputs + 1) + std::uint64_t{outputs} * (widths[count] + 1);
  if (parts.judging) floats += kRejectionFloats;
  if (parts.bars) floats += kBarFloats;
  if (in.left() != 4 * floats + (parts.integer ? IntegerBytes(widths, count) : 0))
    in.Fail("its size does not match its layers");
  values.temperature = in.F32();
  SecondNetwork& network = values.network.emplace();
  network.convolutions.resize(count);
  for (std::uint32_t k = 0; k < count; ++k)
    ReadLayer(in, network.convolutions[k], k == 0 ? 1 : static_cast<int>(widths[k - 1]), static_cast<int>(widths[k]),
              9);
  ReadLayer(in, network.hidden, static_cast<int>(hidden_inputs), static_cast<int>(widths[count]), 1);
  ReadLayer(in, network.output, static_cast<int>(widths[count]), static_cast<int>(outputs), 1);
  if (parts.integer) ReadIntegerConvolutions(in, network);
  if (parts.judging) values.rejection = ReadRejection(in);
  if (parts.bars) values.bars = ReadBars(in);
  in.End();
  return values;
}

}  // namespace

std::filesystem::path SecondPathOf(const std::filesystem::path& model_file) {
  return std::filesystem::path(model_file).replace_extension(".second");
}

std::vector<std::byte> EncodeSecond(const SecondValues& values) {
  if (!values.made_for)
    throw SecondError("second recognizer data is written only with the model it was made for (SecondValues::made_for)");
  if (values.network) return EncodeNetwork(values);
  if (values.rejection)
    throw SecondError("second recognizer data with a rejection rule is written only with its network");
  CheckSizes(values);
  LittleEndianWriter out;
  out.Bytes(kMagic, 4);
  out.Digest(*values.made_for);
  out.U32(SecondFeatureDim);
  out.U32(static_cast<std::uint32_t>(values.projection.size()));
  out.U32(ClassCount);
  out.U32(static_cast<std::uint32_t>(values.classes[0].axes.size()));
  out.F32(values.temperature);
  WriteFloats(out, values.centre);
  for (const auto& row : values.projection) WriteFloats(out, row);
  for (const SecondClass& c : values.classes) {
    out.F32(c.constant);
    out.F32(c.residual);
    WriteFloats(out, c.variances);
    WriteFloats(out, c.mean);
    for (const auto& axis : c.axes) WriteFloats(out, axis);
  }
  out.Checksum();
  return out.Take();
}

SecondValues DecodeSecond(std::span<const std::byte> bytes, std::string_view name) {
  const std::string failure = std::string(name) + " is not second recognizer data: ";
  Reader whole(bytes, failure);
  const auto starts = [&](const char(&magic)[4]) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
  };
  NetworkParts parts;
  parts.bars = starts(kBarNetworkMagic) || starts(kBarIntegerMagic);
  parts.judging = parts.bars || starts(kJudgingNetworkMagic) || starts(kJudgingIntegerMagic);
  parts.integer = starts(kIntegerMagic) || starts(kJudgingIntegerMagic) || starts(kBarIntegerMagic);
  const bool network = parts.integer || parts.judging || starts(kNetworkMagic);
  if (!network && !whole.Magic(kMagic))
    whole.Fail(bytes.size() < 4 ? "it ends early, at byte " + std::to_string(bytes.size())
                                : std::string("it does not start with ZSD1 to ZSD7"));
  // The checksum first, so that damage anywhere is called damage, not
  // whatever the damaged values would look like.
  if (bytes.size() < 4 + 2 * kDigestBytes ||
      Sha256(bytes.first(bytes.size() - kDigestBytes)) != Reader(bytes.last(kDigestBytes), failure).Digest())
    throw SecondError(std::string(name) + " is damaged or cut short: its checksum does not match its contents");
  Reader in(bytes.first(bytes.size() - kDigestBytes), failure);
  if (network) {
    in.Magic(NetworkMagic(parts));
    return DecodeNetwork(in, parts);
  }
  in.Magic(kMagic);
  SecondValues values;
  values.made_for = in.Digest();
  if (in.U32() != SecondFeatureDim) in.Fail("it was made for other features");
  const std::uint32_t dim = in.U32();
  if (dim == 0 || dim > kMostDims) in.Fail(std::to_string(dim) + " dimensions");
  if (in.U32() != ClassCount) in.Fail("it has another number of classes");
  const std::uint32_t axes = in.U32();
  if (axes > dim) in.Fail(std::to_string(axes) + " axes a class, more than its " + std::to_string(dim) + " dimensions");
  const std::size_t floats = SecondFeatureDim * (1 + std::size_t{dim}) + ClassCount * (2 + axes + dim * (1 + axes));
  if (in.left() != 4 + 4 * floats) in.Fail("its size does not match its dimensions");
  values.temperature = in.F32();
  values.centre = ReadFloats(in, SecondFeatureDim);
  values.projection.resize(dim);
  for (auto& row : values.projection) row = ReadFloats(in, SecondFeatureDim);
  for (SecondClass& c : values.classes) {
    c.constant = in.F32();
    c.residual = in.F32();
    c.variances = ReadFloats(in, axes);
    c.mean = ReadFloats(in, dim);
    c.axes.resize(axes);
    for (auto& axis : c.axes) axis = ReadFloats(in, dim);
  }
  in.End();
  return values;
}

SecondValues LoadSecond(const std::filesystem::path& file) {
  const std::string name = "second recognizer file '" + file.string() + "'";
  return DecodeSecond(ReadDataFile<SecondError>(file, name), name);
}

void SaveSecond(const SecondValues& values, const std::filesystem::path& file) {
  WriteDataFile<SecondError>(file, EncodeSecond(values), "second recognizer file '" + file.string() + "'");
}

}  // namespace zuraru
