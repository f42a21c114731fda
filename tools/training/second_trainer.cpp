/*
 * Fits a quadratic discriminant over projected edge features, and packs rendered samples into
 * fixed-size binary records. TrainSecond renders the training faces, finds one projection and a
 * mean and covariance per class, picks the residual factor by leaving faces out in turn, then the
 * temperature on separate choice faces, and measures the result beside the exact pipeline.
 * SecondInputRecords renders with the same seeds and defect mixes, adds characters and noise that
 * belong to no class, and writes images and answers at computed offsets. Both depend on sample
 * plans being repeatable, since a sample's random stream comes from its font request, class and
 * number.
 */
#include "training/second_trainer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "evaluation/classes.hpp"
#include "evaluation/side_by_side.hpp"
#include "text/format.hpp"
#include "training/font.hpp"
#include "training/out_of_set.hpp"
#include "training/rejection_trainer.hpp"
#include "training/renderer.hpp"
#include "training/sample_random.hpp"
#include "zuraru/bitmap.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::training {
namespace {

// The choice and held-out faces draw their degradations from streams of
// their own, so that no sample repeats one of the training faces'.
constexpr std::uint64_t ChoiceStream = 0x5345434F4E44ull;
// TrainSecond and StreamOf both XOR these constants into the user's seed. The two places have to
// agree, or the records would no longer hold the images that the training report counted. A new
// value changes all samples of its role.
constexpr std::uint64_t HeldOutStream = 0x484F4C444F5554ull;
// Residual variance candidates: factors of the mean of a class's
// eigenvalues past its axes, on a grid of half octaves from 2^-10 to 2.
// The small ones weigh what a class does not vary in heavily: the
// choice faces have taken factors well below 1.
constexpr int ResidualSteps = 23;
// Step 20 is the neutral one with factor 1. Step 18 gives 2^-1 = 0.5, step 0 gives 2^-10 (about
// 0.001) and step 22 gives 2.
double ResidualFactor(int step) { return std::exp2((step - 20) / 2.0); }

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;

// The request is kept beside the resolved location because it keys the random streams: a sample
// depends on how its font was asked for, not on where the file was found. It is also the name
// printed in the report.
struct Font {
  std::string request;
  FontLocation location;
};

// The font field is an index into the font list given to Render, so samples from different roles
// must not be mixed: index 0 of the choice faces is another face than index 0 of the training
// faces. The number tells apart repeated samples of one font and class. The features are filled in
// by Render, and the exact answer only when Render gets a model.
struct Sample {
  int font;
  int class_index;
  int number;
  SecondFeatures features;
  Recognition exact;  // the exact pipeline's answer, for the figures
};

// Keeps the order of the requests, because Sample::font and the per-font tallies index this list.
std::vector<Font> ResolveFonts(const std::vector<std::string>& requests) {
  std::vector<Font> fonts;
  for (const std::string& r : requests) fonts.push_back({r, FindFont(r)});
  return fonts;
}

// Every class that each font has, `per_class` times, not yet rendered.
std::vector<Sample> PlanSamples(const std::vector<Font>& fonts, int per_class) {
  // The order is by font, then class, then number, and depends only on the fonts and per_class.
  // SecondInputRecords relies on this: it calls this function for the count alone and later
  // matches record i with the i-th sample that Render planned for itself.
  std::vector<Sample> samples;
  for (int f = 0; f < static_cast<int>(fonts.size()); ++f) {
    const FontFace face(fonts[f].location);
    for (int c = 0; c < ClassCount; ++c)
      if (face.HasGlyph(ClassCodePoint(c)))
        for (int n = 0; n < per_class; ++n) samples.push_back({f, c, n, {}, {}});
  }
  return samples;
}

// Renders every class that each font has, `per_class` times, and measures
// both recognizers' inputs; `exact` also the exact pipeline's answer.
// `also`, when given, sees each sample's rendering.
// The sink sees the text height too: the size of the font's ordinary
// characters that the sample was drawn against.
using RenderingSink = std::function<void(std::size_t sample, const PackedBitmap& bitmap, double text_height)>;
std::vector<Sample> Render(const std::vector<Font>& fonts, int per_class, std::uint64_t seed, const DegradationMix& mix,
                           const Model* exact, int threads, Progress& progress, std::string_view stage,
                           const RenderingSink& also = nullptr) {
  std::vector<Sample> samples = PlanSamples(fonts, per_class);
  progress.Start(stage, samples.size());
  const int workers = ResolveThreads(threads);
  // Rendering loads glyphs into the face's slot and fills caches held by the face, so two threads
  // must not share a FontFace. Each worker gets a set of its own, opened on its first chunk and
  // reused for later ones.
  std::vector<std::vector<std::unique_ptr<FontFace>>> faces(workers);
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 64;
  ParallelFor(samples.size(), options, [&](const ParallelChunk& chunk) {
    auto& own = faces[chunk.worker];
    if (own.empty())
      for (const Font& font : fonts) own.push_back(std::make_unique<FontFace>(font.location));
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      Sample& s = samples[i];
      // The stream depends on nothing but the seed and the sample's identity, so the images are
      // the same whatever the thread count or the order of chunks.
      SampleRandom random(seed, NameKey(fonts[s.font].request), s.class_index, s.number);
      const Degradation degradation = DrawDegradation(random, mix);
      const PackedBitmap bitmap = RenderCharacter(*own[s.font], ClassCodePoint(s.class_index), degradation);
      s.features = ExtractSecondFeatures(bitmap);
      if (exact != nullptr) {
        s.exact = Recognize(*exact, bitmap, ExactPipelineOptions());
      }
      // This runs on the worker threads, several at a time. A sink must write only to places that
      // belong to sample i, as the record writer does.
      if (also) also(i, bitmap, degradation.ink_size);
    }
    progress.Advance(chunk.end - chunk.begin);
  });
  return samples;
}

