#include "training/rejection_trainer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "training/class_statistics.hpp"
#include "training/font.hpp"
#include "training/out_of_set.hpp"
#include "training/progress.hpp"
#include "training/rejection_report.hpp"
#include "training/rejection_rule.hpp"
#include "training/renderer.hpp"
#include "training/sample_random.hpp"
#include "zuraru/bitmap.hpp"
#include "zuraru/parallel.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::training {
namespace {

// One font of the run, opened once per worker thread.
struct FontSource {
  std::string request;
  FontLocation location;
  std::uint64_t key;
};

class FacePool {
 public:
  FacePool(const std::vector<FontSource>& fonts, int workers) : fonts_(fonts), faces_(workers) {}
  const FontFace& Face(int worker, int font) {
    auto& row = faces_[worker];
    if (row.empty()) {
      for (const FontSource& f : fonts_) row.push_back(std::make_unique<FontFace>(f.location));
    }
    return *row[font];
  }
  const std::vector<std::unique_ptr<FontFace>>& Faces(int worker) {
    Face(worker, 0);
    return faces_[worker];
  }

 private:
  const std::vector<FontSource>& fonts_;
  std::vector<std::vector<std::unique_ptr<FontFace>>> faces_;
};

// A sample to draw: a character of a font, or a kind of noise.
struct Draw {
  int font = -1;        // into the run's fonts; -1 for noise
  char32_t code_point;  // or the Noise kind
  int number;
  evaluation::Label label;
};

std::vector<Features> FeaturesOf(const std::vector<Draw>& draws, const std::vector<FontSource>& fonts,
                                 std::uint64_t seed, const DegradationMix& mix, int threads, Progress& progress,
                                 std::string_view stage, std::vector<PackedBitmap>* bitmaps = nullptr) {
  progress.Start(stage, draws.size());
  std::vector<Features> features(draws.size());
  if (bitmaps != nullptr) bitmaps->resize(draws.size());
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 64;
  FacePool pool(fonts, ResolveThreads(threads));
  ParallelFor(draws.size(), options, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const Draw& d = draws[i];
      PackedBitmap bitmap;
      if (d.font < 0) {
        SampleRandom random(seed, 0x4E6F697365ull, d.code_point, d.number);
        bitmap = DrawNoise(static_cast<Noise>(d.code_point), random, pool.Faces(chunk.worker));
      } else {
        SampleRandom random(seed, fonts[d.font].key, d.code_point, d.number);
        bitmap = RenderCharacter(pool.Face(chunk.worker, d.font), d.code_point, DrawDegradation(random, mix));
      }
      features[i] = ExtractFeatures(Bitmap(bitmap.bytes()));
      if (bitmaps != nullptr) (*bitmaps)[i] = bitmap;
    }
    progress.Advance(chunk.end - chunk.begin);
  });
  return features;
}

evaluation::Label NoiseLabel(int kind) {
  return OutOfSetLabel(static_cast<OutOfSet>(static_cast<int>(OutOfSet::NoiseStart) + kind));
}

// The background classes: one per character that some font has, and one
// per kind of noise.
struct Background {
  std::vector<Draw> draws;
  std::vector<int> class_of_draw;
  std::vector<char32_t> code_points;
};

Background PlanBackground(const std::vector<BackgroundCharacter>& characters, const std::vector<FontSource>& fonts,
                          const std::vector<int>& font_indices, int samples, int noise_samples) {
  Background plan;
  std::vector<std::unique_ptr<FontFace>> faces;
  for (int f : font_indices) faces.push_back(std::make_unique<FontFace>(fonts[f].location));
  for (const BackgroundCharacter& ch : characters) {
    const int cls = static_cast<int>(plan.code_points.size());
    bool any = false;
    for (std::size_t i = 0; i < font_indices.size(); ++i) {
      if (!faces[i]->HasGlyph(ch.code_point)) continue;
      any = true;
      for (int n = 0; n < samples; ++n) {
        plan.draws.push_back({font_indices[i], ch.code_point, n, OutOfSetLabel(ch.kind)});
        plan.class_of_draw.push_back(cls);
      }
    }
    if (any) plan.code_points.push_back(ch.code_point);
  }
  for (int k = 0; k < static_cast<int>(Noise::Kinds); ++k) {
    const int cls = static_cast<int>(plan.code_points.size());
    for (int n = 0; n < noise_samples; ++n) {
      plan.draws.push_back({-1, static_cast<char32_t>(k), n, NoiseLabel(k)});
      plan.class_of_draw.push_back(cls);
    }
    plan.code_points.push_back(0);
  }
  return plan;
}

