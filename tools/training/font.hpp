// Fonts for rendering training samples: found by family and style through
// fontconfig, or given as a font file.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace zuraru::training {

// A font that cannot be found, opened or used.
class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a font face lives: a file and the face's index inside it (font
// collections such as .ttc hold several faces).
struct FontLocation {
  std::string request;  // as the user named it
  std::filesystem::path file;
  int face_index = 0;
  std::string description;  // family and style as the font names them
};

// Resolves `request`: an existing file (optionally "FILE#INDEX" for a face
// of a collection), else a fontconfig pattern such as "Noto Sans CJK SC" or
// "Noto Serif CJK SC:style=Bold". Fontconfig always offers some font, so a
// match whose family (or requested style) differs from the request is
// refused: throws FontError naming the request and what was offered.
FontLocation FindFont(const std::string& request);

// One opened face with its own FreeType library: a FreeType face may be used
// by one thread at a time, so each worker opens its own.
class FontFace {
 public:
  explicit FontFace(const FontLocation& location);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  const FontLocation& location() const { return location_; }
  bool HasGlyph(char32_t code_point) const;
  FT_Face face() const { return face_; }
  FT_Library library() const { return library_; }

  // The renderer's per-glyph measurements, kept with the face that is
  // already private to one thread.
  // Widths of a glyph as shares of the longer side of its ink box.
  struct GlyphWidths {
    double thin_stroke, typical_stroke, narrow_gap;
  };
  std::map<char32_t, GlyphWidths>& glyph_widths() const { return glyph_widths_; }
  // The usual longer side of the font's ordinary characters in font units,
  // per script (0 Chinese, 1 Latin); 0 until measured.
  std::array<double, 2>& text_extents() const { return text_extents_; }

 private:
  mutable std::map<char32_t, GlyphWidths> glyph_widths_;
  mutable std::array<double, 2> text_extents_{};
  FontLocation location_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace zuraru::training
