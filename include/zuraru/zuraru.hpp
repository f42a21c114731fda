// C++ interface of the recognizer, for tools, bindings and hosts that hold
// their own models. The exported C functions run the same pipeline on one
// process-wide model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zuraru/model_layout.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru {

struct PreparedModel;      // a model made ready for recognition, inside the library
struct PreparedRejection;  // its rejection data, likewise
class SecondRecognizer;    // its second recognizer (zuraru/second.hpp)

using Bitmap = std::span<const std::uint8_t, BitmapBytes>;
using Features = std::array<float, FeatureDim>;

// A model file that cannot be opened, read or is incomplete.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The values of a model, to be filled in: by a trainer, or from arrays.
// They live on the heap (about 500 kB); Model(values) makes a model of them.
class ModelValues {
 public:
  // All values zero.
  ModelValues();
  explicit ModelValues(const NonDigitModel& values);
  ~ModelValues();
  ModelValues(const ModelValues& other);
  ModelValues& operator=(const ModelValues& other);
  ModelValues(ModelValues&&) noexcept;
  ModelValues& operator=(ModelValues&&) noexcept;

  NonDigitModel& operator*() { return *values_; }
  const NonDigitModel& operator*() const { return *values_; }
  NonDigitModel* operator->() { return values_.get(); }
  const NonDigitModel* operator->() const { return values_.get(); }

 private:
  std::unique_ptr<NonDigitModel> values_;
};

// One classifier model, loaded from a file or from bytes in the file
// layout, or made from values. A model never changes once made: it is
// prepared for recognition when it is made, and copies share it, so one
// model serves any number of threads at once.
class Model {
 public:
  // The model whose values are all zero (it ranks every bitmap alike).
  Model();
  explicit Model(const NonDigitModel& values);
  explicit Model(const ModelValues& values) : Model(*values) {}

  // Throws ModelError naming the file and the reason. The rejection data
  // beside the file (RejectionPathOf(file)) and the second recognizer's
  // data (SecondPathOf(file)) come with it when they exist; such a file
  // that cannot be read, is damaged or cut short, or was made for another
  // model is a ModelError too, naming both files.
  static Model Load(const std::filesystem::path& file);
  // The model file alone, whatever lies beside it: for the programs that
  // make or replace its rejection or second recognizer's data.
  static Model LoadWithoutRejection(const std::filesystem::path& file);
  // Throws ModelError when fewer than ModelFileBytes are given; bytes after
  // them are ignored. `name` appears in the message.
  static Model FromBytes(std::span<const std::byte> bytes, std::string_view name = "model");

  std::vector<std::byte> ToBytes() const;
  // Writes the model file; throws ModelError when the file cannot be written.
  void Save(const std::filesystem::path& file) const;

  const NonDigitModel& values() const;

  // Throws ModelError, naming `name`, when the values cannot be meant as a
  // model: every value zero, a value that is not finite, a variance that is
  // not positive, or a confidence table entry outside 0 to 1. Loading does
  // not check, since a file in use may be any 495204 bytes; a program that
  // is handed a model file by its user calls this.
  void Check(std::string_view name = "model") const;

  // The SHA-256 of ToBytes(): what rejection data made for this model
  // carries (RejectionValues::made_for).
  ModelFingerprint Fingerprint() const;

  // The same model with `rejection` as its rejection data, or without any.
  // Throws RejectionError when the values cannot be used, or were made for
  // another model.
  Model WithRejection(const RejectionValues& rejection) const;
  Model WithoutRejection() const;
  // Null when the model has no rejection data: its verdicts are Unknown.
  const RejectionValues* rejection() const;

  // The same model with `second` as its second recognizer, or without one.
  // Throws SecondError (zuraru/second.hpp) when `second`'s data was made
  // for another model.
  Model WithSecond(const SecondRecognizer& second) const;
  Model WithoutSecond() const;
  // Null when the model has none: Stage::Second then answers as
  // Stage::Exact does, and the recognition says so.
  const SecondRecognizer* second() const;