Vector AsVector(const SecondFeatures& f) {
  Vector v(SecondFeatureDim);
  for (int i = 0; i < SecondFeatureDim; ++i) v[i] = f[i];
  return v;
}

// The discriminant projection: the directions that most separate the
// classes, and the faces of each class with `face_weight`, against the
// scatter within a face and class, scaled so that within a face and class
// each varies by about 1.
struct Projection {
  Vector centre;
  Matrix rows;  // dim x SecondFeatureDim
};

// Samples by pointer, so that each training face can be left out without a copy of the rest.
using SampleSet = std::vector<const Sample*>;

// The set points into the given vector, which must stay alive and unresized while the set is in
// use. A font number that no sample has, such as -1, leaves nothing out.
SampleSet AllBut(const std::vector<Sample>& samples, int left_out_font) {
  SampleSet set;
  for (const Sample& s : samples)
    if (s.font != left_out_font) set.push_back(&s);
  return set;
}

// Solves a generalized eigenproblem of the scatter between classes and faces against the scatter
// within one face and class. Sums per group are gathered first, and the class and overall means
// follow from them, so the features are read just twice. The dim directions with the largest
// eigenvalues become the rows, strongest first.
Projection FindProjection(const SampleSet& samples, int font_count, int dim, double face_weight) {
  const int groups = ClassCount * font_count;
  std::vector<Vector> group_sum(groups, Vector::Zero(SecondFeatureDim));
  std::vector<long> group_count(groups, 0);
  for (const Sample* s : samples) {
    // A group is one class in one font. With 3 fonts, class 5 in font 1 is group 5 * 3 + 1 = 16,
    // and 16 / 3 gives class 5 back further down. The font count must therefore cover the highest
    // font index in use, even when a face is left out.
    group_sum[s->class_index * font_count + s->font] += AsVector(s->features);
    ++group_count[s->class_index * font_count + s->font];
  }
  Vector total = Vector::Zero(SecondFeatureDim);
  std::vector<Vector> class_sum(ClassCount, Vector::Zero(SecondFeatureDim));
  std::vector<long> class_count(ClassCount, 0);
  for (int g = 0; g < groups; ++g) {
    total += group_sum[g];
    class_sum[g / font_count] += group_sum[g];
    class_count[g / font_count] += group_count[g];
  }
  const Vector centre = total / static_cast<double>(samples.size());

  // Within: in blocks of rows, the same blocks on every run.
  Matrix within = Matrix::Zero(SecondFeatureDim, SecondFeatureDim);
  // Only one block of centred samples is held as a matrix at a time, so memory does not grow with
  // a second full copy of the features. Floating-point sums depend on their order, which is why
  // the block size is fixed and not derived from the thread count.
  constexpr std::size_t Block = 2048;
  for (std::size_t start = 0; start < samples.size(); start += Block) {
    const std::size_t rows = std::min(Block, samples.size() - start);
    Matrix b(rows, SecondFeatureDim);
    for (std::size_t i = 0; i < rows; ++i) {
      const Sample& s = *samples[start + i];
      const int g = s.class_index * font_count + s.font;
      b.row(static_cast<Eigen::Index>(i)) =
          (AsVector(s.features) - group_sum[g] / static_cast<double>(group_count[g])).transpose();
    }
    within.noalias() += b.transpose() * b;
  }
  Matrix between = Matrix::Zero(SecondFeatureDim, SecondFeatureDim);
  for (int c = 0; c < ClassCount; ++c) {
    // A class or group without samples has no mean, and dividing by its count would put NaN into
    // the whole matrix. Empty groups are normal: a font may lack a character, and a left-out face
    // has none at all.
    if (class_count[c] == 0) continue;
    const Vector class_mean = class_sum[c] / static_cast<double>(class_count[c]);
    const Vector d = class_mean - centre;
    between += static_cast<double>(class_count[c]) * d * d.transpose();
    for (int f = 0; f < font_count; ++f) {
      const int g = c * font_count + f;
      if (group_count[g] == 0) continue;
      const Vector e = group_sum[g] / static_cast<double>(group_count[g]) - class_mean;
      // The spread of a class's faces around the class mean counts as something to keep, in
      // proportion to face_weight, and is not part of the within scatter. With a weight of 0 only
      // the differences between classes shape the projection.
      between += face_weight * static_cast<double>(group_count[g]) * e * e.transpose();
    }
  }
  // A feature that hardly varies (a block no character reaches) must not
  // make the problem singular.
  within += (1e-3 * within.trace() / SecondFeatureDim) * Matrix::Identity(SecondFeatureDim, SecondFeatureDim);
  Eigen::GeneralizedSelfAdjointEigenSolver<Matrix> solver(between, within);
  if (solver.info() != Eigen::Success) throw std::runtime_error("the discriminant projection could not be found");
  // Eigen orders the eigenvalues upward; its vectors have v' within v = 1,
  // so the projected variance within a face and class is 1 / (samples - groups).
  const double scale = std::sqrt(static_cast<double>(samples.size()) - groups);
  Projection p;
  p.centre = centre;
  p.rows.resize(dim, SecondFeatureDim);
  for (int r = 0; r < dim; ++r) {
    // The strongest direction is in the last column, so row 0 reads column SecondFeatureDim - 1
    // and row 1 the one before it. An eigenvector is as valid with its sign flipped; making its
    // largest component positive fixes the choice, so that equal directions are stored with equal
    // signs.
    Vector v = solver.eigenvectors().col(SecondFeatureDim - 1 - r) * scale;
    Eigen::Index largest = 0;
    v.cwiseAbs().maxCoeff(&largest);
    if (v[largest] < 0) v = -v;
    p.rows.row(r) = v.transpose();
  }
  return p;
}

