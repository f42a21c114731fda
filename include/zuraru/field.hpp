// Reading a printed field: from the image of a line (or of several lines)
// to its characters, each cut out, recognised and placed, with unknown
// for the ones that are none of the classes.
//
// How a line is read:
//  1. The image is read and its ink found as ReadImage does (zuraru/image.hpp:
//     formats, limits, binarization and polarity, the same options).
//  2. A skew of the whole ink, up to MaxFieldSkewDegrees, that Leptonica's
//     measure finds with confidence is taken out (SkewCorrected). Rules (ink
//     runs along a row longer than 1.5 text heights) and box borders (runs
//     down a column longer than 1.3) are removed (RuleRemoved).
//  3. The image falls into lines where rows without ink part them; a band
//     much lower than the others (a speck, what is left of a rule) belongs
//     to the nearest line. Each line's text height is that of its tallest
//     pieces; the rows its Chinese characters take, and any skew left, are
//     measured along it.
//  4. A line's ink is over-segmented: connected pieces, those standing close
//     above one another (and a colon's dots) joined, wide ones cut at the
//     valleys of their column profile and where a bar meets a character.
//     Specks go only where they stand apart from the strokes; frame sides
//     and rule remnants wholly above or below the text go too, and the
//     search below may leave out a fragment far smaller than a stroke.
//  5. The characters are chosen among the joins of up to six neighbouring
//     atoms by dynamic programming: each join is recognised once, in one
//     batch, and scored by the recognizer's rejection score and by its shape
//     against the line (a Chinese character is about as wide and high as the
//     text; R, M, B and the digits lower and narrower, standing lower than
//     its top; a bar flat and solid), by what a rejected join is nearest to
//     in the rejection data's background vocabulary (a digit, a mark,
//     another Chinese character, noise), and by what joining costs (pieces
//     apart read as one stroke, a colon or a bar swallowed by a neighbour).
//     The lattice is weighed by the exact pipeline's verdicts; at the second
//     stage (the default) a join within a run of rejected choices that the
//     second recognizer reads as R, M or B costs as that letter, and the
//     choice is made again. The characters chosen then carry the answers of
//     the stage asked for, and two rejected neighbours that the second stage
//     reads whole, where it reads neither half, are one character.
//  6. The line's context settles what one bitmap cannot: a bar is - or 一 by
//     its length against the text height (and accepted as such), a flat bar
//     below the text is a rule piece, and a letter of the classes right beside
//     a digit or another letter is unknown, as they are.
//  A line of letters and digits alone, with no Chinese character to measure
//  the text by, is read again at the height its capitals stand for.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuraru/bitmap.hpp"
#include "zuraru/image.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

inline constexpr double MaxFieldSkewDegrees = 5;
// A band of the image with more connected pieces than this is noise (or a
// halftone), not a line of text, and is not read: joining pieces costs time
// in the square of their number.
inline constexpr int MaxFieldLinePieces = 4096;

enum class FieldWarningKind {
  Inverted,       // light ink on dark paper was taken (automatic polarity)
  UnevenPaper,    // the paper's shading was taken out (automatic binarization)
  SkewCorrected,  // the line was turned upright
  RuleRemoved,    // a rule, an underline or a box border was removed
  SpecksRemoved,  // specks far from the strokes, or fragments far smaller than one beside them, were removed
  UncleanCut,     // a character had to be cut from its neighbour through ink
  NoText,         // nothing on the image looks like a line of text
  Noise,          // a band of more pieces than a line of text has was left unread
  DefaultValues,  // no fitted field data was given: the built-in shapes and costs were used
};

// Stable identifier ("skew-corrected", "rule-removed", ...).
std::string_view FieldWarningId(FieldWarningKind kind);

struct FieldWarning {
  FieldWarningKind kind;
  std::string detail;

  std::string_view id() const { return FieldWarningId(kind); }
  friend bool operator==(const FieldWarning&, const FieldWarning&) = default;
};