 private:
  Model WithCheckedRejection(const RejectionValues& rejection) const;
  Model WithCheckedSecond(const SecondRecognizer& second) const;
  // With the second recognizer's data beside model file `file`, if any.
  Model WithSecondBeside(const std::filesystem::path& file) const;
  friend const PreparedModel& PreparedOf(const Model& model);
  friend const PreparedRejection* PreparedRejectionOf(const Model& model);

  std::shared_ptr<const PreparedModel> prepared_;
  std::shared_ptr<const PreparedRejection> rejection_;
  std::shared_ptr<const SecondRecognizer> second_;
};

// Whether a bitmap is one of the 33 classes at all.
enum class Verdict : std::uint8_t {
  Unknown,   // the model has no rejection data
  Accepted,  // one of the 33: the ranking stands
  Rejected,  // none of them: a digit, another letter or character, a mark, noise
};
std::string_view VerdictName(Verdict verdict);  // "unknown", "accepted", "rejected"

// Which recognizer gives a recognition's answer.
enum class Stage : std::uint8_t {
  // The second recognizer, which sees the ink's aspect and size and its
  // strokes' directions: the default. A model without second recognizer's
  // data answers by the exact pipeline instead, and Recognition::stage says
  // Exact.
  Second,
  // The exact pipeline alone: the classes, bytes and verdict of the
  // 15-byte record and of the rejection data, as the C functions give.
  Exact,
};
std::string_view StageName(Stage stage);  // "second", "exact"
// The stage of a name, or nothing for a name that is not one.
std::optional<Stage> StageOfName(std::string_view name);

// The exact pipeline's own ranking of a bitmap, whatever the stage of the
// answer: the five nearest classes and the values of the 15-byte record.
struct ExactRanking {
  std::array<std::uint16_t, RankedClasses> codes{};         // class codes (GB2312 or ASCII)
  std::array<int, RankedClasses> classes{};                 // class indices 0..32
  std::uint8_t confidence = 0;                              // of the best class, 0..255
  std::array<std::uint8_t, RankedClasses - 1> distances{};  // scaled, classes 2..5
  std::array<float, RankedClasses> class_distances{};       // the five classes' distances, unscaled
  Verdict verdict = Verdict::Unknown;
  float rejection_score = 0;
};

// The answer of one stage for a bitmap: the five most likely classes, best
// first, with the exact pipeline's record and ranking beside it.
//
// With Stage::Exact every field is the exact pipeline's (the same as in
// `exact`), and `probabilities` holds the confidence byte over 255 as the
// best class's probability (the confidence table is the share of right
// answers the trainer measured at the two best distances) and 0 for the
// other four, which the exact pipeline does not estimate.
//
// With Stage::Second the classes are the second recognizer's and
// `probabilities` its calibrated probabilities; `confidence` is the best
// probability times 255, truncated (so 255 only for a probability of 1);
// `distances` are each class's gap to the best in the softmax's units,
// ln(p_best / p_class) times 16, truncated and limited to 255 (smaller is
// nearer, as in the record); `class_distances` the second recognizer's own
// distances of the five. With a text height and a model whose rejection
// data has the bar rule, a bitmap whose two most likely classes are - and
// 一 is told by the same rule as the exact pipeline's, which splits the two
// bars' probability between them. When the second recognizer's data has
// its own rejection rule (SecondRejection) and the model rejection data,
// the verdict and `rejection_score` are that rule's, which weighs the exact
// pipeline's score (still in `exact`) with the network's none probability
// and its best class's probability, Rejected above the same
// RecognizeOptions::rejection_level; otherwise they are the exact
// pipeline's. Either way a bar which the rule shows to be one is Accepted,
// as there. The nearest background class is the exact pipeline's.
struct Recognition {
  std::array<std::uint16_t, RankedClasses> codes{};         // class codes (GB2312 or ASCII)
  std::array<int, RankedClasses> classes{};                 // class indices 0..32
  std::uint8_t confidence = 0;                              // of the best class, 0..255
  std::array<std::uint8_t, RankedClasses - 1> distances{};  // scaled, classes 2..5
  // The exact pipeline's 15-byte result record, whatever the stage.
  std::array<std::uint8_t, RecordBytes> record{};
  std::array<float, RankedClasses> class_distances{};  // the five classes' distances, unscaled
  Verdict verdict = Verdict::Unknown;
  // The rule's score: rejected above RecognizeOptions::rejection_level
  // (except a bar that the text height shows to be one).
  float rejection_score = 0;
  // The nearest class of the background vocabulary: its character (0 for
  // noise or without rejection data) and its distance.
  char32_t nearest_background = 0;
  double background_distance = 0;
  // The stage that gave the answer above.
  Stage stage = Stage::Exact;
  std::array<float, RankedClasses> probabilities{};  // of the five classes
  // With Stage::Second, the second recognizer's chance that the bitmap is
  // none of the 33 (0 from data without a none output, and with
  // Stage::Exact): a share of the same softmax as the probabilities.
  float none_probability = 0;
  ExactRanking exact;
};

