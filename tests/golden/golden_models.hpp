// The models that the golden records are kept under: the shipped model file
// and one synthetic model made in code from fixed seeds, which does not
// change when the shipped model is retrained.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "synthetic.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::golden {

inline constexpr std::size_t RecordBytes = 15;
inline constexpr std::size_t FingerprintBytes = 8;

inline std::filesystem::path GoldenDir(const std::filesystem::path& source_dir) {
  return source_dir / "tests" / "golden";
}
inline std::filesystem::path BitmapsFile(const std::filesystem::path& source_dir) {
  return GoldenDir(source_dir) / "bitmaps.txt";
}
inline std::filesystem::path ModelsFile(const std::filesystem::path& source_dir) {
  return GoldenDir(source_dir) / "models.txt";
}

inline Model ShippedModel(const std::filesystem::path& source_dir) {
  return Model::Load(source_dir / "models" / "nondigit.lib");
}

// Class means at the features of drawn characters and variances wide enough
// that most distances stay below the distance byte's limit, so that the
// records hold graded distances and confidences rather than 255 everywhere.
inline Model SyntheticModel(const std::filesystem::path& /*source_dir*/) {
  test::Random random(20250117);
  std::vector<Features> means;
  for (int c = 0; c < ClassCount; ++c) {
    const test::Glyph glyph = test::RandomGlyph(random, test::UniformInt(random, 2, 9));
    means.push_back(ExtractFeatures(Bitmap(test::RandomCharacter(random, glyph).bytes())));
  }
  ModelValues values(test::OrthonormalModel(random, means).values());
  for (auto& variances : values->AxisVariances)
    for (int j = 0; j < AxisCount; ++j) variances[j] *= 400.0f;
  values->ResidualVariance = 8.0f;
  return Model(values);
}

struct GoldenModel {
  std::string_view name;
  std::string_view records_file;   // in the golden folder
  std::string_view verdicts_file;  // in the golden folder; empty for a model without rejection data
  Model (*make)(const std::filesystem::path& source_dir);

  std::filesystem::path RecordsFile(const std::filesystem::path& source_dir) const {
    return GoldenDir(source_dir) / records_file;
  }
  std::filesystem::path VerdictsFile(const std::filesystem::path& source_dir) const {
    return GoldenDir(source_dir) / verdicts_file;
  }
};

inline constexpr std::array<GoldenModel, 2> GoldenModels = {{
    {"shipped", "records-shipped.txt", "verdicts-shipped.txt", ShippedModel},
    {"synthetic", "records-synthetic.txt", "", SyntheticModel},
}};

// The text heights at which the verdicts are kept for the bitmaps whose
// best two classes are the bars (- and 一): from bars far longer than the
// height to bars far shorter, across the lengths the bar rule tells apart.
inline constexpr std::array<float, 6> BarTextHeights = {16, 48, 100, 160, 400, 1000};

// FNV-1a of the model file's bytes, then of its rejection data's file
// bytes when it has them: tells a changed model or rejection data from a
// changed recognizer when the records or verdicts no longer match.
inline std::vector<std::uint8_t> Fingerprint(const Model& model) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  const auto add = [&h](std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) {
      h ^= std::to_integer<std::uint64_t>(b);
      h *= 0x100000001B3ull;
    }
  };
  add(model.ToBytes());
  if (model.rejection() != nullptr) add(EncodeRejection(*model.rejection()));
  std::vector<std::uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(h >> shift));
  return bytes;
}

}  // namespace zuraru::golden