using Centre = std::array<double, FeatureDim>;

double SquaredDistance(const Features& x, const Centre& centre) {
  double d = 0;
  for (int f = 0; f < FeatureDim; ++f) d += (x[f] - centre[f]) * (x[f] - centre[f]);
  return d;
}

// The nearest of the centres that `allowed` admits.
int NearestCentre(const Features& x, const std::vector<Centre>& centres, const std::function<bool(int)>& allowed) {
  int nearest = 0;
  double best = INFINITY;
  for (int c = 0; c < static_cast<int>(centres.size()); ++c)
    if (allowed(c))
      if (const double d = SquaredDistance(x, centres[c]); d < best) best = d, nearest = c;
  return nearest;
}

// Lloyd's k-means from evenly spaced points; each point's cluster. A
// cluster too small for a class's statistics then joins the nearest of
// the others.
constexpr int MinimumClusterDraws = 10;

std::vector<int> Clusters(const std::vector<const Features*>& points, int k) {
  std::vector<Centre> centres(k);
  for (int c = 0; c < k; ++c) std::copy_n(points[c * points.size() / k]->begin(), FeatureDim, centres[c].begin());
  std::vector<int> cluster(points.size(), 0);
  std::vector<int> counts(k);
  const auto any = [](int) { return true; };
  for (int iteration = 0; iteration < 20; ++iteration) {
    for (std::size_t m = 0; m < points.size(); ++m) cluster[m] = NearestCentre(*points[m], centres, any);
    std::vector<Centre> sums(k, Centre{});
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t m = 0; m < points.size(); ++m) {
      ++counts[cluster[m]];
      for (int f = 0; f < FeatureDim; ++f) sums[cluster[m]][f] += (*points[m])[f];
    }
    for (int c = 0; c < k; ++c)
      if (counts[c] > 0)
        for (int f = 0; f < FeatureDim; ++f) centres[c][f] = sums[c][f] / counts[c];
  }
  const auto large = [&](int c) { return counts[c] >= MinimumClusterDraws; };
  for (std::size_t m = 0; m < points.size(); ++m)
    if (!large(cluster[m])) cluster[m] = NearestCentre(*points[m], centres, large);
  return cluster;
}

// Each kind of noise varies far more than a character does (one speck or
// six, a line or a corner), so its draws are split into clusters of like
// features, a background class each: the first cluster keeps the kind's
// class, the others are added.
void SplitNoiseClasses(Background& plan, const std::vector<Features>& features, int clusters) {
  const int first_noise = static_cast<int>(plan.code_points.size()) - static_cast<int>(Noise::Kinds);
  for (int cls = first_noise; cls < first_noise + static_cast<int>(Noise::Kinds); ++cls) {
    std::vector<std::size_t> members;
    std::vector<const Features*> points;
    for (std::size_t i = 0; i < plan.draws.size(); ++i)
      if (plan.class_of_draw[i] == cls) members.push_back(i), points.push_back(&features[i]);
    const int k = std::min(clusters, static_cast<int>(members.size()) / MinimumClusterDraws);
    if (k < 2) continue;
    const std::vector<int> cluster = Clusters(points, k);
    std::vector<int> class_of_cluster(k, -1);
    bool kind_class_used = false;
    for (std::size_t m = 0; m < members.size(); ++m) {
      int& id = class_of_cluster[cluster[m]];
      if (id < 0) {
        id = kind_class_used ? static_cast<int>(plan.code_points.size()) : cls;
        if (kind_class_used) plan.code_points.push_back(0);
        kind_class_used = true;
      }
      plan.class_of_draw[members[m]] = id;
    }
  }
}

