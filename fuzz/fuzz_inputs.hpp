// How the fuzz targets read their input bytes, with the matching encoders
// that the seed corpus is written with. Fuzzer inputs stay small (a few
// kilobytes) while a complete model file has 495,204 bytes, so a short
// header can ask for a file of any length, filled by repeating the input.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zuraru/zuraru.hpp"

namespace zuraru::fuzz {

inline std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void AppendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// ---- Model files ---------------------------------------------------------
//
// Byte 0 picks the mode:
//   0 (mod 3) raw: the file is the rest of the input, as it is;
//   1 (mod 3) near complete: bytes 1..4 give a length within 2048 bytes of
//             a complete file, the body (from byte 5) repeated fills it;
//   2 (mod 3) any length: bytes 1..4 give a length below twice a complete
//             file, filled the same way.
// An empty body fills with zeros.
enum class FileMode : std::uint8_t { Raw = 0, NearComplete = 1, AnyLength = 2 };

inline constexpr std::size_t NearCompleteSpan = 4096;

inline std::vector<std::byte> Tiled(std::span<const std::uint8_t> body, std::size_t length) {
  std::vector<std::byte> file(length);
  if (!body.empty())
    for (std::size_t i = 0; i < length; ++i) file[i] = static_cast<std::byte>(body[i % body.size()]);
  return file;
}

inline std::vector<std::byte> ModelFileFromInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const auto mode = static_cast<FileMode>(data[0] % 3);
  if (mode == FileMode::Raw || size < 5) {
    std::vector<std::byte> file(size - 1);
    if (size > 1) std::memcpy(file.data(), data + 1, size - 1);
    return file;
  }
  const std::uint32_t n = LoadLittleEndian32(data + 1);
  const std::size_t length = mode == FileMode::NearComplete
                                 ? ModelFileBytes - NearCompleteSpan / 2 + n % NearCompleteSpan
                                 : n % (2 * ModelFileBytes);
  return Tiled({data + 5, size - 5}, length);
}

// The input that asks for a file of `length` bytes filled with `body`.
inline std::vector<std::uint8_t> EncodeTiledFile(std::size_t length, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> input;
  const bool near = length + NearCompleteSpan / 2 >= ModelFileBytes && length < ModelFileBytes + NearCompleteSpan / 2;
  input.push_back(static_cast<std::uint8_t>(near ? FileMode::NearComplete : FileMode::AnyLength));
  AppendLittleEndian32(input,
                       static_cast<std::uint32_t>(near ? length - (ModelFileBytes - NearCompleteSpan / 2) : length));
  input.insert(input.end(), body.begin(), body.end());
  return input;
}

inline std::vector<std::uint8_t> EncodeRawFile(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> input(1 + file.size());
  input[0] = static_cast<std::uint8_t>(FileMode::Raw);
  std::copy(file.begin(), file.end(), input.begin() + 1);
  return input;
}

// ---- Hostile models ------------------------------------------------------
//
// Byte 0 holds flags: bit 0 starts from an all-zero model instead of the
// real one; bit 1 makes the whole model file out of the rest of the input,
// repeated (no patches). Otherwise the rest is a list of 7-byte patches:
// an operation, two index bytes and a little-endian float, any bit pattern
// (zeros, negatives, infinities, not-a-number, subnormals).
enum class Patch : std::uint8_t {
  Variance,         // AxisVariances[a][b] = v
  ClassVariances,   // every variance of class a = v
  AllVariances,     // every variance of every class = v
  ScaleAxis,        // axis (a, b) times v: an axis of any length
  FillAxis,         // every element of axis (a, b) = v
  MeanElement,      // ClassMeans[a][b] = v
  FillMean,         // every element of the mean of class a = v
  Residual,         // ResidualVariance = v
  ConfidenceEntry,  // ConfidenceTable[a] = v
  AllConfidence,    // every ConfidenceTable entry = v
  ScaleClassAxes,   // every axis of class a times v
  AxisElement,      // ClassAxes[a][b % AxisCount][b / AxisCount ...] = v
  Count
};

inline constexpr std::size_t PatchBytes = 7;
inline constexpr std::uint8_t StartFromZero = 1;
inline constexpr std::uint8_t WholeFileFromInput = 2;

inline void ApplyPatch(NonDigitModel& m, Patch op, std::uint8_t a, std::uint8_t b, float v) {
  const int c = a % ClassCount;
  const int j = b % AxisCount;
  switch (op) {
    case Patch::Variance:
      m.AxisVariances[c][j] = v;
      break;
    case Patch::ClassVariances:
      for (int i = 0; i < AxisCount; ++i) m.AxisVariances[c][i] = v;
      break;
    case Patch::AllVariances:
      for (auto& row : m.AxisVariances)
        for (int i = 0; i < AxisCount; ++i) row[i] = v;
      break;
    case Patch::ScaleAxis:
      for (float& x : m.ClassAxes[c][j]) x *= v;
      break;
    case Patch::FillAxis:
      for (float& x : m.ClassAxes[c][j]) x = v;
      break;
    case Patch::MeanElement:
      m.ClassMeans[c][b % FeatureDim] = v;
      break;
    case Patch::FillMean:
      for (float& x : m.ClassMeans[c]) x = v;
      break;
    case Patch::Residual:
      m.ResidualVariance = v;
      break;
    case Patch::ConfidenceEntry:
      m.ConfidenceTable[a % ConfidenceEntries] = v;
      break;
    case Patch::AllConfidence:
      for (float& x : m.ConfidenceTable) x = v;
      break;
    case Patch::ScaleClassAxes:
      for (auto& axis : m.ClassAxes[c])
        for (float& x : axis) x *= v;
      break;
    case Patch::AxisElement:
      m.ClassAxes[c][j][(b / AxisCount) % FeatureDim] = v;
      break;
    case Patch::Count:
      break;
  }
}

inline Model HostileModelFromInput(const Model& real, const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  if (flags & WholeFileFromInput) {
    const auto file = Tiled({data + 1, size - 1}, ModelFileBytes);
    return Model::FromBytes(file);
  }
  ModelValues values = (flags & StartFromZero) ? ModelValues() : ModelValues(real.values());
  for (std::size_t at = 1; at + PatchBytes <= size; at += PatchBytes) {
    const auto op = static_cast<Patch>(data[at] % static_cast<std::uint8_t>(Patch::Count));
    const float v = std::bit_cast<float>(LoadLittleEndian32(data + at + 3));
    ApplyPatch(*values, op, data[at + 1], data[at + 2], v);
  }
  return Model(values);
}

struct PatchEntry {
  Patch op;
  std::uint8_t a, b;
  float v;
};

inline std::vector<std::uint8_t> EncodePatches(std::uint8_t flags, std::initializer_list<PatchEntry> patches) {
  std::vector<std::uint8_t> input{flags};
  for (const PatchEntry& p : patches) {
    input.push_back(static_cast<std::uint8_t>(p.op));
    input.push_back(p.a);
    input.push_back(p.b);
    AppendLittleEndian32(input, std::bit_cast<std::uint32_t>(p.v));
  }
  return input;
}

}  // namespace zuraru::fuzz
