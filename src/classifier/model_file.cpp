/*
 * Converts a NonDigitModel to and from a flat image of little-endian floats and judges whether its
 * values are usable. Decoding, encoding and the value check walk the model through one shared
 * traversal, ForEachModelSlot, so its order alone defines the file layout, and changing it makes
 * existing files decode wrongly. The two readers decode only once all ModelFileBytes are there.
 * Neither asks ModelValuesProblem, so a caller who wants that check has to make it.
 */
#include "classifier/model_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace zuraru {
namespace {

float LoadLittleEndianFloat(const std::byte* p) {
  // The highest byte goes in first, so bytes 00 00 80 3F build 0x3F800000, which is 1.0f, whatever
  // the byte order of the host.
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | std::to_integer<std::uint32_t>(p[i]);
  return std::bit_cast<float>(bits);
}

void StoreLittleEndianFloat(float value, std::byte* p) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFFu);
}

// Visits every float slot of the file in file order, with its byte offset.
template <typename Model, typename Visit>
void ForEachModelSlot(Model& model, Visit visit) {
  // Callers index their bytes with this offset unchecked, so four times the number of visited
  // slots must not exceed ModelFileBytes.
  std::size_t offset = 0;
  auto step = [&](auto& slot) {
    visit(slot, offset);
    offset += 4;
  };
  for (auto& cls : model.ClassAxes)
    for (auto& axis : cls)
      for (auto& v : axis) step(v);
  for (auto& mean : model.ClassMeans)
    for (auto& v : mean) step(v);
  // Counting to AxisCount keeps any further entries of a row out of the file; decoding leaves
  // those as they were.
  for (auto& row : model.AxisVariances)
    for (int j = 0; j < AxisCount; ++j) step(row[j]);
  step(model.ResidualVariance);
  for (auto& v : model.ConfidenceTable) step(v);
}

}  // namespace

bool DecodeNonDigitModel(std::span<const std::byte> bytes, NonDigitModel& model) {
  if (bytes.size() < ModelFileBytes) return false;
  ForEachModelSlot(model, [&](float& slot, std::size_t offset) { slot = LoadLittleEndianFloat(&bytes[offset]); });
  return true;
}

void EncodeNonDigitModel(const NonDigitModel& model, std::span<std::byte, ModelFileBytes> out) {
  ForEachModelSlot(model, [&](const float& slot, std::size_t offset) { StoreLittleEndianFloat(slot, &out[offset]); });
}

ModelFileRead ReadModelFile(const std::string& path) {
  // Everything that can throw comes before the file is opened, so that it
  // is always closed.
  ModelFileRead read;
  auto values = std::make_unique<NonDigitModel>();
  std::vector<std::byte> buffer(ModelFileBytes);
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    read.failure = ModelFileFailure::CannotOpen;
    // Taken before any other library call can overwrite errno.
    read.open_error = errno;
    return read;
  }
  // fread may deliver less than asked, so reading goes on until the buffer is full or a call
  // yields nothing, at the end or on an error.
  while (read.bytes_read < ModelFileBytes) {
    const std::size_t n = std::fread(buffer.data() + read.bytes_read, 1, ModelFileBytes - read.bytes_read, stream);
    if (n == 0) break;
    read.bytes_read += n;
  }
  // ferror has to be asked while the stream is still open.
  if (read.bytes_read < ModelFileBytes)
    read.failure = std::ferror(stream) ? ModelFileFailure::CannotRead : ModelFileFailure::Incomplete;
  read.close_failed = std::fclose(stream) != 0;
  // A failed close does not withhold the model, since all its bytes have arrived. The buffer has
  // exactly the needed size, so decoding cannot return false here.
  if (read.failure == ModelFileFailure::None) {
    DecodeNonDigitModel(buffer, *values);
    read.values = std::move(values);
  }
  return read;
}

ModelFileRead ReadModelBytes(std::span<const std::byte> bytes) {
  ModelFileRead read;
  read.bytes_read = std::min(bytes.size(), ModelFileBytes);
  auto values = std::make_unique<NonDigitModel>();
  if (!DecodeNonDigitModel(bytes, *values)) {
    read.failure = ModelFileFailure::Incomplete;
    return read;
  }
  read.values = std::move(values);
  return read;
}

std::string ModelValuesProblem(const NonDigitModel& model) {
  bool any_nonzero = false;
  bool all_finite = true;
  ForEachModelSlot(model, [&](const float& slot, std::size_t) {
    // Not-a-number compares unequal to zero, so it counts as nonzero and is reported by the
    // finiteness test instead.
    any_nonzero |= slot != 0.0f;
    all_finite &= std::isfinite(slot);
  });
  if (!any_nonzero) return "every value is zero";
  if (!all_finite) return "a value is not a finite number";
  for (int c = 0; c < ClassCount; ++c)
    for (int j = 0; j < AxisCount; ++j)
      if (!(model.AxisVariances[c][j] > 0.0f))
        return "the variance of class " + std::to_string(c) + " along axis " + std::to_string(j) + " is not positive";
  if (!(model.ResidualVariance > 0.0f)) return "the residual variance is not positive";
  for (int i = 0; i < ConfidenceEntries; ++i)
    if (!(model.ConfidenceTable[i] >= 0.0f && model.ConfidenceTable[i] <= 1.0f))
      return "confidence table entry " + std::to_string(i) + " lies outside 0 to 1";
  return {};
}

}  // namespace zuraru