// The residual variance is what the classes vary outside their axes, per
// feature; a class of few samples has little there, so it is kept to at
// least a quarter of the classes' mean variance per feature.
std::vector<BackgroundClass> MeasureBackground(const Background& plan, const std::vector<Features>& features,
                                               float& residual) {
  std::vector<ClassMoments> moments(plan.code_points.size());
  for (std::size_t i = 0; i < plan.draws.size(); ++i) moments[plan.class_of_draw[i]].Add(features[i]);
  std::vector<ClassShape> shapes(moments.size());
  for (std::size_t c = 0; c < moments.size(); ++c) shapes[c] = ShapeOf(moments[c]);
  // The variance outside the axes, pooled over the classes.
  double rest = 0, per_feature = 0;
  for (const ClassShape& s : shapes) {
    per_feature += s.feature_variance;
    double sum = s.trailing_variance * (FeatureDim - AxisCount);
    for (int j = BackgroundAxes; j < AxisCount; ++j) sum += s.variances[j];
    rest += sum / (FeatureDim - BackgroundAxes);
  }
  residual = static_cast<float>(std::max(rest, 0.25 * per_feature) / static_cast<double>(shapes.size()));
  std::vector<BackgroundClass> classes(shapes.size());
  for (std::size_t c = 0; c < shapes.size(); ++c) {
    classes[c].code_point = plan.code_points[c];
    classes[c].axes.resize(BackgroundAxes);
    classes[c].variances.resize(BackgroundAxes);
    for (int k = 0; k < FeatureDim; ++k) classes[c].mean[k] = static_cast<float>(shapes[c].mean[k]);
    for (int j = 0; j < BackgroundAxes; ++j) {
      for (int k = 0; k < FeatureDim; ++k) classes[c].axes[j][k] = static_cast<float>(shapes[c].axes[j][k]);
      classes[c].variances[j] = static_cast<float>(std::max<double>(shapes[c].variances[j], residual));
    }
  }
  return classes;
}

std::vector<Judged> JudgeAll(const Model& model, const std::vector<Draw>& draws, const std::vector<FontSource>& fonts,
                             std::uint64_t seed, int threads, Progress& progress, std::string_view stage) {
  std::vector<PackedBitmap> bitmaps;
  FeaturesOf(draws, fonts, seed, EvaluationMix(), threads, progress, stage, &bitmaps);
  std::vector<Judged> judged(draws.size());
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 16;
  ParallelFor(draws.size(), options, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const Recognition r = Recognize(model, Bitmap(bitmaps[i].bytes()), ExactPipelineOptions());
      const auto* in_set = std::get_if<evaluation::InSet>(&draws[i].label);
      judged[i] = {draws[i].label, in_set && r.classes[0] == in_set->class_index,
                   RejectionInputsOf(r, Bitmap(bitmaps[i].bytes())), r.rejection_score};
    }
  });
  return judged;
}

std::vector<FontSource> ResolveFonts(const std::vector<std::string>& requests) {
  std::vector<FontSource> fonts;
  for (const std::string& r : requests) fonts.push_back({r, FindFont(r), NameKey(r)});
  return fonts;
}

std::vector<int> IndicesOf(const std::vector<FontSource>& fonts, const std::vector<std::string>& requests, bool in) {
  std::vector<int> indices;
  for (int i = 0; i < static_cast<int>(fonts.size()); ++i) {
    const bool listed = std::find(requests.begin(), requests.end(), fonts[i].request) != requests.end();
    if (listed == in) indices.push_back(i);
  }
  return indices;
}

// In-set samples of the classes, and out-of-set samples of the characters
// `keep` selects, from the fonts `font_indices`, and noise.
std::vector<Draw> PlanJudged(const std::vector<BackgroundCharacter>& characters, const std::vector<FontSource>& fonts,
                             const std::vector<int>& font_indices, int class_samples, int character_samples,
                             const std::function<bool(std::size_t)>& keep, int noise_samples, int first_number) {
  std::vector<Draw> draws;
  for (int f : font_indices) {
    const FontFace face(fonts[f].location);
    for (int c = 0; c < ClassCount; ++c)
      if (face.HasGlyph(ClassCodePoint(c)))
        for (int n = 0; n < class_samples; ++n)
          draws.push_back({f, ClassCodePoint(c), first_number + n, evaluation::InSet{c}});
    for (std::size_t i = 0; i < characters.size(); ++i)
      if (keep(i) && face.HasGlyph(characters[i].code_point))
        for (int n = 0; n < character_samples; ++n)
          draws.push_back({f, characters[i].code_point, first_number + n, OutOfSetLabel(characters[i].kind)});
  }
  for (int k = 0; k < static_cast<int>(Noise::Kinds); ++k)
    for (int n = 0; n < noise_samples; ++n)
      draws.push_back({-1, static_cast<char32_t>(k), first_number + n, NoiseLabel(k)});
  return draws;
}