// Each class's mean and covariance in the projected space, decomposed.
struct ClassShape {
  Vector mean;
  Vector eigenvalues;  // downward
  Matrix eigenvectors;
};

// Projects the samples, then takes each class's mean and covariance over all its faces together.
// The covariance divides by n - 1, so a class with fewer than two samples is refused by an
// exception; FoldErrors tests for that beforehand and skips the fold instead.
std::array<ClassShape, ClassCount> ClassShapes(const SampleSet& samples, const Projection& p) {
  const Eigen::Index dim = p.rows.rows();
  std::array<std::vector<Vector>, ClassCount> projected;
  for (const Sample* s : samples) projected[s->class_index].push_back(p.rows * (AsVector(s->features) - p.centre));
  std::array<ClassShape, ClassCount> shapes;
  for (int c = 0; c < ClassCount; ++c) {
    if (projected[c].size() < 2) throw std::invalid_argument("class " + evaluation::ClassName(c) + " has no samples");
    Matrix y(static_cast<Eigen::Index>(projected[c].size()), dim);
    for (std::size_t i = 0; i < projected[c].size(); ++i) y.row(static_cast<Eigen::Index>(i)) = projected[c][i];
    const Vector mean = y.colwise().mean().transpose();
    y.rowwise() -= mean.transpose();
    const Matrix covariance = (y.transpose() * y) / static_cast<double>(y.rows() - 1);
    Eigen::SelfAdjointEigenSolver<Matrix> solver(covariance);
    ClassShape& shape = shapes[c];
    shape.mean = mean;
    // The solver gives the eigenvalues upward. Values and vectors are reversed together, so column
    // j still belongs to eigenvalue j, and Assemble can take the first columns as the axes of
    // largest variance.
    shape.eigenvalues = solver.eigenvalues().reverse();
    shape.eigenvectors = solver.eigenvectors().rowwise().reverse();
    for (Eigen::Index j = 0; j < dim; ++j) {
      Eigen::Index largest = 0;
      shape.eigenvectors.col(j).cwiseAbs().maxCoeff(&largest);
      if (shape.eigenvectors(largest, j) < 0) shape.eigenvectors.col(j) *= -1;
    }
  }
  return shapes;
}

// The data with each class's residual variance `residual_factor` times the
// mean of its eigenvalues past the axes; axis variances below the residual
// are raised to it.
SecondValues Assemble(const Projection& p, const std::array<ClassShape, ClassCount>& shapes, int axes,
                      double residual_factor, float temperature) {
  // Turns the double-precision fit into the float values a recognizer is built from. The
  // projection and shapes are left untouched, so one fit can be assembled again with other
  // residuals or temperatures, as the residual search does.
  const int dim = static_cast<int>(p.rows.rows());
  SecondValues values;
  values.temperature = temperature;
  for (int f = 0; f < SecondFeatureDim; ++f) values.centre[f] = static_cast<float>(p.centre[f]);
  values.projection.assign(dim, std::vector<float>(SecondFeatureDim));
  for (int r = 0; r < dim; ++r)
    for (int f = 0; f < SecondFeatureDim; ++f) values.projection[r][f] = static_cast<float>(p.rows(r, f));
  for (int c = 0; c < ClassCount; ++c) {
    const ClassShape& shape = shapes[c];
    SecondClass& out = values.classes[c];
    // With 4 dimensions, 2 axes and eigenvalues 4, 2, 0.6 and 0.2, the trailing mean is (0.6 +
    // 0.2) / 2 = 0.4, and a factor of 0.5 gives a residual of 0.2. When axes equals dim nothing is
    // left to average, so the smallest eigenvalue stands in; the residual then acts only as a
    // floor for the axis variances.
    const double trailing = axes < dim ? shape.eigenvalues.tail(dim - axes).mean() : shape.eigenvalues[dim - 1];
    // The floor keeps the residual above zero when the trailing eigenvalues vanish or come out
    // slightly negative from rounding, since its logarithm is taken below.
    const double residual = std::max(residual_factor * trailing, 1e-6);
    out.residual = static_cast<float>(residual);
    // The constant is the log determinant of the modelled covariance: one log residual for each
    // dimension without an axis, plus the log variance of each axis. For variances 4 and 2 and a
    // residual of 0.2 in the other two dimensions it is 2 ln 0.2 + ln 4 + ln 2, about -1.14. It
    // has to use the raised variances, the same ones that are stored.
    double constant = (dim - axes) * std::log(residual);
    out.mean.resize(dim);
    for (int r = 0; r < dim; ++r) out.mean[r] = static_cast<float>(shape.mean[r]);
    out.axes.assign(axes, std::vector<float>(dim));
    out.variances.resize(axes);
    for (int j = 0; j < axes; ++j) {
      const double variance = std::max(shape.eigenvalues[j], residual);
      out.variances[j] = static_cast<float>(variance);
      constant += std::log(variance);
      for (int r = 0; r < dim; ++r) out.axes[j][r] = static_cast<float>(shape.eigenvectors(r, j));
    }
    out.constant = static_cast<float>(constant);
  }
  return values;
}

