// What the field reader's tests share: the shipped model, lines rendered by
// the trainer's field renderer in one face, and those lines as gray pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "training/field_renderer.hpp"
#include "zuraru/field.hpp"

namespace zuraru::test {

inline const Model& ShippedModel() {
  static const Model model = Model::Load(DefaultModelPath());
  return model;
}

inline const training::FontFace& FieldFace() {
  static const training::FontFace face(training::FindFont("AR PL UMing CN"));
  return face;
}

inline training::FieldLineImage RenderLine(const std::u32string& text, training::FieldDegradation d = {}) {
  return training::RenderFieldLine(FieldFace(), text, d);
}

struct Gray {
  int width, height;
  std::vector<std::uint8_t> pixels;
  ImageView view() const { return {pixels.data(), width, height, width, PixelFormat::Gray8}; }
};

// Ink black on white paper.
inline Gray GrayOf(const training::FieldLineImage& line) {
  Gray gray{line.width, line.height, std::vector<std::uint8_t>(line.ink.size())};
  for (std::size_t i = 0; i < line.ink.size(); ++i) gray.pixels[i] = line.ink[i] ? 0 : 255;
  return gray;
}

}  // namespace zuraru::test