// Background classes of `characters` in the fonts `background_fonts`, and
// of the kinds of noise; no rule yet.
RejectionValues BuildBackground(const std::vector<BackgroundCharacter>& characters,
                                const std::vector<FontSource>& fonts, const std::vector<int>& background_fonts,
                                const RejectionTrainingOptions& options, std::uint64_t seed, int threads,
                                Progress& progress) {
  Background plan =
      PlanBackground(characters, fonts, background_fonts, options.samples_per_font, options.noise_samples);
  RejectionValues values;
  const auto features =
      FeaturesOf(plan.draws, fonts, seed, TrainingMix(), threads, progress, "rendering the background classes");
  SplitNoiseClasses(plan, features, options.noise_clusters);
  values.classes = MeasureBackground(plan, features, values.residual);
  return values;
}

// The rule fitted on samples of the fonts `faces` (of `fonts`) as `model`
// with the background of `values` judges them; its level rejects
// options.rejected_right of the right answers of fresh samples of them.
// A fit whose steps are not numbers has no rule to give.
FitOutcome FitRuleOn(const Model& model, RejectionValues& values, const std::vector<BackgroundCharacter>& characters,
                     const std::vector<FontSource>& fonts, const std::vector<int>& faces,
                     const RejectionTrainingOptions& options, std::uint64_t seed, int threads, Progress& progress) {
  const auto draws = PlanJudged(
      characters, fonts, faces, options.class_samples, 1, [](std::size_t i) { return i % 3 == 0; },
      options.noise_samples, 1000);
  const auto judged =
      JudgeAll(model.WithRejection(values), draws, fonts, seed, threads, progress, "judging the rule's samples");
  const FitLimits limits;
  progress.Start("fitting the rule", limits.iterations);
  const FitOutcome fit = FitRule(judged, values, limits, [&progress](int) { progress.Advance(1); });
  progress.Start("the rule's fit " + FitOutcomeText(fit), fit.iterations);
  progress.Advance(fit.iterations);
  if (fit.stop == FitStop::NotFinite)
    throw std::runtime_error("the rejection rule cannot be fitted: its fit " + FitOutcomeText(fit) +
                             " (some judged sample's inputs are not numbers)");
  // Samples numbered after those of the fit.
  const auto level_draws = PlanJudged(
      {}, fonts, faces, options.level_samples, 0, [](std::size_t) { return false; }, 0, 1 + options.class_samples);
  SetLevel(JudgeAll(model.WithRejection(values), level_draws, fonts, seed, threads, progress,
                    "judging the samples of the level"),
           values, options.rejected_right);
  return fit;
}

// Background classes, then the rule fitted on the tuning fonts' samples;
// its level rejects options.rejected_right of the tuning fonts' right
// answers, moved up by `level_offset`.
FittedRejection BuildRejection(const Model& model, const std::vector<BackgroundCharacter>& characters,
                               const std::vector<FontSource>& fonts, const std::vector<int>& background_fonts,
                               const std::vector<FontSource>& tuning, const RejectionTrainingOptions& options,
                               std::uint64_t seed, int threads, Progress& progress, double level_offset) {
  FittedRejection fitted;
  fitted.values = BuildBackground(characters, fonts, background_fonts, options, seed, threads, progress);
  std::vector<int> all_tuning(tuning.size());
  std::iota(all_tuning.begin(), all_tuning.end(), 0);
  fitted.fit = FitRuleOn(model, fitted.values, characters, tuning, all_tuning, options, seed, threads, progress);
  fitted.values.bias = static_cast<float>(fitted.values.bias - level_offset);
  return fitted;
}

// The model `base` describes, trained without the fonts `left_out`.
Model TrainWithout(const TrainingOptions& base, const std::vector<std::string>& left_out, const std::string& part) {
  TrainingOptions without = base;
  without.progress = WithinPart(base.progress, part);
  without.fonts.clear();
  for (const std::string& f : base.fonts)
    if (std::find(left_out.begin(), left_out.end(), f) == left_out.end()) without.fonts.push_back(f);
  without.validation_fonts.clear();
  without.errors_folder.clear();
  return Train(without).model;
}

std::string FacesText(const std::vector<std::string>& faces) { return fmt::format("{}", fmt::join(faces, ", ")); }

