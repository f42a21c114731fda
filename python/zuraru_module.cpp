// The Python module `zuraru`: models, recognition of one image or a stack
// of them, packing and features, over the library's C++ interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bitmap_input.hpp"
#include "image_input.hpp"
#include "zuraru/field.hpp"
#include "zuraru/image.hpp"
#include "zuraru/second.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

namespace zuraru::python {
namespace {

// Types made at import and kept for the life of the process: the module
// can never be unloaded from a running interpreter.
py::handle ModelErrorType;
// A py::handle does not count references. DefineTypes puts a released reference in each of these,
// so the type stays alive and no static destructor touches Python after the interpreter has shut
// down. Until DefineTypes has run they are null and must not be called.
py::handle RecognitionType;
py::handle ExactRankingType;
// These three are called from FieldReadingOf, innermost first: characters go into a line and lines
// into a reading. Each is a namedtuple class made by the `named` helper in DefineTypes and called
// with positional arguments.
py::handle FieldCharacterType;
py::handle FieldLineType;
py::handle FieldReadingType;

// A model with the name of where it came from, for messages and repr().
struct PyModel {
  Model model;
  // The file's path, "bytes" or "arrays"; a model restored from a pickle takes over the text of
  // the model it was made from. It also serves as the `filename` of the ModelError raised for
  // unusable field data.
  std::string source;
  // The field data beside the model file, or why it cannot be used: that
  // fails read_field, not the model's other uses.
  std::shared_ptr<const FieldValues> field;
  // Empty when there is nothing to report. A null `field` alone is no error: models from bytes or
  // arrays have neither data nor a problem. FieldOptionsOf therefore tests this text and not the
  // pointer.
  std::string field_problem;
};

// The exception is made as an object first, because `filename` has to be set on the instance
// before it is raised. PyErr_SetObject makes it the pending Python error, and error_already_set
// takes over whatever is pending, so the two must stay in this order. The interpreter lock must be
// held.
[[noreturn]] void RaiseModelError(const std::string& message, py::object filename) {
  py::object error = ModelErrorType(message);
  error.attr("filename") = std::move(filename);
  PyErr_SetObject(ModelErrorType.ptr(), error.ptr());
  throw py::error_already_set();
}

// Loads in two steps with different outcomes: a ModelError ends the call as a Python exception,
// while a FieldError is stored as text and the model is still returned. `hint` is added to the end
// of the ModelError's message; Model.default() uses it to name the environment variable.
PyModel LoadModel(const std::filesystem::path& file, const std::string& hint = "") {
  PyModel loaded;
  try {
    loaded = {Model::Load(file), file.string(), nullptr, {}};
  } catch (const ModelError& e) {
    RaiseModelError(e.what() + hint, py::cast(file.string()));
  }
  try {
    // Runs after the first try block because it needs the finished model as well as the path.
    // RaiseModelError does not return, so `loaded.model` is a loaded model whenever this line is
    // reached.
    loaded.field = FieldValuesBeside(file, loaded.model);
  } catch (const FieldError& e) {
    loaded.field_problem = e.what();
  }
  return loaded;
}

// The options of a field reading with the model's field data.
FieldOptions FieldOptionsOf(const PyModel& self, const ReadOptions& read, const RecognizeOptions& options) {
  // The field problem that LoadModel stored is raised here, at the first call that needs the field
  // data. A model with such a problem can still recognise single characters, since RecognizeImage
  // and RecognizeMany do not come through this function.
  if (!self.field_problem.empty()) RaiseModelError(self.field_problem, py::cast(self.source));
  return {read, options, self.field};
}

// The length comes from the array's type, so the tuple always has N entries. Each value goes
// through py::int_, so a one-byte element becomes a Python number and not a character.
template <std::size_t N, typename T>
py::tuple TupleOf(const std::array<T, N>& values) {
  py::tuple tuple(N);
  for (std::size_t i = 0; i < N; ++i) tuple[i] = py::int_(values[i]);
  return tuple;
}

py::tuple WarningsOf(const std::vector<ImageWarning>& warnings) {
  py::tuple out(warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i)
    out[i] = py::make_tuple(std::string(warnings[i].id()), warnings[i].detail);
  return out;
}

// Turns class codes into text, one entry per ranked class and in the same order. The text is
// passed with its length because a string_view need not end in a null byte; py::str decodes it as
// UTF-8.
py::tuple TextsOf(const std::array<std::uint16_t, RankedClasses>& codes) {
  py::tuple classes(codes.size());
  for (std::size_t s = 0; s < codes.size(); ++s) {
    const std::string_view text = ClassText(codes[s]);
    classes[s] = py::str(text.data(), text.size());
  }
  return classes;
}

// Python floats are doubles, and each 32-bit value is widened exactly, without rounding to a short
// decimal: a stored 0.1f shows as 0.10000000149011612. Tests in Python should compare with that in
// mind.
py::tuple FloatsOf(const std::array<float, RankedClasses>& values) {
  py::tuple floats(values.size());
  for (std::size_t s = 0; s < values.size(); ++s) floats[s] = py::float_(values[s]);
  return floats;
}

py::str VerdictText(Verdict verdict) {
  const std::string_view name = VerdictName(verdict);
  return py::str(name.data(), name.size());
}

// The arguments are positional and must follow the ExactRanking field names in DefineTypes. Mind
// the names: the C++ `codes` give both the Python `classes` (as text) and `codes`, while the C++
// `classes` become the Python `indices`.
py::object ExactOf(const ExactRanking& e) {
  return ExactRankingType(TextsOf(e.codes), TupleOf(e.codes), TupleOf(e.classes), py::int_(e.confidence),
                          TupleOf(e.distances), FloatsOf(e.class_distances), VerdictText(e.verdict),
                          py::float_(e.rejection_score));
}

// Fills the fifteen fields of the Recognition namedtuple by position, so a change of order here
// must be made in DefineTypes as well, and the other way round. It creates Python objects and must
// run with the interpreter lock held. Callers that have no image warnings, such as a stack of
// bitmaps, get an empty tuple.
py::object ToPython(const Recognition& r, const std::vector<ImageWarning>& warnings = {}) {
  py::object nearest = py::none();
  // `nearest_background` becomes None in two cases: the verdict is Unknown, or the character is 0.
  // Without the second test a 0 would come out as the one-character string U+0000, since that is a
  // valid code point.
  if (r.verdict != Verdict::Unknown && r.nearest_background != 0) {
    const auto cp = static_cast<std::uint32_t>(r.nearest_background);
    // PyUnicode_FromOrdinal returns a new reference, so it is stolen; borrowing it would add a
    // second count and leak a string per result.
    nearest = py::reinterpret_steal<py::object>(PyUnicode_FromOrdinal(static_cast<int>(cp)));
  }
  const std::string_view stage = StageName(r.stage);
  return RecognitionType(
      TextsOf(r.codes), TupleOf(r.codes), TupleOf(r.classes), py::int_(r.confidence), TupleOf(r.distances),
      py::bytes(reinterpret_cast<const char*>(r.record.data()), r.record.size()), FloatsOf(r.class_distances),
      VerdictText(r.verdict), py::float_(r.rejection_score), nearest, WarningsOf(warnings),
      py::str(stage.data(), stage.size()), FloatsOf(r.probabilities), ExactOf(r.exact), py::float_(r.none_probability));
}

// Checked as every recognition checks them, before any image is read; the
// library's message becomes the ValueError's.
RecognizeOptions OptionsOf(std::optional<float> text_height, float rejection_level,
                           const std::string& stage = "second") {
  // An unknown name gives an empty optional and is refused below with the name quoted by Python's
  // own repr, so blanks or odd characters in it stay visible in the message.
  const std::optional<Stage> named = StageOfName(stage);
  if (!named)
    throw py::value_error("stage must be 'second' or 'exact', not " + py::repr(py::str(stage)).cast<std::string>());
  const RecognizeOptions options{text_height, rejection_level, *named};
  try {
    // Refuses values the library does not take, for example a text_height that is not above 0. The
    // callers evaluate OptionsOf as an argument, so its ValueError comes before the body of the
    // recognising function begins.
    CheckRecognizeOptions(options);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
  return options;
}

// Works in three steps: the image is taken with the interpreter lock, recognised without it, and
// converted to Python with it again. Errors of the image itself are raised by the first step.
py::object RecognizeImage(const PyModel& self, const py::object& image, const ImageKeywords& keywords,
                          const RecognizeOptions& options) {
  // `taken` owns the packed pixels by value, while the Bitmap made below refers to them, so it
  // must outlive the block without the lock. Other Python threads may change the caller's array
  // meanwhile without affecting this recognition.
  const PythonImage taken = TakeImage(image, keywords);
  Recognition result;
  {
    // Lets other Python threads run during the computation. Nothing inside this block may touch a
    // Python object; the block ends before ToPython, which needs the lock back.
    py::gil_scoped_release release;
    // The text height of an image is given in the image's pixels, but the recognizer sees the 128
    // x 128 bitmap, so the height is converted with the scale at which the image was prepared.
    // PythonImage starts with a scale of 1, which suits a bitmap, whose height is given in bitmap
    // pixels already.
    result = Recognize(self.model, Bitmap(taken.bits), OptionsInBitmapPixels(options, taken.scale));
  }
  return ToPython(result, taken.warnings);
}

// Whether a batch raises the ImageError of its first image that cannot be
// used, or gives it in that image's place.
bool RaisesErrors(const std::string& errors) {
  if (errors == "raise") return true;
  if (errors == "return") return false;
  throw py::value_error("errors must be 'return' or 'raise', got '" + errors + "'");
}

// Ctrl-C ends a long batch: the signal's Python handler runs while the
// workers wait, and its exception is raised once they have stopped. The
// batch asks after every chunk; taking the interpreter lock that often would
// keep other Python threads waiting, so signals are looked at once a poll
// interval.
class SignalWatch {
 public:
  explicit SignalWatch(std::chrono::milliseconds interval) : interval_(interval) {}

  // Called without the interpreter lock.
  bool KeepGoing() {
    // The steady clock is used because a change of the system time must not stretch or skip the
    // interval. With an interval of 100 ms, calls 30 and 60 ms after the last look return true
    // without the lock; a call after 110 ms looks, and the next look comes at 210 ms or later.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < interval_) return true;
    // Set before the lock is taken, so time spent waiting for the lock counts towards the next
    // interval.
    last_look_ = now;
    py::gil_scoped_acquire acquire;
    // PyErr_CheckSignals runs the waiting signal handlers and returns nonzero when one raised. It
    // does so on Python's main thread; on another thread it does nothing and returns 0. The
    // exception stays pending in the calling thread's Python state, so KeepGoing and
    // RaiseIfInterrupted must be called on the same thread.
    interrupted_ = PyErr_CheckSignals() != 0;
    return !interrupted_;
  }

  // Needs the interpreter lock. error_already_set picks up the exception that the handler left
  // pending, so a KeyboardInterrupt reaches the caller as itself and not as a new error.
  void RaiseIfInterrupted() const {
    if (interrupted_) throw py::error_already_set();
  }

 private:
  std::chrono::milliseconds interval_;
  // Counts from construction, so the first look at signals comes one full interval into the run. A
  // SignalWatch is therefore made just before the run it guards.
  std::chrono::steady_clock::time_point last_look_ = std::chrono::steady_clock::now();
  // A plain bool without a lock: KeepGoing and RaiseIfInterrupted must not run at the same time.
  // RunReleased keeps to this by asking after `run` has returned.
  bool interrupted_ = false;
};

// Runs a batch call without the interpreter lock; the library's refusal of
// its options becomes a ValueError.
template <typename Run>
void RunReleased(const SignalWatch& watch, const Run& run) {
  {
    // The try block lies inside the released scope. That works because py::value_error is an
    // ordinary C++ exception, made without touching Python; pybind11 turns it into a Python one
    // after unwinding has taken the lock back.
    py::gil_scoped_release release;
    try {
      run();
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  }
  // Must stand outside the block above, where the lock is held again. When `run` throws, this line
  // is skipped and that exception goes to the caller.
  watch.RaiseIfInterrupted();
}

// The results of `sources` in order, without the interpreter lock, stopped
// by a signal. With `stop_at_error` the run stops at the first input that
// cannot be used; the results after it are then left empty.
std::vector<ImageRecognition> RecognizeSources(const PyModel& self, std::span<const ImageSource> sources, int threads,
                                               const ReadOptions& read, const RecognizeOptions& options,
                                               bool stop_at_error) {
  // One slot per source from the start, so `deliver` can store each result by its index and the
  // vector does not move while the run is going on.
  std::vector<ImageRecognition> results(sources.size());
  // Set by `deliver` and read by `keep_going`, with no lock or atomic, so these two callbacks must
  // not overlap. Once true it stays true, whatever later results bring.
  bool failed = false;
  ImageBatchOptions batch;
  batch.read = read;
  batch.recognize = options;
  batch.threads = threads;
  batch.deliver = [&](std::size_t index, ImageRecognition&& result) {
    failed = failed || result.error.has_value();
    results[index] = std::move(result);
  };
  // Uses the batch's own poll interval, so signals are looked at no more often than the library's
  // default pace. The callbacks hold references to `watch`, `results` and `failed`, so all three
  // must live until the run has returned.
  SignalWatch watch(batch.poll_interval);
  // With `stop_at_error` a failed input ends the run without looking at signals first; without it,
  // failures leave the run going and a signal alone can end it here.
  batch.keep_going = [&] { return !(stop_at_error && failed) && watch.KeepGoing(); };
  RunReleased(watch, [&] { RecognizeImages(self.model, sources, batch); });
  return results;
}

// The images that can be used are recognised; each of the others has its
// ImageError in its place, or raises it.
py::list RecognizeItems(const PyModel& self, const py::object& images, int threads, const ImageKeywords& keywords,
                        const RecognizeOptions& options, bool raise_errors) {
  // `batch.held` owns the arrays, bitmaps and path objects that `batch.sources` refer to. It must
  // stay alive until recognition has ended, and it is also needed afterwards to name the failing
  // item.
  const TakenBatch batch = TakeBatch(images, keywords);
  // An argument that is no image is refused before anything is read, unless
  // an image before it raises first.
  if (batch.failure && !raise_errors) std::rethrow_exception(batch.failure);
  // The keywords are turned into options when there is at least one source. With none, for
  // instance when the very first item is no image and errors are raised, the caller gets that
  // item's error instead of one about the keywords; an empty list gives an empty list.
  const ReadOptions read = batch.sources.empty() ? ReadOptions{} : keywords.Options();
  const auto results = RecognizeSources(self, batch.sources, threads, read, options, raise_errors);
  py::list out(results.size());
  // In raise mode the run may have stopped at an error, leaving later results without a
  // recognition. The loop raises at that error and so does not reach them. This relies on the
  // results before the error having been delivered.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].error) {
      if (raise_errors) RaiseBatchError(batch.held[i], i, *results[i].error);
      out[i] = BatchError(batch.held[i], i, *results[i].error);
      continue;
    }
    out[i] = ToPython(*results[i].recognition, results[i].warnings);
  }
  // Reached with a failure in raise mode alone, when each image before the bad argument could be
  // used. For [good, unreadable, not an image] the ImageError of item 1 is raised above; for
  // [good, not an image] item 0 is recognised first and then the failure of item 1 is raised here.
  if (batch.failure) std::rethrow_exception(batch.failure);
  return out;
}

// Sends lists, tuples and stacks of gray images to RecognizeItems, and handles stacks of bitmaps
// itself. The thread count is checked first, so a negative one is refused for both kinds and
// before any image is looked at.
py::list RecognizeMany(const PyModel& self, const py::object& images, int threads, const ImageKeywords& keywords,
                       const RecognizeOptions& options, bool raise_errors) {
  if (threads < 0)
    throw py::value_error("threads must be 0 (one per processor) or more, got " + std::to_string(threads));
  if (IsImageSequence(images)) return RecognizeItems(self, images, threads, keywords, options, raise_errors);
  // Image keywords would have no effect on bitmaps, so values other than the defaults are refused
  // rather than ignored. text_height and rejection_level are not part of this check, because they
  // apply to bitmaps too.
  if (!keywords.Defaults())
    throw py::value_error(
        "threshold, binarize, polarity and keep_strays are for images; a stack of bitmaps is taken "
        "as it is");
  // A stack is packed and recognised a slice at a time, without the
  // interpreter lock: a stack of millions never needs its packed copy all at
  // once, and a signal stops it within a slice.
  constexpr std::size_t kSlice = 4096;
  // Made while the interpreter lock is held, since it starts from a Python object; its items are
  // then read with At() without the lock.
  const ImageStack stack = ImageStack::FromImages(images);
  // The list starts with empty slots, and each one must be filled before the list is returned. The
  // slices write to `first + i`, which covers all positions once.
  py::list out(stack.size());
  std::vector<PackedBitmap> bitmaps;
  std::vector<ImageSource> sources;
  // The last slice takes what is left: 10000 bitmaps are done as 4096, 4096 and 1808. An empty
  // stack skips the loop and gives an empty list.
  for (std::size_t first = 0; first < stack.size(); first += kSlice) {
    const std::size_t count = std::min(kSlice, stack.size() - first);
    {
      py::gil_scoped_release release;
      bitmaps.clear();
      for (std::size_t i = 0; i < count; ++i) bitmaps.push_back(stack.At(first + i));
    }
    // The sources refer to the elements of `bitmaps`, so they are made after that vector is
    // complete; a later push_back could move its elements and leave them dangling. Both vectors
    // live outside the loop so that each slice reuses their memory.
    sources.clear();
    for (const PackedBitmap& bitmap : bitmaps) sources.emplace_back(Bitmap(bitmap));
    // Default read options are passed because bitmaps are not read or prepared. Results are
    // converted slice by slice, so the C++ results of one slice are freed before the next begins.
    const auto results = RecognizeSources(self, sources, threads, {}, options, false);
    for (std::size_t i = 0; i < count; ++i) out[first + i] = ToPython(*results[i].recognition);
  }
  return out;
}

py::tuple BoxOf(const InkBox& box) { return py::make_tuple(box.left, box.top, box.width, box.height); }

py::tuple FieldWarningsOf(const std::vector<FieldWarning>& warnings) {
  py::tuple out(warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i)
    out[i] = py::make_tuple(std::string(warnings[i].id()), warnings[i].detail);
  return out;
}

// Builds the reading from the inside out, collecting in lists, since they can grow, and handing
// over tuples, which cannot be changed by the caller. The arguments of the three types are
// positional and follow the field names in DefineTypes. Needs the interpreter lock.
py::object FieldReadingOf(const FieldReading& reading) {
  py::list lines;
  for (const FieldLine& line : reading.lines) {
    py::list characters;
    // Each character's Recognition is converted without warnings, so its `warnings` is empty; what
    // the reader has to say is kept on the line and on the whole reading.
    for (const FieldCharacter& c : line.characters)
      characters.append(
          FieldCharacterType(std::string(c.text()), c.unknown(), BoxOf(c.box), ToPython(c.recognition), c.by_context));
    lines.append(FieldLineType(line.text(), py::tuple(characters), BoxOf(line.box), line.text_height, line.pitch,
                               FieldWarningsOf(line.warnings)));
  }
  return FieldReadingType(py::tuple(lines), FieldWarningsOf(reading.warnings), reading.skew_degrees, reading.format);
}

// A field image read without the interpreter lock, as `zuraru read` reads
// the same file.
py::object ReadFieldImage(const PyModel& self, const py::object& image, const ImageKeywords& keywords,
                          const RecognizeOptions& options) {
  // Holds the Python array that an ImageView looks at, so it must outlive the read. It is made
  // before the lock is released and destroyed after the lock is back, as its Python members
  // require.
  const HeldSource held = SourceOf(image, keywords);
  // A bool array, or a uint8 array of just 0 and 1, is a bitmap and ends here. The check also
  // leaves a path or an ImageView as the two remaining kinds, which the std::get below relies on.
  if (std::holds_alternative<Bitmap>(held.source))
    throw py::type_error(
        "read_field reads an image of a printed field (a path, a Pillow image or an image array); a 128 x 128 "
        "bitmap is one character, for recognize()");
  // Bad keywords and unusable field data are both reported at this point, before the image is
  // read.
  const FieldOptions field = FieldOptionsOf(self, keywords.Options(), options);
  // The lambda keeps the released scope to the read alone: the lock is taken back when it returns,
  // before RaiseImageError or FieldReadingOf create Python objects. It also allows `result` to be
  // const although one of two calls makes it.
  const FieldResult result = [&] {
    py::gil_scoped_release release;
    if (const auto* file = std::get_if<std::filesystem::path>(&held.source)) return ReadField(self.model, *file, field);
    return ReadField(self.model, std::get<ImageView>(held.source), field);
  }();
  if (!result.ok()) RaiseImageError(held, result.error());
  return FieldReadingOf(result.reading());
}

// Many field images read on the library's parallel runner without the
// interpreter lock, as ReadFieldImage reads each; each image that cannot be
// used has its ImageError in its place, or raises it.
py::list ReadFieldImages(const PyModel& self, const py::object& images, int threads, const ImageKeywords& keywords,
                         const RecognizeOptions& options, bool raise_errors) {
  if (threads < 0)
    throw py::value_error("threads must be 0 (one per processor) or more, got " + std::to_string(threads));
  // Stricter than recognize_batch, which also takes arrays as stacks: here an array or a generator
  // is refused, even one that would yield images.
  if (!py::isinstance<py::list>(images) && !py::isinstance<py::tuple>(images))
    throw py::type_error("read_fields takes a list or tuple of images (paths, Pillow images or image arrays)");
  const TakenBatch taken = TakeBatch(images, keywords);
  // An argument that is no image is refused before anything is read, unless
  // an image before it raises first.
  if (taken.failure && !raise_errors) std::rethrow_exception(taken.failure);
  // All sources are checked for bitmaps before the first one is read. Such a TypeError therefore
  // comes first even in raise mode: for [unreadable file, bitmap] it names images[1], and the file
  // is not opened by the run below.
  for (std::size_t i = 0; i < taken.sources.size(); ++i)
    if (std::holds_alternative<Bitmap>(taken.sources[i]))
      throw py::type_error("images[" + std::to_string(i) +
                           "]: read_fields reads images of printed fields; a 128 x 128 bitmap is one character, "
                           "for recognize_batch()");
  // An empty optional marks a field that was not delivered because the run had stopped, which is
  // different from a result that holds an error.
  std::vector<std::optional<FieldResult>> results(taken.sources.size());
  bool failed = false;
  FieldBatchOptions batch;
  // Evaluated for an empty list too, so a model whose field data cannot be used raises its
  // ModelError even when there is nothing to read. The image keywords, in contrast, are turned
  // into options when there is at least one source.
  batch.field = FieldOptionsOf(self, taken.sources.empty() ? ReadOptions{} : keywords.Options(), options);
  batch.threads = threads;
  // Stores each result by its index and notes failures for `keep_going`, in the same way as
  // RecognizeSources. `failed` is a plain bool, so the two callbacks must not overlap.
  batch.deliver = [&](std::size_t index, FieldResult&& result) {
    failed = failed || !result.ok();
    results[index].emplace(std::move(result));
  };
  SignalWatch watch(batch.poll_interval);
  batch.keep_going = [&] { return !(raise_errors && failed) && watch.KeepGoing(); };
  // After this line no signal is pending from the run: RunReleased raises the handler's exception
  // itself, so the loop below sees either a full run or one that stopped at an error.
  RunReleased(watch, [&] { ReadFields(self.model, taken.sources, batch); });
  py::list out(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) break;  // after the error that stopped the run
    if (!results[i]->ok()) {
      if (raise_errors) RaiseBatchError(taken.held[i], i, results[i]->error());
      out[i] = BatchError(taken.held[i], i, results[i]->error());
      continue;
    }
    out[i] = FieldReadingOf(results[i]->reading());
  }
  if (taken.failure) std::rethrow_exception(taken.failure);
  return out;
}

// The bytes of a contiguous buffer, held for the life of this object.
class ContiguousBytes {
 public:
  // PyBUF_SIMPLE asks for one contiguous block, so an array with gaps between its elements is
  // refused. The error Python sets is cleared before the TypeError is prepared, because the calls
  // that look up the type's name must not run with an error pending. When the constructor throws,
  // the destructor does not run, so no view is released that was not obtained.
  explicit ContiguousBytes(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error("expected a bytes-like object of contiguous bytes, got " +
                           py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
  }
  // Gives the buffer back to its owner. Until then an object such as a bytearray cannot be
  // resized, which keeps the pointer valid. Must run with the interpreter lock held.
  ~ContiguousBytes() { PyBuffer_Release(&view_); }
  // Two copies would both release the same view, so copying is ruled out.
  ContiguousBytes(const ContiguousBytes&) = delete;
  ContiguousBytes& operator=(const ContiguousBytes&) = delete;

  // The span refers to memory of the Python object and must not be used after this ContiguousBytes
  // is gone.
  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// Serves both Model.from_bytes and the unpickling of models. The result has no field data and no
// field problem, and errors carry None as their filename since no file is involved; ModelOfState
// adds the other parts and the original source afterwards.
PyModel ModelFromBytes(const py::object& data) {
  const ContiguousBytes bytes(data);
  try {
    return {Model::FromBytes(bytes.bytes(), "bytes"), "bytes", nullptr, {}};
  } catch (const ModelError& e) {
    RaiseModelError(e.what(), py::none());
  }
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Demands the exact shape, without broadcasting or reshaping, and returns a pointer that is valid
// as long as `array` is. FloatArray has by then converted the values to contiguous 32-bit floats
// in row order, which makes the block copies in ModelFromArrays correct. The number of dimensions
// is compared first, so std::equal does not read past the array's shape.
const float* CheckedValues(const FloatArray& array, const char* name, std::vector<py::ssize_t> shape) {
  const bool fits =
      array.ndim() == static_cast<py::ssize_t>(shape.size()) && std::equal(shape.begin(), shape.end(), array.shape());
  if (!fits) {
    // Written as Python writes a tuple, to match the actual shape printed after it: {33, 120}
    // gives "(33, 120)", and the single dimension {50} gives "(50,)" with its trailing comma.
    std::string expected = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) expected += (i ? ", " : "") + std::to_string(shape[i]);
    expected += shape.size() == 1 ? ",)" : ")";
    throw py::value_error(std::string(name) + " must have shape " + expected + ", got " +
                          py::str(array.attr("shape")).cast<std::string>());
  }
  return array.data();
}

// All four arrays are checked before the first value is copied. The copies use the size of the
// destination, so they depend on the shapes listed here being those of the model's own tables.
PyModel ModelFromArrays(const FloatArray& means, const FloatArray& axes, const FloatArray& axis_variances,
                        float residual_variance, const FloatArray& confidence_table) {
  ModelValues values;
  NonDigitModel& m = *values;
  const float* mean = CheckedValues(means, "means", {ClassCount, FeatureDim});
  const float* axis = CheckedValues(axes, "axes", {ClassCount, AxisCount, FeatureDim});
  // These values come packed, AxisCount to a class: with 30 axes the values of class 2 start at
  // index 60. The model's rows are wider, so one memcpy of the whole table would misplace each
  // class after the first.
  const float* variance = CheckedValues(axis_variances, "axis_variances", {ClassCount, AxisCount});
  const float* confidence = CheckedValues(confidence_table, "confidence_table", {ConfidenceEntries});
  std::memcpy(m.ClassMeans, mean, sizeof m.ClassMeans);
  std::memcpy(m.ClassAxes, axis, sizeof m.ClassAxes);
  // The model keeps FeatureDim slots per class for the axis variances.
  for (int c = 0; c < ClassCount; ++c) std::copy_n(variance + c * AxisCount, AxisCount, m.AxisVariances[c]);
  m.ResidualVariance = residual_variance;
  std::memcpy(m.ConfidenceTable, confidence, sizeof m.ConfidenceTable);
  return PyModel{Model(values), "arrays", nullptr, {}};
}

py::bytes ModelBytes(const PyModel& self) {
  const auto bytes = self.model.ToBytes();
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// None stands for data the model does not have. ModelOfState tests for None, so absent data is not
// confused with an empty bytes object.
py::object BytesOrNone(const std::optional<std::vector<std::byte>>& bytes) {
  if (!bytes) return py::none();
  return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A pickled model keeps the data that came beside its file, so that a
// copy in another process gives the same answers, verdicts and fields.
py::tuple ModelState(const PyModel& self) {
  std::optional<std::vector<std::byte>> rejection, second, field;
  if (self.model.rejection() != nullptr) rejection = EncodeRejection(*self.model.rejection());
  if (self.model.second() != nullptr) second = EncodeSecond(self.model.second()->values());
  if (self.field) field = EncodeFieldValues(*self.field);
  // The positions are a stored format: model bytes, source, rejection, second, field, field
  // problem. ModelOfState reads them by index and tells the layouts apart by length, so an added
  // element needs a new length there. The field problem travels along, so that a copy refuses
  // read_field with the same message.
  return py::make_tuple(ModelBytes(self), self.source, BytesOrNone(rejection), BytesOrNone(second), BytesOrNone(field),
                        self.field_problem);
}

// The span points into the bytes object and does not keep it alive. In ModelOfState the object
// passed in lives until the end of the statement, so decoding must be finished within that
// statement.
std::span<const std::byte> SpanOf(const py::bytes& bytes) {
  const std::string_view view = bytes;
  return {reinterpret_cast<const std::byte*>(view.data()), view.size()};
}

// Also the (bytes, source) state that models were pickled as before.
PyModel ModelOfState(const py::tuple& state) {
  // A state of two elements holds the model and its source alone; it is returned before the
  // optional parts are looked at. Another length is refused, so the indices up to 5 used below
  // exist.
  if (state.size() != 2 && state.size() != 6) throw py::value_error("invalid state of a zuraru.Model");
  PyModel model = ModelFromBytes(state[0]);
  // ModelFromBytes has set the source to "bytes"; the copy shows where the original came from
  // instead.
  model.source = state[1].cast<std::string>();
  if (state.size() == 2) return model;
  // The optional parts are decoded one by one and added to the model; None leaves a part out.
  // Decoding errors that are runtime errors are raised as a ModelError that says the state is
  // invalid, without a filename.
  try {
    if (!state[2].is_none())
      model.model = model.model.WithRejection(DecodeRejection(SpanOf(state[2].cast<py::bytes>()), "rejection data"));
    if (!state[3].is_none())
      model.model = model.model.WithSecond(SecondRecognizer(DecodeSecond(SpanOf(state[3].cast<py::bytes>()))));
    if (!state[4].is_none())
      model.field = std::make_shared<const FieldValues>(
          DecodeFieldValues(SpanOf(state[4].cast<py::bytes>()), "field reader data"));
  } catch (const std::runtime_error& e) {
    RaiseModelError(std::string("invalid state of a zuraru.Model: ") + e.what(), py::none());
  }
  model.field_problem = state[5].cast<std::string>();
  return model;
}

void SaveModel(const PyModel& self, const std::filesystem::path& file) {
  try {
    self.model.Save(file);
  } catch (const ModelError& e) {
    RaiseModelError(e.what(), py::cast(file.string()));
  }
}

// A single image is handled as a stack whose first item is taken. The result has 16 bytes for each
// of the 128 rows, 2048 in all.
py::bytes Pack(const py::object& image) {
  const ImageStack stack = ImageStack::FromPixels(image);
  const PackedBitmap bitmap = stack.At(0);
  return py::bytes(reinterpret_cast<const char*>(bitmap.data()), BitmapBytes);
}

py::array_t<bool> Unpack(const py::object& bitmap) {
  const ImageStack stack = ImageStack::FromPacked(bitmap);
  const PackedBitmap packed = stack.At(0);
  // The new array's memory is not initialised, so UnpackBitmap has to write all 128 x 128 = 16384
  // values. They are stored row by row without gaps, which allows passing one plain pointer.
  py::array_t<bool> pixels({BitmapSide, BitmapSide});
  UnpackBitmap(packed, pixels.mutable_data());
  return pixels;
}

py::array_t<float> ImageFeatures(const py::object& image) {
  // Taken with the default keywords, so the features are those of the bitmap that recognize() uses
  // when it is called without image keywords.
  const PythonImage taken = TakeImage(image, {});
  Features features;
  {
    py::gil_scoped_release release;
    features = ExtractFeatures(Bitmap(taken.bits));
  }
  py::array_t<float> out(FeatureDim);
  std::copy(features.begin(), features.end(), out.mutable_data());
  return out;
}

// Makes the exception and result types and stores them in the handles at the top. For each type
// the module attribute is set first and the reference is released into the handle second; after
// release() the local object is null and could no longer be added to the module.
void DefineTypes(py::module_& m) {
  // Needed for BaseException.__str__, which prints the sole argument. RaiseModelError passes the
  // message as that argument, so str(error) is the message itself.
  const auto builtins = py::module_::import("builtins");
  // The call returns a new reference, or null with a Python error pending, which is why the result
  // is stolen and then tested before use.
  py::object error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("zuraru.ModelError",
                                "A model file that is missing, unreadable, incomplete or cannot be written, or\n"
                                "whose rejection file beside it cannot be used (unreadable, damaged, or made\n"
                                "for another model).\n\n"
                                "A subclass of OSError; `filename` names the model file (None for bytes).",
                                PyExc_OSError, nullptr));
  if (!error) throw py::error_already_set();
  // OSError would print "[Errno None] None: <filename>" once filename is set.
  error.attr("__str__") = builtins.attr("BaseException").attr("__str__");
  m.attr("ModelError") = error;
  ModelErrorType = error.release();
  DefineImageError(m);

  // The order of these names is the order in which ToPython passes its arguments. A new field
  // belongs at the end, with a default below, if code that builds a Recognition by position is to
  // keep working.
  const auto fields = py::make_tuple("classes", "codes", "indices", "confidence", "distances", "record",
                                     "class_distances", "verdict", "rejection_score", "nearest_background", "warnings",
                                     "stage", "probabilities", "exact", "none_probability");
  // A namedtuple's defaults belong to its last fields, so the five values go to warnings, stage,
  // probabilities, exact and none_probability, and the ten before them are required. The module
  // name lets pickle find the class as zuraru.Recognition, so the type's name and the module
  // attribute must stay the same.
  py::object recognition =
      py::module_::import("collections")
          .attr("namedtuple")("Recognition", fields, py::arg("module") = "zuraru",
                              py::arg("defaults") = py::make_tuple(py::tuple(), "exact", py::tuple(), py::none(), 0.0));
  recognition.attr("__doc__") =
      "The five most likely classes of one image, best first: the answer of `stage`.\n\n"
      "classes: the classes as text, e.g. ('帐', '号', 'R', '-', '本')\n"
      "codes: their 16-bit codes (GB2312 with the lead byte high, or ASCII)\n"
      "indices: their class indices 0..32, positions in CLASSES\n"
      "confidence: confidence of the best class, 0..255 (at the second stage its probability times\n"
      "    255, truncated)\n"
      "distances: scaled distances of the classes 2 to 5, 0..255, smaller is nearer (at the second\n"
      "    stage 16 a unit of the log of the best's probability over theirs)\n"
      "record: the 15-byte result record of the C interface: the exact pipeline's, at either stage\n"
      "class_distances: the five classes' distances, unscaled floats (the second recognizer's own at\n"
      "    the second stage)\n"
      "verdict: 'accepted' (one of the 33), 'rejected' (none of them), or 'unknown'\n"
      "    when the model has no rejection data\n"
      "rejection_score: the rejection rule's score, rejected above 0\n"
      "nearest_background: the nearest character of the background vocabulary, or None\n"
      "warnings: for an image (a path, a Pillow image or an image array), (id, message) pairs of what the\n"
      "reader should know: inverted, uneven-paper, specks-removed, border-removed, wide, small, dense\n"
      "stage: 'second' (the second recognizer answered) or 'exact' (the exact pipeline: asked for, or\n"
      "    the model has no second recognizer's data, see Model.has_second)\n"
      "probabilities: the five classes' probabilities; at the exact stage the confidence over 255 for\n"
      "    the best and 0 for the others, which the exact pipeline does not estimate\n"
      "exact: the exact pipeline's own answer, an ExactRanking, at either stage\n"
      "none_probability: at the second stage, the second recognizer's chance that the image is none of\n"
      "    the 33 (0 at the exact stage)\n"
      "At the second stage the verdict and rejection_score are the second recognizer's own rule when\n"
      "its data has one (the exact pipeline's score weighed with none_probability and the best\n"
      "probability, rejected above the same rejection level), the exact pipeline's otherwise;\n"
      "nearest_background is the exact pipeline's at either stage.";
  m.attr("Recognition") = recognition;
  RecognitionType = recognition.release();
  // Has no defaults: ExactOf must pass all eight values, in this order.
  py::object exact = py::module_::import("collections")
                         .attr("namedtuple")("ExactRanking",
                                             py::make_tuple("classes", "codes", "indices", "confidence", "distances",
                                                            "class_distances", "verdict", "rejection_score"),
                                             py::arg("module") = "zuraru");
  exact.attr("__doc__") =
      "The exact pipeline's five nearest classes, best first, and the values of its 15-byte record, as\n"
      "Recognition's fields of the same names are at the exact stage.";
  m.attr("ExactRanking") = exact;
  ExactRankingType = exact.release();

  // Makes a namedtuple, replaces the doc Python generates, adds it to the module under its own
  // name and returns the reference for one of the static handles. The name is used for both the
  // type and the attribute, so the two cannot drift apart and pickling works.
  const auto named = [&](const char* name, py::tuple names, const char* doc) {
    py::object type = py::module_::import("collections").attr("namedtuple")(name, names, py::arg("module") = "zuraru");
    type.attr("__doc__") = doc;
    m.attr(name) = type;
    return type.release();
  };
  FieldCharacterType = named("FieldCharacter", py::make_tuple("text", "unknown", "box", "recognition", "by_context"),
                             "One character of a field line.\n\n"
                             "text: the class's character, or U+FFFD for one that is none of the 33\n"
                             "unknown: whether it is none of them (a digit, another letter or character, a mark)\n"
                             "box: (left, top, width, height) of its ink in the image\n"
                             "recognition: the recognizer's Recognition of its bitmap\n"
                             "by_context: whether the line's context, not the ranking, chose its class");
  FieldLineType = named("FieldLine", py::make_tuple("text", "characters", "box", "text_height", "pitch", "warnings"),
                        "One line of a field image, its characters in reading order.\n\n"
                        "text: the characters' texts, U+FFFD for the unknown ones\n"
                        "box: (left, top, width, height) in the image\n"
                        "text_height: the line's height of text, in the image's pixels\n"
                        "pitch: the mean advance from one character to the next (0 for one character)\n"
                        "warnings: (id, message) pairs: skew-corrected, rule-removed, unclean-cut, ...");
  FieldReadingType = named("FieldReading", py::make_tuple("lines", "warnings", "skew_degrees", "format"),
                           "The lines of a field image, top to bottom (none for an image without text).\n\n"
                           "warnings: (id, message) pairs of the whole image\n"
                           "skew_degrees: the skew taken out, counter-clockwise positive\n"
                           "format: the image's format, as the reader names it");
}

// CLASSES and CLASS_CODES are filled in one loop, so position c means the same class in both. The
// `indices` of a Recognition are positions in them.
void DefineConstants(py::module_& m) {
  py::tuple classes(ClassCount);
  py::tuple codes(ClassCount);
  for (int c = 0; c < ClassCount; ++c) {
    classes[c] = py::str(ClassTextTable[c]);
    codes[c] = py::int_(ClassCodeTable[c]);
  }
  m.attr("CLASSES") = classes;
  m.attr("CLASS_CODES") = codes;
  m.attr("BITMAP_SIDE") = BitmapSide;
  m.attr("BITMAP_BYTES") = BitmapBytes;
  m.attr("RECORD_BYTES") = ZURARU_RECORD_BYTES;
  m.attr("FEATURE_DIM") = FeatureDim;
  m.attr("CLASS_COUNT") = ClassCount;
  m.attr("AXIS_COUNT") = AxisCount;
  m.attr("CONFIDENCE_ENTRIES") = ConfidenceEntries;
  m.attr("MODEL_FILE_BYTES") = ModelFileBytes;
  m.attr("__version__") = std::string(zuraru::Version());
}

// The keywords of the functions that read images, as the tool's options,
// after the arguments of each; the functions take them in the order of
// ImageKeywords.
auto ImageKeywordArguments() {
  // kw_only comes first, so what follows in a definition can be passed by keyword alone, including
  // text_height, errors and stage. The defaults must equal the initialisers of ImageKeywords: a
  // call without keywords has to count as the defaults, or a stack of bitmaps would be refused.
  return std::make_tuple(py::kw_only(), py::arg("threshold") = py::none(), py::arg("binarize") = "auto",
                         py::arg("polarity") = "auto", py::arg("keep_strays") = false);
}

// Defines `name` on `scope` with the arguments `before`, then the image
// keywords, then `after`.
template <typename Scope, typename Function, typename... Before>
void DefineWithImageKeywords(Scope& scope, const char* name, Function function, const char* doc, Before... before) {
  // pybind11 matches argument names to the function's parameters by position, so the function must
  // take the `before` arguments first and then threshold, binarize, polarity and keep_strays. The
  // tuple is unpacked because `def` takes each argument on its own.
  std::apply([&](auto... keywords) { scope.def(name, function, before..., keywords..., doc); },
             ImageKeywordArguments());
}
// The same with the recognition keywords after the image keywords, then
// the arguments of the tuple `after`.
template <typename Scope, typename Function, typename After, typename... Before>
void DefineRecognition(Scope& scope, const char* name, Function function, const char* doc, const After& after,
                       Before... before) {
  // The outer apply unpacks the image keywords and the inner one the tuple `after`. For
  // recognize_batch the order becomes images, threads, the four image keywords, text_height,
  // rejection_level, errors, stage, and the lambda's parameters must follow it exactly.
  std::apply(
      [&](auto... keywords) {
        std::apply(
            [&](auto... last) {
              scope.def(name, function, before..., keywords..., py::arg("text_height") = py::none(),
                        py::arg("rejection_level") = 0.0f, last..., doc);
            },
            after);
      },
      ImageKeywordArguments());
}

// Shared by recognize and recognize_batch; read_field words its own, since its text height is that
// of a whole line. This text and kStageDoc begin with a blank line, so they can be appended to any
// paragraph.
constexpr const char* kTextHeightDoc =
    "\n\ntext_height: the height of the line of text the character was cut from (the height of its\n"
    "Chinese characters), or None when unknown: in pixels of the image for an image (a path, a Pillow\n"
    "image or an image array), in pixels of the 128 x 128 bitmap for a bitmap. With it, and a model\n"
    "with rejection data, a bar whose best two classes are - and 一 is told by its length against\n"
    "that height, the confidence says how sure that is, and a bar whose length and shape show it to\n"
    "be one is 'accepted'. A finite number above 0, else ValueError.\n\n"
    "rejection_level: the rejection_score above which the verdict is 'rejected' (0: the level the\n"
    "rejection data was trained to; the model's rejection report gives the share of right answers\n"
    "and of other inputs rejected at each level). A finite number, else ValueError.";

constexpr const char* kStageDoc =
    "\n\nstage: 'second' (the default), the second recognizer's answer, which sees the ink's aspect,\n"
    "size and stroke directions and gives calibrated probabilities; or 'exact', the exact pipeline\n"
    "alone, as the C functions. A model without second recognizer's data answers by the exact\n"
    "pipeline and the Recognition's stage says so. Another name raises ValueError.";

// Has no blank line in front, unlike the two texts above, so the text it is appended to has to end
// with one.
constexpr const char* kImageKeywordsDoc =
    "Keywords for images (not bitmaps), as the zuraru tool's options: threshold (1..255, or None for\n"
    "Otsu's level), binarize ('auto': Otsu's level, or 'adaptive' with the warning uneven-paper where\n"
    "that level takes shaded paper for ink; 'otsu': one level always; 'adaptive': the paper's shading\n"
    "taken out first), polarity ('auto', 'dark' or 'light': the ink) and keep_strays (keep specks and\n"
    "border lines apart from the character).";

// Binds PyModel as zuraru.Model. The plain members are chained on the class, and the four
// recognising methods follow through DefineRecognition, so that they share the same keywords in
// the same order.
void DefineModel(py::module_& m) {
  auto model =
      py::class_<PyModel>(m, "Model",
                          "A classifier model: the class means, axes and variances and the confidence table.\n\n"
                          "Models never change once made, so one model can serve any number of threads.")
          .def(py::init([](const std::filesystem::path& path) { return LoadModel(path); }), py::arg("path"),
               "Loads a model file (495204 bytes) and the rejection file and second recognizer's data beside it\n"
               "(the same name with the extensions .rejection and .second), when there are. Raises ModelError\n"
               "naming the file and the reason when it is missing, unreadable or shorter than a whole model,\n"
               "and naming both files when a file beside it cannot be read, is damaged or cut short, or was\n"
               "made for another model.")
          .def_static(
              "default",
              [] {
                // The hint tells a user who gave no path which file was tried for and how to
                // choose another; it is added to ModelErrors of this call, not to those of
                // Model(path).
                return LoadModel(DefaultModelPath(),
                                 " (the default model; set ZURARU_MODEL to the path of a model file)");
              },
              "Loads the shipped model: $ZURARU_MODEL when set, else share/zuraru/nondigit.lib of the tree\n"
              "that holds the module (installed, or the build tree's copy). Raises ModelError when it cannot be\n"
              "loaded.")
          .def_static("from_bytes", &ModelFromBytes, py::arg("data"),
                      "A model from bytes in the model file's layout. Raises ModelError when fewer than\n"
                      "MODEL_FILE_BYTES are given; bytes after them are ignored.")
          .def_static("from_arrays", &ModelFromArrays, py::arg("means"), py::arg("axes"), py::arg("axis_variances"),
                      py::arg("residual_variance"), py::arg("confidence_table"),
                      "A model from its values, e.g. made by a trainer:\n"
                      "  means            (33, 120)      mean feature vector of each class\n"
                      "  axes             (33, 30, 120)  principal axes of each class\n"
                      "  axis_variances   (33, 30)       variance along each axis\n"
                      "  residual_variance               variance off the axes, shared by all classes\n"
                      "  confidence_table (50,)          confidence (0..1) by separation of the two best classes\n"
                      "Values are stored as 32-bit floats; classes are in the order of CLASSES.")
          .def("to_bytes", &ModelBytes, "The model in the layout of the model file.")
          .def("save", &SaveModel, py::arg("path"),
               "Writes the model file. Raises ModelError when the file cannot be written.")
          .def_property_readonly(
              "has_second", [](const PyModel& self) { return self.model.second() != nullptr; },
              "Whether the model has its second recognizer's data: without it, stage='second' answers by the\n"
              "exact pipeline. Models from bytes or arrays have none.")
          .def_property_readonly(
              "source", [](const PyModel& self) { return self.source; },
              "Where the model came from: the file's path, 'bytes' or 'arrays'.")
          .def("__repr__",
               [](const PyModel& self) {
                 // The source is quoted by Python's repr, so a model from bytes shows as
                 // <zuraru.Model from 'bytes'>.
                 return "<zuraru.Model from " + py::repr(py::str(self.source)).cast<std::string>() + ">";
               })
          .def(py::pickle(&ModelState, &ModelOfState));
  // The doc is put together in a temporary string whose c_str() is valid until this call returns;
  // pybind11 copies the text when it defines the method.
  DefineRecognition(
      model, "recognize",
      [](const PyModel& self, const py::object& image, std::optional<int> threshold, std::string binarize,
         std::string polarity, bool keep_strays, std::optional<float> text_height, float rejection_level,
         const std::string& stage) {
        // The braces fill ImageKeywords in the order of its members. binarize and polarity are
        // both strings, so swapping them would still compile and would go unnoticed until a name
        // is refused.
        return RecognizeImage(self, image, {threshold, std::move(binarize), std::move(polarity), keep_strays},
                              OptionsOf(text_height, rejection_level, stage));
      },
      (std::string("Recognises one character image and returns a Recognition.\n\n"
                   "image: a path of an image file, a Pillow image or a NumPy array. A bool array, or a uint8\n"
                   "array of only 0 and 1, is a 128 x 128 bitmap (1 = ink, row 0 at the top), taken as it is, and\n"
                   "so are the 2048 bytes of a packed bitmap. Other arrays are images of any size, read as the\n"
                   "tool reads an image file: uint8 gray (0 black, 255 white, so OpenCV's 0/255 binary image is\n"
                   "dark ink on white paper), uint16 gray, uint8 (height, width, 3) RGB or (height, width, 4)\n"
                   "RGBA. Raises ImageError (a ValueError) for an image that cannot be used, with the reason,\n"
                   "ValueError for another shape; TypeError for another dtype (floats are refused: 0..1 or 0..255 "
                   "would be a guess).\n\n") +
       kImageKeywordsDoc + kTextHeightDoc + kStageDoc)
          .c_str(),
      std::make_tuple(py::arg("stage") = "second"), py::arg("image"));
  DefineRecognition(
      model, "read_field",
      [](const PyModel& self, const py::object& image, std::optional<int> threshold, std::string binarize,
         std::string polarity, bool keep_strays, std::optional<float> text_height, float rejection_level,
         const std::string& stage) {
        return ReadFieldImage(self, image, {threshold, std::move(binarize), std::move(polarity), keep_strays},
                              OptionsOf(text_height, rejection_level, stage));
      },
      (std::string("Reads an image of printed field lines and returns a FieldReading: its lines, top to\n"
                   "bottom, each cut into characters in reading order, each a class or unknown (U+FFFD) for\n"
                   "one that is none of the 33. The same answer as `zuraru read` for the same image.\n\n"
                   "image: a path of an image file, a Pillow image or an image array (as recognize() takes\n"
                   "images; a 128 x 128 bitmap is refused with TypeError). Raises ImageError (a ValueError) for\n"
                   "an image that cannot be used.\n\n") +
       kImageKeywordsDoc +
       "\n\ntext_height: the height of the field's text in the image's pixels (None: measured on each\n"
       "line); rejection_level: as recognize()'s, for every character; stage: whose answers the\n"
       "characters carry, as recognize()'s ('second', the default, also weighs the second\n"
       "recognizer's reading of the joins the exact pipeline rejects; 'exact' reads by the exact\n"
       "pipeline's verdicts alone).")
          .c_str(),
      std::make_tuple(py::arg("stage") = "second"), py::arg("image"));
  DefineRecognition(
      model, "recognize_batch",
      [](const PyModel& self, const py::object& images, int threads, std::optional<int> threshold, std::string binarize,
         std::string polarity, bool keep_strays, std::optional<float> text_height, float rejection_level,
         const std::string& errors, const std::string& stage) {
        // RaisesErrors and OptionsOf are evaluated before RecognizeMany begins, so a bad `errors`,
        // `stage`, text_height or rejection_level is refused even for an empty batch.
        return RecognizeMany(self, images, threads, {threshold, std::move(binarize), std::move(polarity), keep_strays},
                             OptionsOf(text_height, rejection_level, stage), RaisesErrors(errors));
      },
      (std::string("Recognises many images and returns a list with a Recognition for each, the same as\n"
                   "recognize() on each image in turn; an image that cannot be used (unreadable, not an image,\n"
                   "without ink, ...) has its ImageError in its place, and the others are still recognised.\n\n"
                   "images: a list or tuple of anything recognize() takes; an (N, 128, 128) array of bitmaps\n"
                   "(bool, or uint8 of only 0 and 1), an (N, 2048) uint8 array of packed bitmaps or N * 2048\n"
                   "packed bytes; or an (N, height, width) uint8 or uint16 array of gray images.\n"
                   "threads: worker threads; 0 uses one per processor. The interpreter lock is released while\n"
                   "the images are read and recognised, and the results never depend on the number of\n"
                   "threads. A signal such as Ctrl-C stops the batch and raises its exception\n"
                   "(KeyboardInterrupt).\n"
                   "errors: 'return' gives an image's ImageError in its place; 'raise' raises the first\n"
                   "one instead, and the batch stops there.\n\n") +
       kImageKeywordsDoc + kTextHeightDoc + kStageDoc)
          .c_str(),
      std::make_tuple(py::arg("errors") = "return", py::arg("stage") = "second"), py::arg("images"),
      py::arg("threads") = 0);
  DefineRecognition(
      model, "read_fields",
      [](const PyModel& self, const py::object& images, int threads, std::optional<int> threshold, std::string binarize,
         std::string polarity, bool keep_strays, std::optional<float> text_height, float rejection_level,
         const std::string& errors, const std::string& stage) {
        return ReadFieldImages(self, images, threads,
                               {threshold, std::move(binarize), std::move(polarity), keep_strays},
                               OptionsOf(text_height, rejection_level, stage), RaisesErrors(errors));
      },
      "Reads many images of printed field lines and returns a list with a FieldReading for each, the\n"
      "same as read_field() on each image in turn; an image that cannot be used (unreadable, not an\n"
      "image, without ink, ...) has its ImageError in its place, and the others are still read.\n\n"
      "images: a list or tuple of anything read_field() takes (a 128 x 128 bitmap is refused with\n"
      "TypeError).\n"
      "threads: worker threads, each reading one field at a time; 0 uses one per processor. The\n"
      "interpreter lock is released while the fields are read, and the results never depend on the\n"
      "number of threads. A signal such as Ctrl-C stops the batch and raises its exception\n"
      "(KeyboardInterrupt).\n"
      "errors: 'return' gives an image's ImageError in its place; 'raise' raises the first one\n"
      "instead, and the batch stops there.\n"
      "The image keywords, text_height, rejection_level and stage as read_field()'s, for every image.",
      std::make_tuple(py::arg("errors") = "return", py::arg("stage") = "second"), py::arg("images"),
      py::arg("threads") = 0);
}

// Shows what recognition sees: it takes the image through the same TakeImage call as
// RecognizeImage and unpacks the bitmap. The reader's warnings and the scale are not returned, so
// a caller who needs the warnings has to use recognize().
py::array_t<bool> ReadImageBitmap(const py::object& image, const ImageKeywords& keywords) {
  const PythonImage taken = TakeImage(image, keywords);
  py::array_t<bool> pixels({BitmapSide, BitmapSide});
  UnpackBitmap(taken.bits, pixels.mutable_data());
  return pixels;
}

void DefineFunctions(py::module_& m) {
  DefineWithImageKeywords(
      m, "read_image",
      [](const py::object& image, std::optional<int> threshold, std::string binarize, std::string polarity,
         bool keep_strays) {
        return ReadImageBitmap(image, {threshold, std::move(binarize), std::move(polarity), keep_strays});
      },
      (std::string("The 128 x 128 bool bitmap (True = ink) that Model.recognize() recognises for `image`: an\n"
                   "image file (a path), a Pillow image or an array, read and prepared as the zuraru tool reads\n"
                   "the file, or a bitmap as it is. Raises ValueError with the reason when it cannot be read.\n\n") +
       kImageKeywordsDoc)
          .c_str(),
      py::arg("image"));
  // Takes no image keywords, unlike read_image: the pixels are packed directly, without reading or
  // preparing, and nonzero values count as ink.
  m.def("pack", &Pack, py::arg("image"),
        "Packs a 128 x 128 array of bool or uint8 (nonzero = ink) into the 2048 bytes of a bitmap:\n"
        "16 bytes per row, the most significant bit leftmost, a set bit for ink.");
  m.def("unpack", &Unpack, py::arg("bitmap"),
        "The 128 x 128 bool array (True = ink) of the 2048 bytes of a packed bitmap.");
  m.def("extract_features", &ImageFeatures, py::arg("image"),
        "The 120 features (float32, unit length; all zero for an image without ink) that the classifier\n"
        "compares with the class means. `image` as for Model.recognize().");
  m.def(
      "default_model_path", [] { return DefaultModelPath(); },
      "The file that Model.default() loads: $ZURARU_MODEL when set, else share/zuraru/nondigit.lib\n"
      "of the tree that holds the module (installed, or the build tree's copy).");
}

}  // namespace
}  // namespace zuraru::python

// The name here must match the file name of the built extension, since Python looks for an init
// function named after the module. A C++ exception thrown in this body makes the import fail.
PYBIND11_MODULE(zuraru, m) {
  using namespace zuraru::python;
  m.doc() =
      "Recognizer for isolated characters on bank documents.\n\n"
      "Load a model with Model(path) or Model.default(), then call model.recognize(image) on an\n"
      "image file, a Pillow image, an image array or a 128 x 128 bitmap, or model.recognize_batch(images)\n"
      "on many of them.";
  // Comes first because it fills the type handles that ToPython, FieldReadingOf and
  // RaiseModelError call; the functions defined after it depend on them as soon as they are used.
  DefineTypes(m);
  DefineConstants(m);
  DefineModel(m);
  DefineFunctions(m);
}