struct FieldCharacter {
  InkBox box;  // in the image as it was read
  // The class read (0..32), or -1 for a character that is none of them.
  int class_index = -1;
  // The recognizer's own answer for the character's bitmap, as Recognize
  // gives it at the stage FieldOptions::recognize asks for (the second by
  // default; the exact pipeline's ranking beside it in `exact`). The class
  // above is that answer's, or -1 where its verdict rejects; it differs
  // only where the line's context decided (a bar by its length, a letter
  // beside digits or letters, a join that the exact pipeline finds nearest
  // a digit, which the second stage cannot tell from the classes), or where
  // the second recognizer is sure of a Chinese character that the exact
  // pipeline ranks first but rejects by little, and then by_context is set.
  // With Stage::Exact the answer is the exact pipeline's, and that same
  // look of the second recognizer, where the model has its data, gives the
  // character its answer (Stage::Second).
  Recognition recognition;
  bool by_context = false;  // the line's context, not the ranking, chose the class

  bool unknown() const { return class_index < 0; }
  // The class's character, or U+FFFD for an unknown one.
  std::string_view text() const;
};

struct FieldLine {
  InkBox box;                              // in the image as it was read
  std::vector<FieldCharacter> characters;  // in reading order
  double text_height = 0;                  // in the image's pixels
  double pitch = 0;                        // the mean advance from one character to the next; 0 for one character
  std::vector<FieldWarning> warnings;

  // The characters' texts, U+FFFD for the unknown ones.
  std::string text() const;
};

struct FieldReading {
  std::string format;  // as CharacterBitmap::format
  int image_width = 0;
  int image_height = 0;
  double skew_degrees = 0;             // the skew taken out, counter-clockwise positive
  std::vector<FieldLine> lines;        // top to bottom; none for an image without text
  std::vector<FieldWarning> warnings;  // those of the whole image
};

class FieldResult {
 public:
  FieldResult(FieldReading reading) : value_(std::move(reading)) {}
  FieldResult(ImageError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<FieldReading>(value_); }
  const FieldReading& reading() const { return std::get<FieldReading>(value_); }
  const ImageError& error() const { return std::get<ImageError>(value_); }

 private:
  std::variant<FieldReading, ImageError> value_;
};

// Where a class's characters lie against their line, in text heights
// (the height of the line's Chinese characters): the box's width and
// height, its width over its height, and its middle's height within the
// Chinese characters' rows (0 at their top, 1 at their bottom). A join
// outside a range costs by how far it lies outside.
struct FieldShape {
  float width_low = 0, width_high = 100;
  float height_low = 0, height_high = 100;
  float aspect_low = 0, aspect_high = 100;
  float middle_low = -100, middle_high = 100;
  friend bool operator==(const FieldShape&, const FieldShape&) = default;
};

// The body of a line of characters: the straight line through the middles
// of their boxes (least squares), and the median of their tops and of
// their bottoms measured from it. The reader places each piece against it
// and train-field measures the true boxes against it, so that both mean
// the same row of the line.
struct LineBody {
  double origin = 0;           // the middles' mean x
  double slope = 0;            // the rise along the line per pixel
  double top = 0, bottom = 0;  // at x = origin
  double Shift(const InkBox& box) const { return slope * (box.left + box.width / 2.0 - origin); }
  // The box's middle from the body's top, in body heights.
  double Middle(const InkBox& box) const { return (box.top + box.height / 2.0 - Shift(box) - top) / (bottom - top); }
};

// The body of `boxes` (not empty). The slope is taken only when their
// middles spread over at least `least_spread` pixels (the root mean square
// about the origin), and it is held to within plus or minus `most_slope`.
LineBody FitLineBody(std::span<const InkBox* const> boxes, double least_spread = 0,
                     double most_slope = std::numeric_limits<double>::infinity());

// What the segmenter weighs its choices by, fitted by zuraru train-field on
// lines rendered from the training faces. In the units of the cost of a
// join: a join's rejection share times its width in text heights.
struct FieldCosts {
  float per_character = 0.06f;     // every character: fewer, larger joins when all else is equal
  float shape_weight = 2;          // per text height outside a class's shape
  float bar_share = 0.1f;          // the rejection share at most of a bar that the line shows to be one
  float long_bar = 0.65f;          // a bar at least this long, in text heights, is 一, a shorter one - (built in:
                                   // midway between the built-in shapes' longest hyphen and shortest 一)
  float swallowed_bar = 0.5f;      // a character with a bar at its end where a hyphen sits
  float broken_bar = 0.3f;         // a hyphen with another bar right beside it at its height
  float swallowed_dots = 0.5f;     // a character joined with a colon's dots
  float unknown_piece = 0.15f;     // each further piece of an unknown join that does not fill the body
  float alphanumeric_pair = 0.5f;  // an unknown join of two pieces that each read as a digit or letter
  friend bool operator==(const FieldCosts&, const FieldCosts&) = default;
};