// Row i holds the distances of sample i to all classes. Each chunk writes only its own rows, so
// the threads need no lock. Computing them once lets ChooseTemperature try its whole grid without
// running the recognizer again.
std::vector<std::array<float, ClassCount>> DistancesOf(const SecondRecognizer& recognizer,
                                                       const std::vector<Sample>& samples, int threads) {
  std::vector<std::array<float, ClassCount>> distances(samples.size());
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 256;
  ParallelFor(samples.size(), options, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i)
      distances[i] = SecondDistances(recognizer, samples[i].features);
  });
  return distances;
}

// The class with the smallest distance is the answer, and on a tie the lower class index, as
// min_element returns the first minimum. The comparison adds 1 for a wrong answer and 0 for a
// right one.
long Errors(const std::vector<Sample>& samples, const std::vector<std::array<float, ClassCount>>& distances) {
  long errors = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    errors +=
        std::min_element(distances[i].begin(), distances[i].end()) - distances[i].begin() != samples[i].class_index;
  return errors;
}

// The mean negative log-probability of the true classes at `temperature`.
double LogLoss(const std::vector<Sample>& samples, const std::vector<std::array<float, ClassCount>>& distances,
               double temperature) {
  double loss = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& d = distances[i];
    // Distances are taken relative to the best one, so the best class adds exp(0) = 1 and the
    // total cannot underflow to zero before its logarithm. With distances 10 and 12, the second
    // class true and temperature 2, the loss is (12 - 10) / 2 + ln(1 + e^-1), about 1 + 0.313 =
    // 1.313.
    const double best = *std::min_element(d.begin(), d.end());
    double total = 0;
    for (float x : d) total += std::exp(-(x - best) / temperature);
    loss += (d[samples[i].class_index] - best) / temperature + std::log(total);
  }
  return loss / static_cast<double>(samples.size());
}

// The temperature of the least log loss, on a grid of 2^(1/16) steps.
double ChooseTemperature(const std::vector<Sample>& samples,
                         const std::vector<std::array<float, ClassCount>>& distances) {
  double best_t = 1, best_loss = INFINITY;
  // The grid runs from 2^-4 = 0.0625 to 2^10 = 1024. The comparison is strict, so the lower
  // temperature wins a tie, and 1 stays the answer if no grid point gives a finite loss.
  for (int k = -64; k <= 160; ++k) {
    const double t = std::exp2(k / 16.0);
    if (const double loss = LogLoss(samples, distances, t); loss < best_loss) best_loss = loss, best_t = t;
  }
  return best_t;
}

using evaluation::AnswerTally;
using evaluation::TallyHeading;
using evaluation::TallyLine;

// What each recognizer got wrong: top-1 answers by (true class, answer),
// and the true classes that fell out of the five.
struct Mistakes {
  std::map<std::pair<int, int>, long> confusions;
  std::map<int, long> outside_five;
  // The classes are ranked best first. A true class missing from all five is counted in both maps,
  // since its top answer is then wrong too.
  void Add(int truth, const std::array<int, RankedClasses>& classes) {
    if (classes[0] != truth) ++confusions[{truth, classes[0]}];
    if (std::find(classes.begin(), classes.end(), truth) == classes.end()) ++outside_five[truth];
  }
};

// Both recognizers are tallied on the same images, so their figures can be compared directly. The
// per-font vectors are indexed by Sample::font.
struct SideBySide {
  AnswerTally second, exact;
  std::vector<AnswerTally> second_by_font, exact_by_font;
  Mistakes second_mistakes, exact_mistakes;
};

// Expects samples that were rendered with the exact model, because the exact tallies read the
// answer stored in each sample. Distances are computed in parallel first; the tallies and maps are
// shared, so they are filled by one thread afterwards.
SideBySide Measure(const SecondRecognizer& recognizer, const std::vector<Sample>& samples, int font_count,
                   int threads) {
  const auto distances = DistancesOf(recognizer, samples, threads);
  SideBySide s;
  s.second_by_font.resize(font_count);
  s.exact_by_font.resize(font_count);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    const SecondRecognition r = SecondRecognitionOf(distances[i], recognizer.values().temperature);
    s.second.Add(sample.class_index, r);
    s.second_by_font[sample.font].Add(sample.class_index, r);
    s.exact.Add(sample.class_index, sample.exact);
    s.exact_by_font[sample.font].Add(sample.class_index, sample.exact);
    s.second_mistakes.Add(sample.class_index, r.classes);
    s.exact_mistakes.Add(sample.class_index, sample.exact.classes);
  }
  return s;
}

// The most frequent confusions first (ties in class order), and the
// classes that fell out of the five.
std::string MistakesText(std::string_view name, const Mistakes& m) {
  constexpr std::size_t Shown = 10;
  std::vector<std::pair<std::pair<int, int>, long>> confusions(m.confusions.begin(), m.confusions.end());
  // The map yields its pairs in class order, and a stable sort keeps that order among equal
  // counts, so the same mistakes always print the same text.
  std::stable_sort(confusions.begin(), confusions.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text = fmt::format("  {}: top-1 confusions (true class -> answer)", name);
  if (confusions.empty()) text += " none";
  for (std::size_t i = 0; i < std::min(Shown, confusions.size()); ++i)
    text += fmt::format("{} {} -> {} {}", i == 0 ? "" : ",", evaluation::ClassName(confusions[i].first.first),
                        evaluation::ClassName(confusions[i].first.second), confusions[i].second);
  if (confusions.size() > Shown) text += fmt::format(" and {} more pairs", confusions.size() - Shown);
  text += ";\n    not among the five:";
  if (m.outside_five.empty()) text += " none";
  bool first = true;
  for (const auto& [truth, count] : m.outside_five) {
    text += fmt::format("{} {} {}", first ? "" : ",", evaluation::ClassName(truth), count);
    first = false;
  }
  return text + "\n";
}

// The fonts must be the list that the measured samples were rendered from, in the same order, as
// position f picks both the name and the tallies.
std::string FiguresText(const SideBySide& s, const std::vector<Font>& fonts) {
  std::string text = TallyHeading();
  text += TallyLine("second recognizer", s.second);
  text += TallyLine("exact pipeline", s.exact);
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    text += fmt::format("  {} ({} images):\n", fonts[f].request, s.second_by_font[f].images);
    text += TallyLine("  second", s.second_by_font[f]);
    text += TallyLine("  exact", s.exact_by_font[f]);
  }
  return text;
}

