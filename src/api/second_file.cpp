// The second recognizer's data file, little-endian:
//   "ZSD1", u8 model[32] (the SHA-256 of the model file it was made for),
//   u32 features (SecondFeatureDim), u32 dim, u32 classes (33), u32 axes,
//   f32 temperature, f32 centre[features], f32 projection[dim][features],
//   then per class: f32 constant, f32 residual, f32 variances[axes],
//   f32 mean[dim], f32 axes[axes][dim],
//   then u8 checksum[32]: the SHA-256 of every byte before it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/little_endian.hpp"
#include "support/sha256.hpp"
#include "zuraru/second.hpp"

namespace zuraru {
namespace {

constexpr char kMagic[4] = {'Z', 'S', 'D', '1'};
constexpr std::size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;
// No data needs more dimensions than features.
constexpr std::uint32_t kMostDims = SecondFeatureDim;

using Reader = LittleEndianReader<SecondError>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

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

}  // namespace

std::filesystem::path SecondPathOf(const std::filesystem::path& model_file) {
  return std::filesystem::path(model_file).replace_extension(".second");
}

std::vector<std::byte> EncodeSecond(const SecondValues& values) {
  if (!values.made_for)
    throw SecondError("second recognizer data is written only with the model it was made for (SecondValues::made_for)");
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
  if (!whole.Magic(kMagic))
    whole.Fail(bytes.size() < 4 ? "it ends early, at byte " + std::to_string(bytes.size())
                                : std::string("it does not start with ZSD1"));
  // The checksum first, so that damage anywhere is called damage, not
  // whatever the damaged values would look like.
  if (bytes.size() < 4 + 2 * kDigestBytes ||
      Sha256(bytes.first(bytes.size() - kDigestBytes)) != Reader(bytes.last(kDigestBytes), failure).Digest())
    throw SecondError(std::string(name) + " is damaged or cut short: its checksum does not match its contents");
  Reader in(bytes.first(bytes.size() - kDigestBytes), failure);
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
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.string().c_str(), "rb"));
  if (!stream) throw SecondError("cannot open " + name + ": " + std::strerror(errno));
  std::vector<std::byte> bytes;
  std::array<std::byte, 65536> chunk;
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream.get()))
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  // A folder opens as a file on some systems and fails only here.
  if (std::ferror(stream.get())) throw SecondError("cannot read " + name + ": " + std::strerror(errno));
  return DecodeSecond(bytes, name);
}

void SaveSecond(const SecondValues& values, const std::filesystem::path& file) {
  const auto bytes = EncodeSecond(values);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw SecondError("cannot write second recognizer file '" + file.string() + "'");
}

}  // namespace zuraru
