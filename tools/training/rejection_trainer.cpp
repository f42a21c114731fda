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

#include "text/format.hpp"
#include "training/class_statistics.hpp"
#include "training/font.hpp"
#include "training/out_of_set.hpp"
#include "training/progress.hpp"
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
  int label;  // class index, or -1 - OutOfSet kind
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

constexpr int ConfidentBarByte = 200;

int NoiseLabel(int kind) { return -1 - static_cast<int>(OutOfSet::NoiseStart) - kind; }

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
        plan.draws.push_back({font_indices[i], ch.code_point, n, -1 - static_cast<int>(ch.kind)});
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
      const Recognition r = Recognize(model, Bitmap(bitmaps[i].bytes()));
      judged[i] = {draws[i].label, draws[i].label >= 0 && r.classes[0] == draws[i].label,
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
        for (int n = 0; n < class_samples; ++n) draws.push_back({f, ClassCodePoint(c), first_number + n, c});
    for (std::size_t i = 0; i < characters.size(); ++i)
      if (keep(i) && face.HasGlyph(characters[i].code_point))
        for (int n = 0; n < character_samples; ++n)
          draws.push_back({f, characters[i].code_point, first_number + n, -1 - static_cast<int>(characters[i].kind)});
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
void FitRuleOn(const Model& model, RejectionValues& values, const std::vector<BackgroundCharacter>& characters,
               const std::vector<FontSource>& fonts, const std::vector<int>& faces,
               const RejectionTrainingOptions& options, std::uint64_t seed, int threads, Progress& progress) {
  const auto draws = PlanJudged(
      characters, fonts, faces, options.class_samples, 1, [](std::size_t i) { return i % 3 == 0; },
      options.noise_samples, 1000);
  FitRule(JudgeAll(model.WithRejection(values), draws, fonts, seed, threads, progress, "judging the rule's samples"),
          values);
  // Samples numbered after those of the fit.
  const auto level_draws = PlanJudged(
      {}, fonts, faces, options.level_samples, 0, [](std::size_t) { return false; }, 0, 1 + options.class_samples);
  SetLevel(JudgeAll(model.WithRejection(values), level_draws, fonts, seed, threads, progress,
                    "judging the samples of the level"),
           values, options.rejected_right);
}

// Background classes, then the rule fitted on the tuning fonts' samples;
// its level rejects options.rejected_right of the tuning fonts' right
// answers, moved up by `level_offset`.
RejectionValues BuildRejection(const Model& model, const std::vector<BackgroundCharacter>& characters,
                               const std::vector<FontSource>& fonts, const std::vector<int>& background_fonts,
                               const std::vector<FontSource>& tuning, const RejectionTrainingOptions& options,
                               std::uint64_t seed, int threads, Progress& progress, double level_offset) {
  RejectionValues values = BuildBackground(characters, fonts, background_fonts, options, seed, threads, progress);
  std::vector<int> all_tuning(tuning.size());
  std::iota(all_tuning.begin(), all_tuning.end(), 0);
  FitRuleOn(model, values, characters, tuning, all_tuning, options, seed, threads, progress);
  values.bias = static_cast<float>(values.bias - level_offset);
  return values;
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

// How far the level moves, and the figures of the faces that moved it.
struct Calibration {
  double offset = 0;
  std::string report;
};

std::string FacesText(const std::vector<std::string>& faces) { return fmt::format("{}", fmt::join(faces, ", ")); }

// The tuning fonts are variants of the training fonts, easier than a face
// never seen, so a level set on them alone rejects more right answers of
// such a face than it should. The same training, done without the
// calibration fonts, shows how much more: the offset is the score past
// which options.rejected_right of those fonts' right answers lie, measured
// from the level the tuning fonts set. Their figures at the moved level
// (characters never trained on, and noise) are what choices of the rule
// may be made on, the held-out fonts' not: so they take more samples of
// each character than the held-out figures do.
Calibration Calibrate(const std::vector<BackgroundCharacter>& vocabulary, int every,
                      const std::vector<BackgroundCharacter>& trained_characters, const std::vector<FontSource>& fonts,
                      const std::vector<FontSource>& tuning, const RejectionTrainingOptions& options, int threads) {
  const TrainingOptions& base = options.model_training;
  const std::string part = "level, without " + FacesText(options.calibration_fonts);
  const Model model = TrainWithout(base, options.calibration_fonts, part);
  Progress progress(WithinPart(base.progress, part));
  const RejectionValues values =
      BuildRejection(model, trained_characters, fonts, IndicesOf(fonts, options.calibration_fonts, false), tuning,
                     options, base.seed, threads, progress, 0);
  const auto draws = PlanJudged(
      vocabulary, fonts, IndicesOf(fonts, options.calibration_fonts, true), options.level_samples, 4,
      [every](std::size_t i) { return static_cast<int>(i % every) == every - 1; }, options.noise_samples, 3000);
  std::vector<Judged> judged = JudgeAll(model.WithRejection(values), draws, fonts, base.seed ^ 0x1E7E1ull, threads,
                                        progress, "judging its figures");
  Calibration calibration;
  calibration.offset = LevelRejecting(judged, options.rejected_right);
  for (Judged& j : judged) j.score -= calibration.offset;
  const std::string share = fmt::format("{:.1f} %", 100 * options.rejected_right);
  calibration.report = fmt::format(
      "level: the one at which the rule rejects {} of the tuning fonts' right answers, moved by {:+.3f}: the\n"
      "  same training without {} rejects {} of their right answers there\n",
      share, calibration.offset, FacesText(options.calibration_fonts), share);
  calibration.report += "\n" + FiguresText("Calibration faces (" + FacesText(options.calibration_fonts) +
                                               "), characters never trained on, at the moved level:",
                                           judged);
  return calibration;
}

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
        for (int n = 0; n < samples; ++n) draws.push_back({f, ClassCodePoint(c), n, c});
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
      bars[i] = {bitmap.ink_box().width / degradation.ink_size, d.label == OneClass};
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

std::string BarFiguresText(const std::vector<BarSample>& bars, const RejectionValues& values) {
  long right = 0, sure = 0, sure_right = 0, inked = 0, inked_right = 0;
  for (const BarSample& b : bars) {
    const double p = ProbabilityOfOne(b.ratio, values.bar_threshold, values.bar_spread);
    const bool called_one = p > 0.5;
    right += called_one == b.one;
    // The defects may leave no ink at all: no bar to tell apart.
    if (b.ratio > 0) {
      ++inked;
      inked_right += called_one == b.one;
    }
    if (std::max(p, 1 - p) * 255 >= ConfidentBarByte) {
      ++sure;
      sure_right += called_one == b.one;
    }
  }
  const long n = static_cast<long>(bars.size());
  return fmt::format(
             "    the two bars told apart: {} ({} of {}); at confidence >= {}: {} of the bars, {} of them right\n",
             text::Percent(right, n), right, n, ConfidentBarByte, text::Percent(sure, n),
             text::Percent(sure_right, sure)) +
         fmt::format("    of the {} renderings that kept some ink: {} ({} of them)\n", inked,
                     text::Percent(inked_right, inked), inked_right);
}

}  // namespace

RejectionTrainingResult TrainRejection(const RejectionTrainingOptions& options) {
  const TrainingOptions& base = options.model_training;
  const int threads = base.threads;
  const auto fonts = ResolveFonts(base.fonts);
  const auto tuning = ResolveFonts(base.validation_fonts);
  if (tuning.empty()) throw std::invalid_argument("the rule needs tuning fonts (the model's validation fonts)");
  CheckAmongFonts(options.held_out_fonts, base.fonts, "the held-out font");
  CheckAmongFonts(options.calibration_fonts, base.fonts, "the calibration font");
  for (const std::string& f : options.calibration_fonts)
    if (std::find(options.held_out_fonts.begin(), options.held_out_fonts.end(), f) != options.held_out_fonts.end())
      throw std::invalid_argument("'" + f + "' cannot both set the level and be held out for the figures");
  const auto vocabulary = BackgroundVocabulary();
  const int every = std::max(2, options.held_out_every);
  std::vector<BackgroundCharacter> trained_characters;
  for (std::size_t i = 0; i < vocabulary.size(); ++i)
    if (static_cast<int>(i % every) != every - 1) trained_characters.push_back(vocabulary[i]);

  RejectionTrainingResult result;
  result.report = "Rejection of inputs that are none of the 33 classes\n\n";
  result.report += fmt::format("background vocabulary: {} characters, {} kinds of noise in up to {} clusters each\n",
                               vocabulary.size(), static_cast<int>(Noise::Kinds), options.noise_clusters);
  double level_offset = 0;
  if (!options.calibration_fonts.empty()) {
    const Calibration calibration = Calibrate(vocabulary, every, trained_characters, fonts, tuning, options, threads);
    level_offset = calibration.offset;
    result.report += calibration.report;
  }

  // Held out: a model, background and rule that never saw the held-out
  // fonts nor every {every}th character.
  if (!options.held_out_fonts.empty()) {
    const std::string part = "figures, without " + FacesText(options.held_out_fonts);
    const Model held_out_model = TrainWithout(base, options.held_out_fonts, part);
    Progress progress(WithinPart(base.progress, part));
    const RejectionValues values =
        BuildRejection(held_out_model, trained_characters, fonts, IndicesOf(fonts, options.held_out_fonts, false),
                       tuning, options, base.seed, threads, progress, level_offset);
    const auto draws = PlanJudged(
        vocabulary, fonts, IndicesOf(fonts, options.held_out_fonts, true), options.class_samples, 1,
        [](std::size_t) { return true; }, options.noise_samples, 2000);
    std::vector<Judged> unseen_characters, seen_characters;
    const auto judged = JudgeAll(held_out_model.WithRejection(values), draws, fonts, base.seed ^ 0x5EEDull, threads,
                                 progress, "judging the held-out faces");
    for (std::size_t i = 0; i < judged.size(); ++i) {
      bool held_out_character = false;
      if (draws[i].label < 0 && draws[i].font >= 0) {
        for (std::size_t v = every - 1; v < vocabulary.size(); v += every)
          held_out_character |= vocabulary[v].code_point == draws[i].code_point;
      }
      if (draws[i].label >= 0 || draws[i].font < 0 || held_out_character) unseen_characters.push_back(judged[i]);
      if (draws[i].label >= 0 || draws[i].font < 0 || !held_out_character) seen_characters.push_back(judged[i]);
    }
    result.report +=
        "\n" + FiguresText("Held-out faces (" + FacesText(options.held_out_fonts) + "), characters never trained on:",
                           unseen_characters);
    result.report += "\n" + FiguresText("Held-out faces, characters trained on in other faces:", seen_characters);
    RejectionValues bar_rule;
    FitBarRule(BarSamples(fonts, IndicesOf(fonts, options.held_out_fonts, false), options.bar_samples, base.seed,
                          threads, TrainingMix(), progress),
               bar_rule);
    // Measured like the other held-out figures, with the defects of real
    // scans at fixed rates, and with the training mix's harsher ones.
    result.report += "\nThe two bars by the text height, on the held-out faces (rule from the other faces):\n";
    for (const auto& [name, mix] : {std::pair{"defects of real scans at fixed rates", EvaluationMix()},
                                    std::pair{"the training mix of defects", TrainingMix()}})
      result.report += fmt::format("  with {}:\n", name) +
                       BarFiguresText(BarSamples(fonts, IndicesOf(fonts, options.held_out_fonts, true),
                                                 options.bar_samples, base.seed ^ 1, threads, mix, progress),
                                      bar_rule);
    const RuleFigures f = FiguresAt(unseen_characters, 0);
    const OutOfSetTotals totals = TotalsOf(f);
    result.summary = fmt::format("held out: {} of out-of-set inputs accepted, {} of right answers rejected",
                                 text::Percent(totals.accepted, totals.out), text::Percent(f.right_rejected, f.right));
  }

  // Shipped: every font and character, with the shipped model.
  // The model's own values only: its rejection file, if any, is what this
  // run replaces.
  const Model model = Model::LoadWithoutRejection(options.model_file);
  std::vector<int> all(fonts.size());
  std::iota(all.begin(), all.end(), 0);
  Progress progress(WithinPart(base.progress, "shipped data"));
  result.rejection =
      BuildRejection(model, vocabulary, fonts, all, tuning, options, base.seed, threads, progress, level_offset);
  FitBarRule(BarSamples(fonts, all, options.bar_samples, base.seed, threads, TrainingMix(), progress),
             result.rejection);
  result.rejection.made_for = model.Fingerprint();
  result.report += fmt::format("\nshipped: {} background classes, residual variance {:.6g}\n",
                               result.rejection.classes.size(), result.rejection.residual);
  result.report += "rule weights:";
  for (float w : result.rejection.weights) result.report += fmt::format(" {:.6g}", w);
  result.report += ";\n  of the products:";
  for (float w : result.rejection.product_weights) result.report += fmt::format(" {:.6g}", w);
  result.report += fmt::format(", bias {:.6g}\n", result.rejection.bias);
  result.report += fmt::format("bar rule: threshold {:.6g}, spread {:.6g} (width over text height)\n",
                               result.rejection.bar_threshold, result.rejection.bar_spread);
  return result;
}

}  // namespace zuraru::training