std::string Requests(const std::vector<std::string>& fonts) { return fmt::format("{}", fmt::join(fonts, ", ")); }

// Runs before any model is loaded or font resolved, so a bad option is reported at once and not
// after a long rendering. Each role is compared only with the later ones, which covers every pair
// of roles once.
void CheckRoles(const SecondTrainingOptions& o) {
  if (o.fonts.empty()) throw std::invalid_argument("no font to train on (--font)");
  if (o.choice_fonts.empty())
    throw std::invalid_argument("no font to choose the temperature of the probabilities on (--choose-on)");
  if (o.dim < 1 || o.dim > SecondFeatureDim)
    throw std::invalid_argument(fmt::format("the projection takes 1 to {} dimensions", SecondFeatureDim));
  if (o.axes < 0 || o.axes > o.dim)
    throw std::invalid_argument(fmt::format("a class takes 0 to {} axes, the projection's dimensions (--dim)", o.dim));
  const std::vector<const std::vector<std::string>*> roles = {&o.fonts, &o.choice_fonts, &o.held_out_fonts};
  for (std::size_t a = 0; a < roles.size(); ++a)
    for (const std::string& f : *roles[a])
      for (std::size_t b = a + 1; b < roles.size(); ++b)
        if (std::find(roles[b]->begin(), roles[b]->end(), f) != roles[b]->end())
          throw std::invalid_argument(
              "'" + f + "' is given twice: a font is trained on, chosen on or held out, one of the three");
}

// The faces nearest to the training faces choose a residual that fits
// them and no face further off: so each training face is held out in turn,
// and the errors of its samples under the projection and classes of the
// others, summed over the faces, choose it.
std::array<long, ResidualSteps> FoldErrors(const std::vector<Sample>& training, const std::vector<Font>& fonts,
                                           const SecondTrainingOptions& options, Progress& progress) {
  std::array<long, ResidualSteps> errors{};
  progress.Start("choosing the residual, each face held out in turn", fonts.size());
  for (int held = 0; held < static_cast<int>(fonts.size()); ++held) {
    const SampleSet rest = AllBut(training, held);
    std::vector<Sample> own;
    for (const Sample& s : training)
      if (s.font == held) own.push_back(s);
    std::array<int, ClassCount> counts{};
    // ClassShapes needs two samples of each class, so a fold that leaves fewer is skipped and adds
    // nothing to the sums. A single training face leaves no samples to fit on, so its fold is
    // skipped as well and the sums stay at zero.
    for (const Sample* s : rest) ++counts[s->class_index];
    // A face that alone has some class cannot be left out.
    if (own.empty() || std::any_of(counts.begin(), counts.end(), [](int n) { return n < 2; })) continue;
    // The full font count is passed although one face is missing, because the samples keep their
    // original font indices. The groups of the missing face simply stay empty.
    const Projection projection =
        FindProjection(rest, static_cast<int>(fonts.size()), options.dim, options.face_weight);
    const auto shapes = ClassShapes(rest, projection);
    for (int step = 0; step < ResidualSteps; ++step) {
      // One projection and one set of shapes serve all the steps of a fold, as only the residual
      // differs between them. The temperature is set to 1 because errors are counted from the
      // smallest distance, without probabilities.
      const SecondRecognizer r(Assemble(projection, shapes, options.axes, ResidualFactor(step), 1));
      errors[step] += Errors(own, DistancesOf(r, own, options.threads));
    }
    progress.Advance(1);
  }
  return errors;
}

}  // namespace

