/*
 * Turns a font request into a file and face index, and opens such a location with FreeType. A
 * request is tried as a path first and only then as a fontconfig pattern. A path is opened once
 * during the lookup to read its names, while a fontconfig match is described from its pattern, so
 * a file that FreeType cannot read shows up only when a FontFace is built from it.
 */
#include "training/font.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace zuraru::training {
namespace {

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

std::vector<std::string> StringValues(FcPattern* pattern, const char* object) {
  std::vector<std::string> values;
  FcChar8* value = nullptr;
  // A pattern can hold several values for one object, such as a family name in several languages.
  // The strings belong to the pattern, so they are copied.
  for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i)
    values.emplace_back(reinterpret_cast<const char*>(value));
  return values;
}

bool Contains(const std::vector<std::string>& values, const std::string& wanted) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return Lower(v) == Lower(wanted); });
}

std::string Describe(FcPattern* font) {
  const auto families = StringValues(font, FC_FAMILY);
  const auto styles = StringValues(font, FC_STYLE);
  std::string text = families.empty() ? "?" : families.front();
  if (!styles.empty()) text += ":style=" + styles.front();
  return text;
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// A file name, with an optional "#INDEX" for a face of a collection.
bool AsFontFile(const std::string& request, FontLocation& location) {
  std::error_code ec;
  // The whole request is tried before it is split, so a file with '#' in its own name is still
  // found. With the error code, a failed query counts as no file instead of throwing.
  if (std::filesystem::is_regular_file(request, ec)) {
    location.file = request;
    return true;
  }
  const auto hash = request.rfind('#');
  if (hash == std::string::npos || hash + 1 == request.size()) return false;
  const std::string index = request.substr(hash + 1);
  // Digits only, and at most four of them, so std::stoi below can neither throw nor overflow:
  // "x.ttc#12" gives face 12, while "x.ttc#1a" is left to fontconfig.
  if (!std::all_of(index.begin(), index.end(), [](unsigned char ch) { return std::isdigit(ch); }) || index.size() > 4)
    return false;
  if (!std::filesystem::is_regular_file(request.substr(0, hash), ec)) return false;
  location.file = request.substr(0, hash);
  location.face_index = std::stoi(index);
  return true;
}

FontLocation FindByFontconfig(const std::string& request) {
  // Fontconfig's configuration is built once; its queries are thread-safe.
  // FcFini at exit releases the caches that FcInit keeps, which nothing
  // else would (leak checkers report them otherwise).
  static std::once_flag init;
  std::call_once(init, [] {
    FcInit();
    std::atexit(FcFini);
  });

  Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(request.c_str())));
  if (!pattern) throw FontError("cannot parse font name '" + request + "'");
  // Read before the substitutions below, which add fallback families to the pattern; read
  // afterwards, the list would no longer be just what the user asked for.
  const auto wanted_families = StringValues(pattern.get(), FC_FAMILY);
  const auto wanted_styles = StringValues(pattern.get(), FC_STYLE);
  if (wanted_families.empty()) throw FontError("font name '" + request + "' names no family");

  // Both substitutions must run before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern font(FcFontMatch(nullptr, pattern.get(), &result));
  if (!font) throw FontError("no font matches '" + request + "'");

  const auto families = StringValues(font.get(), FC_FAMILY);
  const auto styles = StringValues(font.get(), FC_STYLE);
  // Only the first requested family and style are checked, but each may equal any of the names the
  // font lists, regardless of case.
  const bool family_ok = Contains(families, wanted_families.front());
  const bool style_ok = wanted_styles.empty() || Contains(styles, wanted_styles.front());
  if (!family_ok || !style_ok)
    throw FontError("font '" + request + "' is not installed (the closest is '" + Describe(font.get()) + "')");

  FcChar8* file = nullptr;
  if (FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch)
    throw FontError("font '" + request + "' has no file");
  // Stays 0, the first face, when the pattern carries no index.
  int index = 0;
  FcPatternGetInteger(font.get(), FC_INDEX, 0, &index);

  FontLocation location;
  location.request = request;
  location.file = reinterpret_cast<const char*>(file);
  location.face_index = index;
  location.description = Describe(font.get());
  return location;
}

}  // namespace

FontLocation FindFont(const std::string& request) {
  FontLocation location;
  if (AsFontFile(request, location)) {
    location.request = request;
    const FontFace face(location);  // names the file in the error when it is no font
    // FreeType leaves these names null when the font has none.
    location.description = std::string(face.face()->family_name ? face.face()->family_name : "?") +
                           ":style=" + (face.face()->style_name ? face.face()->style_name : "?");
    return location;
  }
  return FindByFontconfig(request);
}

// A constructor that throws gets no destructor call, so each failing branch releases by hand what
// was already opened.
FontFace::FontFace(const FontLocation& location) : location_(location) {
  if (FT_Init_FreeType(&library_) != 0) throw FontError("cannot start FreeType");
  if (FT_New_Face(library_, location.file.string().c_str(), location.face_index, &face_) != 0) {
    FT_Done_FreeType(library_);
    throw FontError("cannot open font file '" + location.file.string() + "' (face " +
                    std::to_string(location.face_index) + "): not a font FreeType reads");
  }
  if (!FT_IS_SCALABLE(face_)) {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
    throw FontError("font file '" + location.file.string() + "' has no outlines to render");
  }
}

FontFace::~FontFace() {
  // The face goes first: closing the library also destroys its faces, and the pointer would then
  // dangle.
  FT_Done_Face(face_);
  FT_Done_FreeType(library_);
}

// Index 0 is the missing-glyph slot, which FreeType returns for unmapped characters.
bool FontFace::HasGlyph(char32_t code_point) const { return FT_Get_Char_Index(face_, code_point) != 0; }

}  // namespace zuraru::training