// What a host may know about a bitmap beyond its pixels.
struct RecognizeOptions {
  // The height of the line of text the character was cut from (the height
  // of its Chinese characters), in pixels of the 128 x 128 bitmap; unset
  // when unknown. For a character read from an image, RecognizeImage takes
  // it in the image's own pixels instead (see OptionsInBitmapPixels). With
  // it, and a model whose rejection data has the bar rule, a bar whose best
  // two classes are - and 一 is told by its length against the height, and
  // the confidence byte says how sure that is; a bar whose length and shape
  // the height shows to be one of the two is Accepted, whatever its
  // rejection score. At the second stage, when its data has a bar rule of
  // its own (SecondBars), that rule tells the two apart, weighing the
  // network's look at the bar with its length, and the height accepts a
  // bar only when the network does not call it none of the classes (a
  // piece of a ruled line is of a bar's shape too). A given height is a
  // finite number above 0.
  std::optional<float> text_height;
  // The rule's score above which the verdict is Rejected: 0 is the level
  // the rejection data was trained to; a host that would rather lose fewer
  // right answers raises it, one that must let fewer other inputs through
  // lowers it (the rejection report gives both shares at each level). A
  // finite number; the score itself does not depend on it. Both stages'
  // scores are log-odds, and it moves the second stage's level by as much
  // as the exact pipeline's.
  float rejection_level = 0;
  // Which recognizer answers; the record is the exact pipeline's either way.
  Stage stage = Stage::Second;
};

// The options that ask for the exact pipeline alone, the rest as by default.
inline RecognizeOptions ExactPipelineOptions() {
  RecognizeOptions options;
  options.stage = Stage::Exact;
  return options;
}

// Throws std::invalid_argument, saying what is wrong, for options that no
// recognition takes: a text height that is not a finite number above 0,
// a rejection level that is not finite, or a stage that is not one of
// Stage's. Every recognition checks its options so; a program can check
// what its user gives before it starts.
void CheckRecognizeOptions(const RecognizeOptions& options);

// Recognises one bitmap against `model`. Throws std::invalid_argument for
// options that CheckRecognizeOptions refuses.
Recognition Recognize(const Model& model, Bitmap bitmap, const RecognizeOptions& options = {});

// Recognises the bitmaps stored one after the other in `packed_bitmaps`
// (BitmapBytes each) against `model`, on up to `threads` threads (0: one
// per processor). Result i is exactly Recognize(model, bitmap i), whatever
// the thread count. Throws std::invalid_argument when the size is not a
// multiple of BitmapBytes, when `results` (in the second form) does not
// have one element per bitmap, or for options that CheckRecognizeOptions
// refuses.
std::vector<Recognition> RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps,
                                        int threads = 0);
void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    int threads = 0);
// The same with options that hold for every bitmap of the batch.
void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    const RecognizeOptions& options, int threads = 0);
// The same with options of each bitmap's own, options[i] for bitmap i (a
// text height in each bitmap's pixels): throws std::invalid_argument, too,
// when there is not one element of options per bitmap.
void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    std::span<const RecognizeOptions> options, int threads = 0);

// Implementations of the recognition pipeline. Every one gives the same
// bytes for the same bitmap and model; they differ only in speed.
enum class Implementation {
  Automatic,  // the fastest that this processor runs (the default)
  Reference,  // the straightforward pipeline, one stage after the other
  Portable,   // the fast pipeline in plain C++
  Avx2,       // the fast pipeline with AVX2 and FMA (x86-64)
  Avx512,     // the fast pipeline with AVX-512 F, DQ, BW, VL and VNNI (x86-64)
};