// The order matters: the residual shapes the distances, so it is settled before the temperature is
// fitted to them, and the held-out faces are rendered only when both are fixed. The same
// projection and shapes, fitted on all the training faces, go into the final values; the fits made
// while leaving faces out serve only to choose the factor.
SecondTrainingResult TrainSecond(const SecondTrainingOptions& options) {
  CheckRoles(options);
  const Model model = Model::LoadWithoutRejection(options.model_file);
  const auto fonts = ResolveFonts(options.fonts);
  const auto choice = ResolveFonts(options.choice_fonts);
  const auto held_out = ResolveFonts(options.held_out_fonts);
  Progress progress(options.progress);
  const int threads = options.threads;

  // No model is passed, so the exact pipeline is not run on these samples: its answers are needed
  // only for figures, and none are reported on the training faces.
  const auto training = Render(fonts, options.samples_per_class, options.seed, TrainingMix(), nullptr, threads,
                               progress, "rendering the training samples");
  progress.Start("finding the projection", 1);
  const Projection projection =
      FindProjection(AllBut(training, -1), static_cast<int>(fonts.size()), options.dim, options.face_weight);
  const auto shapes = ClassShapes(AllBut(training, -1), projection);
  progress.Advance(1);

  const auto choosing = Render(choice, options.choice_samples, options.seed ^ ChoiceStream, EvaluationMix(), &model,
                               threads, progress, "rendering the choice samples");
  const std::array<long, ResidualSteps> fold_errors = FoldErrors(training, fonts, options, progress);
  std::string choices =
      "residual (factor of the mean eigenvalue past the axes): errors of each training face, held out in turn\n"
      "  from the projection and the classes, summed over the faces\n ";
  double factor = 1;
  // A negative count marks that nothing has been tried yet, so the first step is always taken. The
  // factors grow with the step and only strictly fewer errors replace the choice, so a tie goes to
  // the smaller factor.
  long fewest = -1;
  for (int step = 0; step < ResidualSteps; ++step) {
    const double f = ResidualFactor(step);
    choices += fmt::format(" {:.3g}: {}", f, fold_errors[step]);
    if (fewest < 0 || fold_errors[step] < fewest) fewest = fold_errors[step], factor = f;
  }
  // The temperature cannot be known before there are distances to fit it to, so the values are
  // assembled once with 1 and again below with the one found.
  const SecondRecognizer untempered(Assemble(projection, shapes, options.axes, factor, 1));
  const double temperature = ChooseTemperature(choosing, DistancesOf(untempered, choosing, threads));
  choices += fmt::format("\n  taken: {:.3g}; temperature of the least log loss: {:.6g}\n", factor, temperature);

  SecondTrainingResult result;
  result.values = Assemble(projection, shapes, options.axes, factor, static_cast<float>(temperature));
  result.values.made_for = model.Fingerprint();
  const SecondRecognizer recognizer(result.values);

  std::string headline, body;
  if (!held_out.empty()) {
    const auto samples = Render(held_out, options.held_out_samples, options.seed ^ HeldOutStream, EvaluationMix(),
                                &model, threads, progress, "rendering the held-out samples");
    const SideBySide s = Measure(recognizer, samples, static_cast<int>(held_out.size()), threads);
    headline = fmt::format("Held-out faces ({}; never trained on, no choice made on them), {} images:\n",
                           Requests(options.held_out_fonts), samples.size()) +
               TallyHeading() + TallyLine("second recognizer", s.second) + TallyLine("exact pipeline", s.exact);
    body += "\nHeld-out faces by face:\n" + FiguresText(s, held_out);
    body += "\nHeld-out faces' errors:\n" + MistakesText("second recognizer", s.second_mistakes) +
            MistakesText("exact pipeline", s.exact_mistakes);
    result.summary =
        fmt::format("held out: top-1 {} (exact pipeline {}), merged {}, top-5 {}, {} at >= 0.99 with {} errors",
                    text::Percent(s.second.top1, s.second.images), text::Percent(s.exact.top1, s.exact.images),
                    text::Percent(s.second.merged, s.second.images), text::Percent(s.second.top5, s.second.images),
                    text::Percent(s.second.sure, s.second.images), s.second.sure_wrong);
  } else {
    result.summary = "no held-out faces (--hold-out): no figures";
  }
  const SideBySide c = Measure(recognizer, choosing, static_cast<int>(choice.size()), threads);
  body += fmt::format("\nChoice faces ({}; the temperature was chosen on them):\n", Requests(options.choice_fonts)) +
          FiguresText(c, choice);

  result.report = "Second recognizer: edge directions, discriminant projection, quadratic discriminant\n\n";
  result.report += headline;
  result.report += "\n" + evaluation::TallyLegend();
  result.report +=
      fmt::format("\ntrained on {} ({} samples per face and class, {} in all, seed {}, training mix of defects)\n",
                  Requests(options.fonts), options.samples_per_class, training.size(), options.seed);
  result.report += fmt::format(
      "features {} ({} directions x {} x {} blocks + {} size inputs); projection to {} dimensions (face weight "
      "{:.3g}); {} axes a class\n",
      SecondFeatureDim, SecondDirections, SecondBlocks, SecondBlocks, SecondSizeInputs, options.dim,
      options.face_weight, options.axes);
  result.report += choices;
  result.report += body;
  return result;
}