// Every font named in `requests` must be one of the model's, and some of
// the model's fonts must be left to train on without them.
void CheckAmongFonts(const std::vector<std::string>& requests, const std::vector<std::string>& fonts,
                     std::string_view what) {
  for (const std::string& r : requests)
    if (std::find(fonts.begin(), fonts.end(), r) == fonts.end())
      throw std::invalid_argument(fmt::format("{} '{}' is not one of the model's fonts (--font)", what, r));
  const bool all = std::all_of(fonts.begin(), fonts.end(), [&](const std::string& f) {
    return std::find(requests.begin(), requests.end(), f) != requests.end();
  });
  if (all && !fonts.empty())
    throw std::invalid_argument(fmt::format("{}s take every font of the model: none is left to train on", what));
}

// A bar as a line of text gives it: its ink box width over the text height
// (the size of the font's ordinary characters), and which bar it is.
struct BarSample {
  double ratio;
  bool one;
};

std::vector<BarSample> BarSamples(const std::vector<FontSource>& fonts, const std::vector<int>& font_indices,
                                  int samples, std::uint64_t seed, int threads, DegradationMix mix,
                                  Progress& progress) {
  std::vector<Draw> draws;
  for (int f : font_indices) {
    const FontFace face(fonts[f].location);
    for (const int c : {HyphenClass, OneClass})
      if (face.HasGlyph(ClassCodePoint(c)))
        for (int n = 0; n < samples; ++n) draws.push_back({f, ClassCodePoint(c), n, evaluation::InSet{c}});
  }
  std::vector<BarSample> bars(draws.size());
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 64;
  FacePool pool(fonts, ResolveThreads(threads));
  mix.text_size = 1;
  progress.Start("rendering bars", draws.size());
  ParallelFor(draws.size(), options, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const Draw& d = draws[i];
      SampleRandom random(seed ^ 0xBA5ull, fonts[d.font].key, d.code_point, d.number);
      const Degradation degradation = DrawDegradation(random, mix);
      const PackedBitmap bitmap = RenderCharacter(pool.Face(chunk.worker, d.font), d.code_point, degradation);
      bars[i] = {bitmap.ink_box().width / degradation.ink_size,
                 d.label == evaluation::Label{evaluation::InSet{OneClass}}};
    }
    progress.Advance(chunk.end - chunk.begin);
  });
  return bars;
}

// The rule's probability that a bar of this ratio is 一.
double ProbabilityOfOne(double ratio, double threshold, double spread) {
  const double z = (ratio - threshold) / spread;
  return 0.5 + 0.5 * z / (1 + std::fabs(z));
}

// The threshold with the fewest errors (the middle of the widest such
// gap), then the spread that gives the samples the greatest likelihood.
void FitBarRule(std::vector<BarSample> bars, RejectionValues& values) {
  if (bars.empty()) return;
  std::sort(bars.begin(), bars.end(), [](const BarSample& a, const BarSample& b) { return a.ratio < b.ratio; });
  // Errors with the threshold after sample i: ones at or below, hyphens above.
  long hyphens_above = 0;
  for (const BarSample& b : bars) hyphens_above += !b.one;
  long ones_below = 0, best_errors = -1;
  double threshold = bars.front().ratio, best_gap = -1;
  for (std::size_t i = 0; i + 1 < bars.size(); ++i) {
    ones_below += bars[i].one;
    hyphens_above -= !bars[i].one;
    const long errors = ones_below + hyphens_above;
    const double gap = bars[i + 1].ratio - bars[i].ratio;
    if (best_errors < 0 || errors < best_errors || (errors == best_errors && gap > best_gap)) {
      best_errors = errors;
      best_gap = gap;
      threshold = (bars[i].ratio + bars[i + 1].ratio) / 2;
    }
  }
  double best_spread = 0.1, best_likelihood = -INFINITY;
  for (double spread = 0.002; spread < 2; spread *= 1.1) {
    double likelihood = 0;
    for (const BarSample& b : bars) {
      const double p = ProbabilityOfOne(b.ratio, threshold, spread);
      likelihood += std::log(std::max(1e-12, b.one ? p : 1 - p));
    }
    if (likelihood > best_likelihood) best_likelihood = likelihood, best_spread = spread;
  }
  values.bar_threshold = static_cast<float>(threshold);
  values.bar_spread = static_cast<float>(best_spread);
}