// The reader's built-in shapes, from the true boxes of the faces it was
// first tuned on.
std::array<FieldShape, ClassCount> DefaultFieldShapes();

struct FieldValues {
  // Model::Fingerprint() of the model it was fitted with; only values that
  // say are written, and FieldValuesBeside refuses them beside another model.
  std::optional<ModelFingerprint> made_for;
  std::array<FieldShape, ClassCount> shapes = DefaultFieldShapes();
  FieldCosts costs;
  friend bool operator==(const FieldValues&, const FieldValues&) = default;
};

// A field data file that cannot be read or is not one; the message names
// the file and the reason.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The field data that goes with a model file: the same name with the
// extension ".field".
std::filesystem::path FieldPathOf(const std::filesystem::path& model_file);

// Throws FieldError naming the file and the reason: a file that cannot be
// opened or read, one that is not field data, one that is damaged or cut
// short (the file carries a SHA-256 of itself), values that are not
// finite, and, when writing, values without made_for. Writing what was
// read gives the same bytes.
FieldValues LoadFieldValues(const std::filesystem::path& file);
void SaveFieldValues(const FieldValues& values, const std::filesystem::path& file);
FieldValues DecodeFieldValues(std::span<const std::byte> bytes, std::string_view name = "field data");
std::vector<std::byte> EncodeFieldValues(const FieldValues& values);

// The field data beside `model_file` (FieldPathOf), for `model` loaded from
// it; null when there is none. Throws FieldError when the file is there but
// cannot be used, or was made for another model.
std::shared_ptr<const FieldValues> FieldValuesBeside(const std::filesystem::path& model_file, const Model& model);

struct FieldOptions {
  // With remove_strays off, rules, borders, specks and frames stay ink
  // like any other.
  ReadOptions read;
  // Its rejection level holds for every character; a text height, in the
  // image's pixels, replaces the one measured on each line.
  RecognizeOptions recognize;
  // The fitted shapes and costs (FieldValuesBeside); without them the
  // reader uses FieldValues' defaults and says so (DefaultValues).
  std::shared_ptr<const FieldValues> values;
};

// Reads a field from an image file, the bytes of one, or the caller's
// pixels. Bad images give an ImageError and an image without text an empty
// reading with the NoText warning, never an exception; options that cannot
// be met throw std::invalid_argument (as ReadImage and Recognize do), and a
// view that cannot be read too (as PrepareImage). The same image, options
// and model always give the same reading. Safe to call from several threads
// at once.
FieldResult ReadField(const Model& model, const std::filesystem::path& file, const FieldOptions& options = {});
FieldResult ReadField(const Model& model, std::span<const std::uint8_t> bytes, const FieldOptions& options = {});
FieldResult ReadField(const Model& model, const ImageView& image, const FieldOptions& options = {});

struct FieldBatchOptions {
  FieldOptions field;
  int threads = 0;  // 0: one per processor
  // Called on the calling thread with each input's result, in input order,
  // as soon as that input and all before it are done; results are kept
  // only until they are handed over.
  std::function<void(std::size_t index, FieldResult&& result)> deliver;
  // Asked on the calling thread after each delivery and at least every
  // poll_interval; false stops the run (Ctrl-C in a host, say).
  std::function<bool()> keep_going;
  std::chrono::milliseconds poll_interval{50};
};

// Reads many fields on options.threads threads, each field on one of them:
// each input's result is exactly ReadField's for it, on every thread count.
// An input that cannot be read gets its ImageError, and the others are
// still read; a Bitmap input, a character already cut, gets an
// UnsupportedFormat error. Returns true when every result was delivered,
// false when keep_going stopped the run: the results from the first one
// not delivered on are then dropped. Options that CheckRecognizeOptions
// refuses, a fixed level outside 1..255 and an ImageView that PrepareImage
// refuses throw std::invalid_argument before anything is read; an exception
// from deliver or keep_going stops the run and is rethrown here.
bool ReadFields(const Model& model, std::span<const ImageSource> inputs, const FieldBatchOptions& options);

// The results of every input, in input order.
std::vector<FieldResult> ReadFields(const Model& model, std::span<const ImageSource> inputs,
                                    const FieldOptions& options = {}, int threads = 0);

}  // namespace zuraru