// Recognition cannot start: ZURARU_IMPLEMENTATION names an implementation
// that is unknown or not available here (until SelectImplementation
// chooses one).
class ImplementationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every implementation of the library, whether this processor runs it or
// not (never Automatic): Reference first, then the fast ones from the
// narrowest instruction set to the widest. Tests, benchmarks and fuzzers
// go through this list, so a new implementation is covered by all of them.
std::span<const Implementation> Implementations();
// The fast ones alone: every implementation but Reference, narrowest first.
std::span<const Implementation> FastImplementations();

// Whether this build, on this processor, can run `implementation`.
bool ImplementationAvailable(Implementation implementation);
// Makes the recognitions that start afterwards in this process, through
// this interface and through the C functions alike, use `implementation`.
// Returns false, changing nothing, when it is not available. The initial
// choice comes from the environment: ZURARU_FORCE_REFERENCE=1 selects
// Reference; otherwise ZURARU_IMPLEMENTATION may name one ("reference",
// "portable", "avx2", "avx512" or "automatic"); any other value makes recognitions
// throw ImplementationError.
bool SelectImplementation(Implementation implementation);
// The implementation that recognitions use now; never Automatic. Throws
// ImplementationError when the environment's choice cannot be had.
Implementation ActiveImplementation();
// The name that ZURARU_IMPLEMENTATION uses for `implementation`.
std::string_view ImplementationName(Implementation implementation);

// The unit-length feature vector of a bitmap (all zero for an image that
// ends up without ink), as the classifier sees it.
Features ExtractFeatures(Bitmap bitmap);

// The last stage alone, for trainers and for hosts that keep features:
// the distance of `features` to each class of `model`, smaller is nearer,
// and the ranking that the pipeline makes of them. Recognize(model,
// bitmap) ranks as RecognizeFeatures(model, ExtractFeatures(bitmap)) does:
// the same classes, distances and record. What Recognize adds reads the
// bitmap itself, which the features no longer hold (the rule reads the box
// and the count of its ink): the verdict, the rejection score and the
// nearest background class, and, with a text height, the bar rule, which
// may put the other of - and 一 first and gives the confidence byte. So
// RecognizeFeatures and RecognizeDistances leave the verdict Unknown, the
// score 0 and no background class, whatever rejection data `model` has.
std::array<float, ClassCount> ClassDistances(const Model& model, const Features& features);
Recognition RecognizeFeatures(const Model& model, const Features& features);
// The recognition from the 33 distances that ClassDistances gives.
Recognition RecognizeDistances(const Model& model, const std::array<float, ClassCount>& distances);
// The entry of the model's confidence table (0..ConfidenceEntries-1) that
// the two best distances select, and the confidence byte of an entry; a
// trainer fills the table by them.
int ConfidenceTableIndex(float best, float second);
std::uint8_t ConfidenceTableByte(float entry);

// The inputs of the rejection rule (see RejectionInput) for a recognition
// of `bitmap` by a model with rejection data, from its exact ranking
// whatever its stage; a trainer fits the rule on them.
std::array<double, RejectionInputs> RejectionInputsOf(const Recognition& recognition, Bitmap bitmap);

// Version of the library, as in its soname and package.
std::string_view Version();

// The record that comes with a model file: the "Provenance:" line of the
// README.md beside it (how and with which version it was trained, its
// SHA-256), or empty when there is none.
std::string ModelProvenance(const std::filesystem::path& model_file);

// The shipped default model file: $ZURARU_MODEL when set, else
// share/zuraru/nondigit.lib in the nearest tree above the library (or the
// program it is linked into) or the running program: the installed model,
// or the copy in build/<preset>/share/zuraru that the build makes.
std::filesystem::path DefaultModelPath();

// Class of a code, or -1 when the code is not in the table.
int ClassOfCode(std::uint16_t code);
// UTF-8 text of a class code; "?" when the code is not in the table.
std::string_view ClassText(std::uint16_t code);
// Class of UTF-8 text such as "帐" or "R", or -1.
int ClassOfText(std::string_view text);

}  // namespace zuraru