// The bar rule's figures on bar samples.
BarFigures MeasureBars(const std::vector<BarSample>& bars, const RejectionValues& values) {
  BarFigures f;
  f.bars = static_cast<long>(bars.size());
  for (const BarSample& b : bars) {
    const double p = ProbabilityOfOne(b.ratio, values.bar_threshold, values.bar_spread);
    const bool right = (p > 0.5) == b.one;
    f.right += right;
    if (b.ratio > 0) {
      ++f.inked;
      f.inked_right += right;
    }
    if (std::max(p, 1 - p) * 255 >= ConfidentBarByte) {
      ++f.sure;
      f.sure_right += right;
    }
  }
  return f;
}

// What every step of a run shares: the options, the fonts, the background
// vocabulary and the part of it trained on.
struct RejectionRun {
  const RejectionTrainingOptions& options;
  const TrainingOptions& base;
  int threads;
  std::vector<FontSource> fonts, tuning;
  std::vector<BackgroundCharacter> vocabulary;
  int every;  // every this many-th character of the vocabulary is never trained on
  std::vector<BackgroundCharacter> trained_characters;
};

// The run of `options`, once they are checked.
RejectionRun PrepareRun(const RejectionTrainingOptions& options) {
  const TrainingOptions& base = options.model_training;
  RejectionRun run{options, base, base.threads, ResolveFonts(base.fonts), ResolveFonts(base.validation_fonts), {},
                   0,       {}};
  if (run.tuning.empty()) throw std::invalid_argument("the rule needs tuning fonts (the model's validation fonts)");
  CheckAmongFonts(options.held_out_fonts, base.fonts, "the held-out font");
  CheckAmongFonts(options.calibration_fonts, base.fonts, "the calibration font");
  for (const std::string& f : options.calibration_fonts)
    if (std::find(options.held_out_fonts.begin(), options.held_out_fonts.end(), f) != options.held_out_fonts.end())
      throw std::invalid_argument("'" + f + "' cannot both set the level and be held out for the figures");
  run.vocabulary = BackgroundVocabulary();
  run.every = std::max(2, options.held_out_every);
  for (std::size_t i = 0; i < run.vocabulary.size(); ++i)
    if (static_cast<int>(i % run.every) != run.every - 1) run.trained_characters.push_back(run.vocabulary[i]);
  return run;
}

bool IsHeldOutCharacter(const RejectionRun& run, char32_t code_point) {
  bool held_out = false;
  for (std::size_t v = run.every - 1; v < run.vocabulary.size(); v += run.every)
    held_out |= run.vocabulary[v].code_point == code_point;
  return held_out;
}

// The tuning fonts are variants of the training fonts, easier than a face
// never seen, so a level set on them alone rejects more right answers of
// such a face than it should. The same training, done without the
// calibration fonts, shows how much more: the offset is the score past
// which options.rejected_right of those fonts' right answers lie, measured
// from the level the tuning fonts set. Their figures at the moved level
// (characters never trained on, and noise) are what choices of the rule
// may be made on, the held-out fonts' not: so they take more samples of
// each character than the held-out figures do.
LevelCalibration Calibrate(const RejectionRun& run) {
  const RejectionTrainingOptions& options = run.options;
  const std::string part = "level, without " + FacesText(options.calibration_fonts);
  const Model model = TrainWithout(run.base, options.calibration_fonts, part);
  Progress progress(WithinPart(run.base.progress, part));
  const FittedRejection fitted =
      BuildRejection(model, run.trained_characters, run.fonts, IndicesOf(run.fonts, options.calibration_fonts, false),
                     run.tuning, options, run.base.seed, run.threads, progress, 0);
  const int every = run.every;
  const auto draws = PlanJudged(
      run.vocabulary, run.fonts, IndicesOf(run.fonts, options.calibration_fonts, true), options.level_samples, 4,
      [every](std::size_t i) { return static_cast<int>(i % every) == every - 1; }, options.noise_samples, 3000);
  std::vector<Judged> judged = JudgeAll(model.WithRejection(fitted.values), draws, run.fonts,
                                        run.base.seed ^ 0x1E7E1ull, run.threads, progress, "judging its figures");
  LevelCalibration calibration;
  calibration.faces = options.calibration_fonts;
  calibration.rejected_right = options.rejected_right;
  calibration.fit = fitted.fit;
  calibration.offset = LevelRejecting(judged, options.rejected_right);
  for (Judged& j : judged) j.score -= calibration.offset;
  calibration.figures = MeasureRule(judged);
  return calibration;
}

