// The field data file, little-endian:
//   "ZFD1", u8 model[32] (the SHA-256 of the model file it was fitted with),
//   u32 classes (33), u32 shape values (8), u32 costs (9),
//   per class f32 width low, width high, height low, height high, aspect
//   low, aspect high, middle low, middle high,
//   then f32 costs in FieldCosts' order,
//   then u8 checksum[32]: the SHA-256 of every byte before it.
#include <array>
#include <cmath>
#include <string>

#include "support/data_file.hpp"
#include "support/little_endian.hpp"
#include "support/sha256.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

constexpr char kMagic[4] = {'Z', 'F', 'D', '1'};
constexpr std::size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;
constexpr std::uint32_t kShapeValues = 8;
constexpr std::uint32_t kCostCount = 9;

using Reader = LittleEndianReader<FieldError>;

std::array<float*, kShapeValues> ShapeFields(FieldShape& s) {
  return {&s.width_low,  &s.width_high,  &s.height_low, &s.height_high,
          &s.aspect_low, &s.aspect_high, &s.middle_low, &s.middle_high};
}

std::array<float*, kCostCount> CostFields(FieldCosts& c) {
  return {&c.per_character, &c.shape_weight,   &c.bar_share,     &c.long_bar,         &c.swallowed_bar,
          &c.broken_bar,    &c.swallowed_dots, &c.unknown_piece, &c.alphanumeric_pair};
}

// Empty when the values can be used: finite, each range the right way
// round, no cost below 0.
std::string ValuesProblem(FieldValues values) {
  for (int c = 0; c < ClassCount; ++c) {
    const auto fields = ShapeFields(values.shapes[static_cast<std::size_t>(c)]);
    for (std::size_t k = 0; k < fields.size(); k += 2)
      if (!std::isfinite(*fields[k]) || !std::isfinite(*fields[k + 1]) || *fields[k] > *fields[k + 1])
        return std::string("the shape of ") + ClassTextTable[static_cast<std::size_t>(c)] + " is not a range";
  }
  for (const float* cost : CostFields(values.costs))
    if (!std::isfinite(*cost) || *cost < 0) return "a cost is not a number of 0 or more";
  return {};
}

}  // namespace

std::array<FieldShape, ClassCount> DefaultFieldShapes() {
  // The true boxes of the tuning faces' field lines (in text heights:
  // Chinese characters 0.87 to 1.05 wide, the hyphen 0.23 to 0.43, 一 0.95
  // to 1.02; R and B 0.71 to 0.94 as wide as high, M 0.78 to 1.26),
  // widened for the strokes' growth and the error of the measured height;
  // the bars' rows on the line (the middle of their box against the
  // Chinese characters' body) as train-field measures them on those faces:
  // a hyphen sits lower than 一.
  std::array<FieldShape, ClassCount> shapes;
  for (int c = 0; c < ClassCount; ++c) {
    FieldShape& s = shapes[static_cast<std::size_t>(c)];
    const std::string_view text = ClassTextTable[static_cast<std::size_t>(c)];
    if (text == "-") {
      s.width_low = 0.15f, s.width_high = 0.6f, s.height_high = 0.3f;
      s.middle_low = 0.48f, s.middle_high = 0.66f;
    } else if (text == "一") {
      s.width_low = 0.7f, s.width_high = 1.2f, s.height_high = 0.3f;
      s.middle_low = 0.39f, s.middle_high = 0.57f;
    } else if (text == "M") {
      s.aspect_low = 0.6f, s.aspect_high = 1.4f, s.height_low = 0.55f, s.height_high = 0.95f;
    } else if (text == "R" || text == "B") {
      s.aspect_low = 0.55f, s.aspect_high = 1.05f, s.height_low = 0.55f, s.height_high = 0.95f;
    } else {
      s.width_low = 0.6f, s.width_high = 1.2f, s.height_low = 0.6f, s.height_high = 1.2f;
    }
  }
  return shapes;
}

std::filesystem::path FieldPathOf(const std::filesystem::path& model_file) {
  return std::filesystem::path(model_file).replace_extension(".field");
}

std::vector<std::byte> EncodeFieldValues(const FieldValues& values) {
  if (!values.made_for)
    throw FieldError("field data is written only with the model it was fitted with (FieldValues::made_for)");
  if (const std::string problem = ValuesProblem(values); !problem.empty())
    throw FieldError("field data that cannot be used is not written: " + problem);
  FieldValues copy = values;
  LittleEndianWriter out;
  out.Bytes(kMagic, 4);
  out.Digest(*values.made_for);
  out.U32(ClassCount);
  out.U32(kShapeValues);
  out.U32(kCostCount);
  for (FieldShape& shape : copy.shapes)
    for (const float* v : ShapeFields(shape)) out.F32(*v);
  for (const float* v : CostFields(copy.costs)) out.F32(*v);
  out.Checksum();
  return out.Take();
}

FieldValues DecodeFieldValues(std::span<const std::byte> bytes, std::string_view name) {
  const std::string failure = std::string(name) + " is not field data: ";
  Reader whole(bytes, failure);
  if (!whole.Magic(kMagic))
    whole.Fail(bytes.size() < 4 ? "it ends early, at byte " + std::to_string(bytes.size())
                                : std::string("it does not start with ZFD1"));
  // The checksum first, so that damage anywhere is called damage, not
  // whatever the damaged values would look like.
  if (bytes.size() < 4 + 2 * kDigestBytes ||
      Sha256(bytes.first(bytes.size() - kDigestBytes)) != Reader(bytes.last(kDigestBytes), failure).Digest())
    throw FieldError(std::string(name) + " is damaged or cut short: its checksum does not match its contents");
  Reader in(bytes.first(bytes.size() - kDigestBytes), failure);
  in.Magic(kMagic);
  FieldValues values;
  values.made_for = in.Digest();
  if (in.U32() != ClassCount) in.Fail("it has another number of classes");
  if (in.U32() != kShapeValues || in.U32() != kCostCount) in.Fail("it was made for another reader");
  for (FieldShape& shape : values.shapes)
    for (float* v : ShapeFields(shape)) *v = in.F32();
  for (float* v : CostFields(values.costs)) *v = in.F32();
  in.End();
  if (const std::string problem = ValuesProblem(values); !problem.empty()) in.Fail(problem);
  return values;
}

FieldValues LoadFieldValues(const std::filesystem::path& file) {
  const std::string name = "field data file '" + file.string() + "'";
  return DecodeFieldValues(ReadDataFile<FieldError>(file, name), name);
}

void SaveFieldValues(const FieldValues& values, const std::filesystem::path& file) {
  WriteDataFile<FieldError>(file, EncodeFieldValues(values), "field data file '" + file.string() + "'");
}

std::shared_ptr<const FieldValues> FieldValuesBeside(const std::filesystem::path& model_file, const Model& model) {
  const std::filesystem::path file = FieldPathOf(model_file);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return nullptr;
  FieldValues values = LoadFieldValues(file);
  const ModelFingerprint fingerprint = model.Fingerprint();
  if (*values.made_for != fingerprint)
    throw FieldError("field data file '" + file.string() + "' was fitted with another model than model file '" +
                     model_file.string() + "' (it is for the model whose SHA-256 begins " + HexStart(*values.made_for) +
                     ", this one's begins " + HexStart(fingerprint) +
                     "): fit it again with zuraru train-field, or remove it to use the built-in values");
  return std::make_shared<const FieldValues>(std::move(values));
}

}  // namespace zuraru