namespace {

// Copies the bytes of T as they are and returns the position after them. The copy also works at
// unaligned positions, which the packed records have. The width written is that of T, so callers
// cast to the field's type first: an int passed as it is would take more than the one byte meant
// for a class.
template <typename T>
std::byte* Put(std::byte* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

// The samples are those train-second renders for the same faces, seed and
// role, so figures on them stand beside its report's.
std::pair<std::uint64_t, DegradationMix> StreamOf(SecondSampleRole role, std::uint64_t seed) {
  switch (role) {
    case SecondSampleRole::Choice:
      return {seed ^ ChoiceStream, EvaluationMix()};
    case SecondSampleRole::HeldOut:
      return {seed ^ HeldOutStream, EvaluationMix()};
    case SecondSampleRole::Training:
      break;
  }
  return {seed, TrainingMix()};
}

// A sample of none of the classes: a character of a font or a kind of noise.
struct BackgroundSample {
  // For characters the code point is what is drawn; from OutOfSet::NoiseStart on it holds the
  // number of the noise kind instead, so kind must be checked before code_point is used.
  int font;
  OutOfSet kind;
  char32_t code_point;  // or the Noise kind
  int number;
};

// A bar alone is - or 一 to the eye, whatever character it was cut from:
// such marks are not taught as none of them.
bool IsBar(char32_t code_point) { return code_point == U'—' || code_point == U'_'; }

// The background vocabulary of the role: the rejection trainer's split,
// every held_out_every-th character kept from training.
std::vector<BackgroundCharacter> RoleVocabulary(SecondSampleRole role) {
  // With every = 5, characters 4, 9, 14 and so on are held out and the rest go to training. The
  // minimum of 2 is needed because with 1 each index would count as held out and training would
  // get none. The choice and held-out roles share the same held-out characters.
  const int every = std::max(2, RejectionTrainingOptions{}.held_out_every);
  const std::vector<BackgroundCharacter> all = BackgroundVocabulary();
  std::vector<BackgroundCharacter> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool held_out = static_cast<int>(i % every) == every - 1;
    if (held_out == (role != SecondSampleRole::Training) && !IsBar(all[i].code_point)) kept.push_back(all[i]);
  }
  return kept;
}

// Takes the place of the class index in the stream key. Its set bits lie above the low 32, far
// from any class index, so background samples do not reuse the streams of class samples.
constexpr std::uint64_t BackgroundStream = 0x4241434Bull << 32;
constexpr OutOfSet CharacterKinds[] = {OutOfSet::Chinese, OutOfSet::Digit, OutOfSet::Letter, OutOfSet::Mark};

// Per font, `per_kind` characters of each kind drawn from those of the
// vocabulary it has, then `per_kind` of each kind of noise.
std::vector<BackgroundSample> PlanBackground(const std::vector<Font>& fonts,
                                             const std::vector<BackgroundCharacter>& vocabulary, int per_kind,
                                             std::uint64_t seed) {
  std::vector<BackgroundSample> plan;
  if (per_kind <= 0) return plan;
  for (int f = 0; f < static_cast<int>(fonts.size()); ++f) {
    const FontFace face(fonts[f].location);
    for (const OutOfSet kind : CharacterKinds) {
      std::vector<char32_t> has;
      for (const BackgroundCharacter& ch : vocabulary)
        if (ch.kind == kind && face.HasGlyph(ch.code_point)) has.push_back(ch.code_point);
      // A font may have no character of a kind. Picking from an empty list would ask Between for
      // the range 0 to -1, which divides by zero.
      if (has.empty()) continue;
      for (int n = 0; n < per_kind; ++n) {
        // Picks are made with repetition, so a font with few characters of a kind still gives
        // per_kind samples. The same character may come up twice, but its number differs, and so
        // do its defects.
        SampleRandom pick(seed, NameKey(fonts[f].request), BackgroundStream + static_cast<int>(kind), n);
        plan.push_back({f, kind, has[pick.Between(0, static_cast<int>(has.size()) - 1)], n});
      }
    }
    for (int k = 0; k < static_cast<int>(Noise::Kinds); ++k)
      for (int n = 0; n < per_kind; ++n)
        plan.push_back(
            {f, static_cast<OutOfSet>(static_cast<int>(OutOfSet::NoiseStart) + k), static_cast<char32_t>(k), n});
  }
  return plan;
}

// Renders the background samples with the role's defects; `sink` sees each
// one's bitmap.
void RenderBackground(const std::vector<Font>& fonts, const std::vector<BackgroundSample>& plan, std::uint64_t seed,
                      const DegradationMix& mix, int threads, Progress& progress, const RenderingSink& sink) {
  progress.Start("rendering the background", plan.size());
  const int workers = ResolveThreads(threads);
  std::vector<std::vector<std::unique_ptr<FontFace>>> faces(workers);
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 64;
  ParallelFor(plan.size(), options, [&](const ParallelChunk& chunk) {
    auto& own = faces[chunk.worker];
    if (own.empty())
      for (const Font& font : fonts) own.push_back(std::make_unique<FontFace>(font.location));
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const BackgroundSample& b = plan[i];
      // Code points stay below 2^21, so the kind shifted by 24 bits does not overlap them, and a
      // noise kind numbered like some code point still gets another stream.
      SampleRandom random(seed, NameKey(fonts[b.font].request),
                          BackgroundStream ^ b.code_point ^ (static_cast<std::uint64_t>(b.kind) << 24), b.number);
      if (b.kind >= OutOfSet::NoiseStart) {
        // The worker's open faces are passed on along with the sample's own random stream. The
        // height drawn below continues that stream, so drawing it earlier would change the noise
        // itself.
        const PackedBitmap bitmap = DrawNoise(static_cast<Noise>(b.code_point), random, own);
        // Noise has no size of its own: a line's, drawn after the noise.
        sink(i, bitmap, random.Uniform(MinInkSize, MaxInkSize));
      } else {
        const Degradation degradation = DrawDegradation(random, mix);
        sink(i, RenderCharacter(*own[b.font], b.code_point, degradation), degradation.ink_size);
      }
    }
    progress.Advance(chunk.end - chunk.begin);
  });
}

}  // namespace

namespace {

// The answers with the text height, after the fields of both recognizers:
// the exact pipeline's rejection score, verdict and best class, then the second stage's
// best class, its probability, the none probability, its verdict and score.
std::byte* PutAnswers(std::byte* at, const Model& model, const PackedBitmap& bitmap, double text_height) {
  at = Put(at, static_cast<float>(text_height));
  RecognizeOptions options;
  options.text_height = static_cast<float>(text_height);
  const Recognition answer = Recognize(model, bitmap, options);
  at = Put(at, answer.exact.rejection_score);
  at = Put(at, static_cast<std::uint8_t>(answer.exact.verdict));
  at = Put(at, static_cast<std::uint8_t>(answer.exact.classes[0]));
  // Without an answer from the second stage its 14 bytes are skipped: a class, three floats and a
  // verdict. They keep the zeros the records start with, and the returned position is the same on
  // both paths.
  if (answer.stage != Stage::Second) return at + 1 + 3 * sizeof(float) + 1;
  at = Put(at, static_cast<std::uint8_t>(answer.classes[0]));
  at = Put(at, answer.probabilities[0]);
  at = Put(at, answer.none_probability);
  at = Put(at, static_cast<std::uint8_t>(answer.verdict));
  return Put(at, answer.rejection_score);
}

}  // namespace