// A model, background and rule that never saw the held-out fonts nor every
// run.every-th character, on those fonts' samples.
HeldOutFigures MeasureHeldOut(const RejectionRun& run, double level_offset) {
  const RejectionTrainingOptions& options = run.options;
  const std::vector<int> held_out = IndicesOf(run.fonts, options.held_out_fonts, true);
  const std::vector<int> others = IndicesOf(run.fonts, options.held_out_fonts, false);
  const std::string part = "figures, without " + FacesText(options.held_out_fonts);
  const Model model = TrainWithout(run.base, options.held_out_fonts, part);
  Progress progress(WithinPart(run.base.progress, part));
  const FittedRejection fitted = BuildRejection(model, run.trained_characters, run.fonts, others, run.tuning, options,
                                                run.base.seed, run.threads, progress, level_offset);
  const auto draws = PlanJudged(
      run.vocabulary, run.fonts, held_out, options.class_samples, 1, [](std::size_t) { return true; },
      options.noise_samples, 2000);
  const auto judged = JudgeAll(model.WithRejection(fitted.values), draws, run.fonts, run.base.seed ^ 0x5EEDull,
                               run.threads, progress, "judging the held-out faces");
  // In-set samples and noise count for both; a character for one.
  std::vector<Judged> unseen_characters, seen_characters;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    const bool character = !IsInSet(draws[i].label) && draws[i].font >= 0;
    const bool never_trained = character && IsHeldOutCharacter(run, draws[i].code_point);
    if (!character || never_trained) unseen_characters.push_back(judged[i]);
    if (!character || !never_trained) seen_characters.push_back(judged[i]);
  }
  HeldOutFigures figures;
  figures.faces = options.held_out_fonts;
  figures.fit = fitted.fit;
  figures.unseen_characters = MeasureRule(unseen_characters);
  figures.seen_characters = MeasureRule(seen_characters);
  RejectionValues bar_rule;
  FitBarRule(BarSamples(run.fonts, others, options.bar_samples, run.base.seed, run.threads, TrainingMix(), progress),
             bar_rule);
  const auto held_out_bars = [&](const DegradationMix& mix) {
    return BarSamples(run.fonts, held_out, options.bar_samples, run.base.seed ^ 1, run.threads, mix, progress);
  };
  figures.bars_at_scan_rates = MeasureBars(held_out_bars(EvaluationMix()), bar_rule);
  figures.bars_in_training_mix = MeasureBars(held_out_bars(TrainingMix()), bar_rule);
  return figures;
}

// The data that is written: every font and character, with the shipped
// model. The model's own values only: its rejection file, if any, is what
// this run replaces.
FittedRejection FitShipped(const RejectionRun& run, double level_offset) {
  const Model model = Model::LoadWithoutRejection(run.options.model_file);
  std::vector<int> all(run.fonts.size());
  std::iota(all.begin(), all.end(), 0);
  Progress progress(WithinPart(run.base.progress, "shipped data"));
  FittedRejection shipped = BuildRejection(model, run.vocabulary, run.fonts, all, run.tuning, run.options,
                                           run.base.seed, run.threads, progress, level_offset);
  FitBarRule(BarSamples(run.fonts, all, run.options.bar_samples, run.base.seed, run.threads, TrainingMix(), progress),
             shipped.values);
  shipped.values.made_for = model.Fingerprint();
  return shipped;
}

}  // namespace

RejectionTrainingResult TrainRejection(const RejectionTrainingOptions& options) {
  const RejectionRun run = PrepareRun(options);
  RejectionRunFigures figures;
  figures.vocabulary = run.vocabulary.size();
  figures.noise_clusters = options.noise_clusters;
  if (!options.calibration_fonts.empty()) figures.calibration = Calibrate(run);
  const double level_offset = figures.calibration ? figures.calibration->offset : 0;
  if (!options.held_out_fonts.empty()) figures.held_out = MeasureHeldOut(run, level_offset);
  figures.shipped = FitShipped(run, level_offset);
  return {figures.shipped.values, RejectionReport(figures), RejectionSummary(figures)};
}

}  // namespace zuraru::training