std::vector<std::byte> SecondInputRecords(const SecondInputOptions& options) {
  static_assert(std::endian::native == std::endian::little, "the records are written little-endian");
  if (options.fonts.empty()) throw std::invalid_argument("no font to render (--font)");
  // The font index is stored in a single byte of the record.
  if (options.fonts.size() > 255) throw std::invalid_argument("at most 255 fonts");
  const Model model = Model::LoadWithoutRejection(options.model_file);
  std::optional<SecondRecognizer> second;
  if (!options.second_file.empty()) second.emplace(SecondRecognizer::Load(options.second_file, model));
  // The whole recognizer as a host has it: the rejection data beside the
  // model, and the answers' second recognizer or none.
  const Model with_rejection = Model::Load(options.model_file).WithoutSecond();
  // A separate answers file decides which second recognizer judges the samples; without it the one
  // from second_file is used, and without either the model judges alone. The optional second also
  // fills its own block of each record, whichever one judges.
  const Model judged = !options.answers_file.empty()
                           ? with_rejection.WithSecond(SecondRecognizer::Load(options.answers_file, model))
                       : second ? with_rejection.WithSecond(*second)
                                : with_rejection;
  const auto fonts = ResolveFonts(options.fonts);
  Progress progress(options.progress);
  const auto [seed, mix] = StreamOf(options.role, options.seed);
  // Class samples take the records from 0 up to this count and the background follows, so record
  // class_samples + i belongs to background sample i.
  const std::size_t class_samples = PlanSamples(fonts, options.samples_per_class).size();
  // The picks use the plain seed, while the rendering below uses the role's. For the same fonts,
  // the choice and held-out roles therefore get the same background characters but with different
  // defects.
  const auto background = PlanBackground(fonts, RoleVocabulary(options.role), options.background_samples, options.seed);
  // The vector starts as zeros, which the code below counts on: fields that do not apply are
  // stepped over, not written.
  std::vector<std::byte> records((class_samples + background.size()) * SecondInputRecordBytes);
  // Everything after the sample's identity: its image, both answers and its kind.
  const auto put_body = [&](std::size_t record, const PackedBitmap& bitmap, int kind, const Recognition* exact,
                            double text_height) {
    const SecondImage image = ExtractSecondImage(bitmap);
    // The first three bytes are left to put_identity, so the two can be called in either order.
    // Records do not overlap, which lets the worker threads fill them without a lock.
    std::byte* at = records.data() + record * SecondInputRecordBytes + 3;
    at = Put(at, image.gray);
    at = Put(at, image.size);
    if (exact != nullptr) {
      for (const int c : exact->classes) at = Put(at, static_cast<std::uint8_t>(c));
      at = Put(at, exact->confidence);
    } else {
      // Steps over the ranked classes and the confidence byte. For class samples they are filled
      // in after Render returns, because the sink gets only the index and the bitmap, not the
      // exact answer.
      at += RankedClasses + 1;
    }
    if (second) {
      const SecondRecognition r = RecognizeSecond(*second, bitmap);
      for (const int c : r.classes) at = Put(at, static_cast<std::uint8_t>(c));
      at = Put(at, r.probabilities);
    } else {
      at += RankedClasses + sizeof(float) * RankedClasses;
    }
    // 0 marks a sample of a real class; a background sample has 1 plus its OutOfSet value, so that
    // the first kind is not mistaken for a class.
    at = Put(at, static_cast<std::uint8_t>(kind));
    PutAnswers(at, judged, bitmap, text_height);
  };
  const auto put_identity = [&](std::size_t record, int class_index, int font, int number) {
    std::byte* at = records.data() + record * SecondInputRecordBytes;
    at = Put(at, static_cast<std::uint8_t>(class_index));
    at = Put(at, static_cast<std::uint8_t>(font));
    // The number is capped to fit its byte, so samples from number 255 on all carry 255.
    Put(at, static_cast<std::uint8_t>(std::min(number, 255)));
  };
  const auto samples = Render(
      fonts, options.samples_per_class, seed, mix, &model, options.threads, progress, "rendering the samples",
      [&](std::size_t i, const PackedBitmap& bitmap, double height) { put_body(i, bitmap, 0, nullptr, height); });
  for (std::size_t i = 0; i < samples.size(); ++i) {
    put_identity(i, samples[i].class_index, samples[i].font, samples[i].number);
    // Skips the identity, the gray grid and the size inputs to reach the exact pipeline's fields.
    // This offset repeats the layout of put_body, so a field added or resized before that point
    // has to be changed in both places.
    std::byte* at =
        records.data() + i * SecondInputRecordBytes + 3 + SecondGrid * SecondGrid + SecondSizeInputs * sizeof(float);
    for (const int c : samples[i].exact.classes) at = Put(at, static_cast<std::uint8_t>(c));
    Put(at, samples[i].exact.confidence);
  }
  RenderBackground(fonts, background, seed, mix, options.threads, progress,
                   [&](std::size_t i, const PackedBitmap& bitmap, double height) {
                     const BackgroundSample& b = background[i];
                     const Recognition exact = Recognize(model, bitmap);
                     // Background samples carry the none class as their label, and what they
                     // really show is kept only in the kind byte. Their exact answer is computed
                     // on the spot, so the whole record is finished here and needs no second pass.
                     put_identity(class_samples + i, SecondNoneClass, b.font, b.number);
                     put_body(class_samples + i, bitmap, 1 + static_cast<int>(b.kind), &exact, height);
                   });
  return records;
}

}  // namespace zuraru::training
