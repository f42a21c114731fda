#include "training/trainer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "evaluation/figures.hpp"
#include "text/format.hpp"
#include "training/calibration.hpp"
#include "training/class_statistics.hpp"
#include "training/font.hpp"
#include "training/progress.hpp"
#include "training/renderer.hpp"
#include "training/sample_images.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::training {
namespace {

// Cross-validation by sample number when the sources cannot be held out
// one at a time.
constexpr int NumberFolds = 5;
// Validation fonts draw their degradations from a stream of their own.
constexpr std::uint64_t ValidationStream = 0x56414C4944415445ull;
constexpr std::uint64_t EvaluationStream = 0x4556414C55415445ull;
// Residual variance candidates: factors of the mean feature variance on a
// grid of half octaves from ResidualLowest up.
constexpr int ResidualSteps = 15;
constexpr double ResidualLowest = 1.0 / 64;

// body(item, worker) for every item in [0, count) on `threads` threads;
// worker is 0 .. threads - 1, for per-thread state.
void ForEach(std::size_t count, int threads, const std::function<void(std::size_t, int)>& body,
             Progress* progress = nullptr) {
  ParallelOptions options;
  options.threads = threads;
  options.chunk = 16;
  ParallelFor(count, options, [&](const ParallelChunk& chunk) {
    for (std::size_t item = chunk.begin; item < chunk.end; ++item) body(item, chunk.worker);
    if (progress) progress->Advance(chunk.end - chunk.begin);
  });
}

struct Source {
  std::string name;
  std::optional<FontLocation> font;
  std::vector<imageio::LabelledImage> images;
  std::array<bool, ClassCount> classes{};
  std::array<long, ClassCount> counts{};
};

struct Sample {
  int class_index;
  int source;
  int number;      // within its source and class
  int image = -1;  // into the source's images, for sample images
};

// What a held-out sample's model made of it.
struct Ranking {
  std::array<int, RankedClasses> classes{};
  int confidence_index = 0;
  float own_distance = 0;   // to the sample's own class
  float nearest_other = 0;  // to the nearest other class
  float second = 0;         // of the second class in the ranking
};

Ranking Rank(const Model& model, const Features& features, int own_class) {
  const std::array<float, ClassCount> distance = ClassDistances(model, features);
  Ranking ranking;
  ranking.own_distance = distance[own_class];
  ranking.nearest_other = INFINITY;
  for (int c = 0; c < ClassCount; ++c)
    if (c != own_class) ranking.nearest_other = std::min(ranking.nearest_other, distance[c]);
  const Recognition recognition = RecognizeDistances(model, distance);
  ranking.classes = recognition.classes;
  ranking.second = recognition.class_distances[1];
  ranking.confidence_index = ConfidenceTableIndex(recognition.class_distances[0], recognition.class_distances[1]);
  return ranking;
}

std::vector<Source> ResolveSources(const TrainingOptions& options) {
  std::vector<Source> sources;
  for (const auto& request : options.fonts) {
    Source source;
    source.name = request;
    source.font = FindFont(request);
    const FontFace face(*source.font);
    bool any = false;
    for (int c = 0; c < ClassCount; ++c) any |= source.classes[c] = face.HasGlyph(ClassCodePoint(c));
    if (!any) throw FontError("font '" + request + "' has a glyph for none of the classes");
    sources.push_back(std::move(source));
  }
  for (const auto& set : options.sample_sets) {
    Source source;
    source.name = set.string();
    source.images = ListLabelledImages(set);
    for (const auto& image : source.images) source.classes[image.label] = true;
    sources.push_back(std::move(source));
  }
  return sources;
}

std::vector<Sample> EnumerateSamples(std::vector<Source>& sources, int per_class) {
  std::vector<Sample> samples;
  for (int s = 0; s < static_cast<int>(sources.size()); ++s) {
    Source& source = sources[s];
    if (source.font) {
      for (int c = 0; c < ClassCount; ++c)
        if (source.classes[c])
          for (int i = 0; i < per_class; ++i) samples.push_back({c, s, i});
      for (int c = 0; c < ClassCount; ++c) source.counts[c] = source.classes[c] ? per_class : 0;
    } else {
      for (int i = 0; i < static_cast<int>(source.images.size()); ++i) {
        const int c = source.images[i].label;
        samples.push_back({c, s, static_cast<int>(source.counts[c]++), i});
      }
    }
  }
  return samples;
}

// Feature vectors of all samples through the library's pipeline. Every
// sample's degradation comes from its own key, so the thread that renders
// it does not matter.
std::vector<Features> ComputeFeatures(const std::vector<Source>& sources, const std::vector<Sample>& samples,
                                      std::uint64_t seed, const DegradationMix& mix, int threads, Progress& progress,
                                      const char* label) {
  std::vector<Features> features(samples.size());
  std::vector<std::string> errors(samples.size());
  std::vector<std::vector<std::unique_ptr<FontFace>>> faces(threads);
  for (auto& per_worker : faces) per_worker.resize(sources.size());
  progress.Start(label, samples.size());
  ForEach(
      samples.size(), threads,
      [&](std::size_t i, int worker) {
        const Sample& sample = samples[i];
        const Source& source = sources[sample.source];
        PackedBitmap bitmap;
        if (source.font) {
          auto& face = faces[worker][sample.source];
          if (!face) face = std::make_unique<FontFace>(*source.font);
          SampleRandom random(seed, NameKey(source.name), sample.class_index, sample.number);
          bitmap = RenderCharacter(*face, ClassCodePoint(sample.class_index), DrawDegradation(random, mix));
        } else {
          try {
            bitmap = ReadCharacterImage(source.images[sample.image].input.path);
          } catch (const SampleError& e) {
            errors[i] = e.what();
            return;
          }
        }
        features[i] = ExtractFeatures(bitmap);
      },
      &progress);
  std::string message;
  int failed = 0;
  for (const auto& error : errors)
    if (!error.empty() && ++failed <= 10) message += "\n  " + error;
  if (failed > 0)
    throw SampleError(std::to_string(failed) + " sample image(s) cannot be used:" + message +
                      (failed > 10 ? "\n  ..." : ""));
  return features;
}

struct FoldPlan {
  int folds = 0;
  bool by_source = false;
  std::vector<int> fold_of;  // per sample
};

bool EveryFoldTrainsEveryClass(const FoldPlan& plan, const std::vector<Sample>& samples) {
  std::vector<std::array<long, ClassCount>> held(plan.folds);
  std::array<long, ClassCount> total{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ++held[plan.fold_of[i]][samples[i].class_index];
    ++total[samples[i].class_index];
  }
  for (int k = 0; k < plan.folds; ++k)
    for (int c = 0; c < ClassCount; ++c)
      if (total[c] - held[k][c] < 2) return false;
  return true;
}

// Holds out one source at a time when that leaves every class trained in
// every fold (the honest test of an unseen font); else five folds by
// sample number.
FoldPlan PlanFolds(const std::vector<Source>& sources, const std::vector<Sample>& samples) {
  FoldPlan plan;
  if (sources.size() >= 2) {
    plan.folds = static_cast<int>(sources.size());
    plan.by_source = true;
    for (const auto& sample : samples) plan.fold_of.push_back(sample.source);
    if (EveryFoldTrainsEveryClass(plan, samples)) return plan;
  }
  plan = FoldPlan{};
  plan.folds = NumberFolds;
  for (const auto& sample : samples) plan.fold_of.push_back(sample.number % NumberFolds);
  if (EveryFoldTrainsEveryClass(plan, samples)) return plan;
  std::array<long, ClassCount> total{};
  for (const auto& sample : samples) ++total[sample.class_index];
  std::string missing;
  for (int c = 0; c < ClassCount; ++c)
    if (total[c] < 3)
      missing += std::string(missing.empty() ? "" : ", ") + ClassTextTable[c] + " (" + std::to_string(total[c]) + ")";
  throw std::invalid_argument("every class needs at least 3 samples; too few for: " + missing);
}

using Shapes = std::array<ClassShape, ClassCount>;

// The class covariances of one model.
struct ModelCovariances {
  std::array<ClassCovariance, ClassCount> classes;
};

// The hyphen and 一 are both one bar, and size normalisation stretches
// either over the whole square, so what tells them apart (the bar's length
// against its thickness) is mostly gone from the features. Left to their
// own covariances the two classes differ in spread, and a bar far from
// both means is then claimed confidently by the wider class whichever it
// is. With one covariance, the mean of the two, a bar's distances to both
// grow alike, and the confidence between them stays as low as the
// features warrant.
void ShareBarCovariance(std::array<ClassCovariance, ClassCount>& classes) {
  auto& a = classes[Hyphen].covariance;
  auto& b = classes[One].covariance;
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = b[k] = (a[k] + b[k]) / 2;
}

// Per fold the covariances of the model trained without it, and last those
// of the model trained on everything. Moments are summed fold by fold in
// fold order, so the sums do not depend on threads.
std::vector<ModelCovariances> FoldCovariances(const FoldPlan& plan, const std::vector<Sample>& samples,
                                              const std::vector<Features>& features, int threads) {
  std::vector<std::array<ClassMoments, ClassCount>> moments(plan.folds);
  std::vector<std::vector<std::size_t>> members(plan.folds * ClassCount);
  for (std::size_t i = 0; i < samples.size(); ++i)
    members[plan.fold_of[i] * ClassCount + samples[i].class_index].push_back(i);
  ForEach(members.size(), threads, [&](std::size_t cell, int) {
    for (const std::size_t i : members[cell]) moments[cell / ClassCount][cell % ClassCount].Add(features[i]);
  });

  std::vector<ModelCovariances> models(plan.folds + 1);
  ForEach(models.size() * ClassCount, threads, [&](std::size_t cell, int) {
    const int model = static_cast<int>(cell / ClassCount), c = static_cast<int>(cell % ClassCount);
    ClassMoments sum;
    for (int k = 0; k < plan.folds; ++k)
      if (k != model) sum.Merge(moments[k][c]);
    models[model].classes[c] = CovarianceOf(sum);
  });
  for (auto& model : models) ShareBarCovariance(model.classes);
  return models;
}

std::vector<Shapes> ShapesOf(const std::vector<ModelCovariances>& models, int threads) {
  std::vector<Shapes> shapes(models.size());
  ForEach(models.size() * ClassCount, threads, [&](std::size_t cell, int) {
    shapes[cell / ClassCount][cell % ClassCount] = ShapeOf(models[cell / ClassCount].classes[cell % ClassCount]);
  });
  return shapes;
}

// How the statistics become a model; chosen on held-out data.
struct ModelRule {
  double factor = 1;  // ResidualVariance = factor x the mean feature variance
  // Every variance (axis and residual) times this: divides all distances
  // alike, leaving rankings and distance ratios as they are, and sets where
  // the distance bytes of the record fall.
  double scale = 1;
  // The two bar means are moved toward their midpoint to this share of
  // their distance (see PullBarMeans), chosen on held-out faces so that the
  // confidence of a bar is no higher than the features can back.
  double bar_pull = 1;
};

Model ModelOf(const ModelRule& rule, const Shapes& shapes, const std::array<float, ConfidenceEntries>& table) {
  const double residual = rule.factor * MeanFeatureVariance(shapes) * rule.scale;
  if (rule.bar_pull == 1) return AssembleModel(shapes, residual, residual, table, rule.scale);
  Shapes pulled = shapes;
  PullBarMeans(pulled, rule.bar_pull);
  return AssembleModel(pulled, residual, residual, table, rule.scale);
}

// A distance byte is the distance times 500, limited to 255. Unscaled, the
// distances of this discriminant run to tens and hundreds, and every byte
// would be 255; scaled so that the median distance of the second class on
// held-out samples lands in the middle of the byte's range, the bytes tell
// near runners-up from far ones.
constexpr double MedianSecondDistance = 128.0 / 500.0;

double DistanceScale(const std::vector<Ranking>& rankings) {
  std::vector<float> seconds;
  for (const auto& r : rankings)
    if (std::isfinite(r.second) && r.second > 0) seconds.push_back(r.second);
  if (seconds.empty()) return 1;
  std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
  return seconds[seconds.size() / 2] / MedianSecondDistance;
}

struct Trial {
  ModelRule rule;
  long errors = 0;
  double margin = 0;                         // mean of min(1, own distance / nearest other distance)
  long confident = 0, confident_errors = 0;  // at confidence bytes of 200 and above, once calibrated
  double distance_scale = 1;
};

std::vector<Ranking> RankHeldOut(const ModelRule& rule, const std::vector<Shapes>& shapes, const FoldPlan& plan,
                                 const std::vector<Sample>& samples, const std::vector<Features>& features,
                                 const std::vector<std::size_t>& which, int threads, Progress* progress) {
  std::vector<Model> models;
  for (int k = 0; k < plan.folds; ++k) models.push_back(ModelOf(rule, shapes[k], {}));
  std::vector<Ranking> rankings(which.size());
  ForEach(
      which.size(), threads,
      [&](std::size_t n, int) {
        const std::size_t i = which[n];
        rankings[n] = Rank(models[plan.fold_of[i]], features[i], samples[i].class_index);
      },
      progress);
  return rankings;
}

using evaluation::ConfidentByte;
using evaluation::Figures;

// The figures of samples `which`, each answered as its ranking and the
// confidence table make of it.
Figures FiguresOf(const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                  const std::vector<Ranking>& rankings, const std::array<float, ConfidenceEntries>& table) {
  Figures figures;
  for (std::size_t n = 0; n < which.size(); ++n) {
    const Sample& s = samples[which[n]];
    figures.Add(s.class_index, rankings[n].classes, ConfidenceTableByte(table[rankings[n].confidence_index]), s.source);
  }
  return figures;
}

// One rule tried on the tuning half: its errors, and what calibrating the
// confidence table on the same samples makes of it.
Trial TryRule(const ModelRule& rule, const std::vector<Shapes>& shapes, const FoldPlan& plan,
              const std::vector<Sample>& samples, const std::vector<Features>& features,
              const std::vector<std::size_t>& tuning, int threads, Progress& progress) {
  Trial trial{rule};
  const auto rankings = RankHeldOut(rule, shapes, plan, samples, features, tuning, threads, &progress);
  ConfidenceBins bins;
  for (std::size_t n = 0; n < tuning.size(); ++n) {
    const Ranking& r = rankings[n];
    const bool right = r.classes[0] == samples[tuning[n]].class_index;
    trial.errors += !right;
    trial.margin += std::min(1.0, static_cast<double>(r.own_distance) / r.nearest_other);
    bins.Add(r.confidence_index, right);
  }
  trial.margin /= std::max<std::size_t>(1, tuning.size());
  trial.distance_scale = DistanceScale(rankings);
  const auto sure = FiguresOf(samples, tuning, rankings, CalibrateConfidence(bins)).AtConfidence(ConfidentByte);
  trial.confident = sure.images;
  trial.confident_errors = sure.wrong;
  return trial;
}

// The documented rule: ResidualVariance is a factor times the mean over
// classes of the variance per feature (the covariance's trace over
// FeatureDim; unlike the eigenvalues beyond the kept axes it stays sound
// with fewer samples than features), the factor on a grid of half octaves
// (ResidualSteps of them from ResidualLowest); axis variances below the
// residual are raised to it, so that no axis weighs more than the space
// outside the axes. The factor with the fewest top-1 errors on the tuning
// half of the held-out samples wins, ties going to the larger mean margin
// (smaller own / nearest-other distance ratio).
std::vector<Trial> TuneResidual(const std::vector<Shapes>& shapes, const FoldPlan& plan,
                                const std::vector<Sample>& samples, const std::vector<Features>& features,
                                const std::vector<std::size_t>& tuning, int threads, Progress& progress) {
  std::vector<Trial> trials;
  progress.Start("choosing the residual variance", ResidualSteps * tuning.size());
  for (int step = 0; step < ResidualSteps; ++step)
    trials.push_back(
        TryRule({ResidualLowest * std::exp2(step / 2.0)}, shapes, plan, samples, features, tuning, threads, progress));
  return trials;
}

const Trial& BestTrial(const std::vector<Trial>& trials) {
  return *std::min_element(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) {
    return a.errors != b.errors ? a.errors < b.errors : a.margin < b.margin;
  });
}

// The pull of the bar means, on a grid of halvings from 1 (the class means
// as they are), with the chosen residual: the one with the fewest errors
// at confidence bytes of 200 and above on the tuning half wins, ties going
// to the larger pull.
constexpr int BarPullSteps = 8;

std::vector<Trial> TuneBarPull(const ModelRule& residual_rule, const std::vector<Shapes>& shapes, const FoldPlan& plan,
                               const std::vector<Sample>& samples, const std::vector<Features>& features,
                               const std::vector<std::size_t>& tuning, int threads, Progress& progress) {
  std::vector<Trial> trials;
  progress.Start("choosing the pull of the bar means", BarPullSteps * tuning.size());
  for (int step = 0; step < BarPullSteps; ++step) {
    ModelRule rule = residual_rule;
    rule.bar_pull = std::exp2(-step);
    trials.push_back(TryRule(rule, shapes, plan, samples, features, tuning, threads, progress));
  }
  return trials;
}

const Trial& FewestConfidentErrors(const std::vector<Trial>& trials) {
  return *std::min_element(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) {
    return a.confident_errors != b.confident_errors ? a.confident_errors < b.confident_errors
                                                    : a.rule.bar_pull > b.rule.bar_pull;
  });
}

// The held-out features: font samples drawn again, from a stream of their
// own and with the evaluation mix; sample images are what they are, so
// their training features serve.
std::vector<Features> HeldOutFeatures(const std::vector<Source>& sources, const std::vector<Sample>& samples,
                                      const std::vector<Features>& features, std::uint64_t seed, int threads,
                                      Progress& progress) {
  std::vector<Features> held_out = features;
  std::vector<Sample> drawn;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (sources[samples[i].source].font) drawn.push_back(samples[i]), at.push_back(i);
  const std::vector<Features> redrawn = ComputeFeatures(sources, drawn, seed ^ EvaluationStream, EvaluationMix(),
                                                        threads, progress, "rendering held-out samples");
  for (std::size_t k = 0; k < at.size(); ++k) held_out[at[k]] = redrawn[k];
  return held_out;
}

// ---- fitting ----

// What fitting leaves besides the model: the sources and samples, the
// trials that chose the rule, and the checking half's rankings.
struct Fit {
  Model model;
  std::vector<Source> sources;
  std::vector<Sample> samples;
  FoldPlan plan;
  std::vector<std::size_t> tuning, checking;
  std::vector<Trial> residual_trials, pull_trials;
  std::size_t chosen_pull = 0;  // into pull_trials
  ModelRule rule;
  double mean_feature_variance = 0;  // of the model trained on everything
  std::array<float, ConfidenceEntries> table{};
  std::vector<Ranking> checked;  // the checking half, each by its fold's model
};

void CheckOptions(const TrainingOptions& options) {
  if (options.fonts.empty() && options.sample_sets.empty())
    throw std::invalid_argument("nothing to train on: name at least one font or sample set");
  if (options.samples_per_class < 1) throw std::invalid_argument("samples per class must be at least 1");
}

// Even sample numbers tune the residual and calibrate the table; odd ones
// give the figures of the report.
void SplitHalves(Fit& fit) {
  for (std::size_t i = 0; i < fit.samples.size(); ++i)
    (fit.samples[i].number % 2 == 0 ? fit.tuning : fit.checking).push_back(i);
  if (fit.checking.empty()) fit.checking = fit.tuning;
}

void ChooseRule(Fit& fit, const std::vector<Shapes>& shapes, const std::vector<Features>& held_out, int threads,
                Progress& progress) {
  fit.residual_trials = TuneResidual(shapes, fit.plan, fit.samples, held_out, fit.tuning, threads, progress);
  fit.pull_trials = TuneBarPull(BestTrial(fit.residual_trials).rule, shapes, fit.plan, fit.samples, held_out,
                                fit.tuning, threads, progress);
  const Trial& best = FewestConfidentErrors(fit.pull_trials);
  fit.chosen_pull = static_cast<std::size_t>(&best - fit.pull_trials.data());
  fit.rule = best.rule;
  fit.rule.scale = best.distance_scale;
}

ConfidenceBins BinsOf(const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                      const std::vector<Ranking>& rankings) {
  ConfidenceBins bins;
  for (std::size_t n = 0; n < which.size(); ++n)
    bins.Add(rankings[n].confidence_index, rankings[n].classes[0] == samples[which[n]].class_index);
  return bins;
}

// The table from the tuning half; the checking half ranked for the report.
void CalibrateAndCheck(Fit& fit, const std::vector<Shapes>& shapes, const std::vector<Features>& held_out, int threads,
                       Progress& progress) {
  progress.Start("ranking held-out samples", fit.tuning.size() + fit.checking.size());
  const auto tuned = RankHeldOut(fit.rule, shapes, fit.plan, fit.samples, held_out, fit.tuning, threads, &progress);
  fit.checked = RankHeldOut(fit.rule, shapes, fit.plan, fit.samples, held_out, fit.checking, threads, &progress);
  fit.table = CalibrateConfidence(BinsOf(fit.samples, fit.tuning, tuned));
}

Fit FitModel(const TrainingOptions& options, int threads, Progress& progress) {
  Fit fit;
  fit.sources = ResolveSources(options);
  fit.samples = EnumerateSamples(fit.sources, options.samples_per_class);
  fit.plan = PlanFolds(fit.sources, fit.samples);
  const std::vector<Features> features = ComputeFeatures(fit.sources, fit.samples, options.seed, TrainingMix(), threads,
                                                         progress, "rendering and measuring samples");
  const std::vector<Features> held_out =
      HeldOutFeatures(fit.sources, fit.samples, features, options.seed, threads, progress);
  const std::vector<Shapes> shapes = ShapesOf(FoldCovariances(fit.plan, fit.samples, features, threads), threads);
  SplitHalves(fit);
  ChooseRule(fit, shapes, held_out, threads, progress);
  CalibrateAndCheck(fit, shapes, held_out, threads, progress);
  fit.model = ModelOf(fit.rule, shapes.back(), fit.table);
  fit.mean_feature_variance = MeanFeatureVariance(shapes.back());
  return fit;
}

// ---- the report ----

using evaluation::ClassName;
using evaluation::ConfusionTies;

std::string Percent(long part, long whole) { return text::Percent(part, whole, 3, " "); }

std::string OverallAccuracy(const Figures& f) {
  const evaluation::Tally& all = f.all();
  return fmt::format(
      "samples {}\ntop-1 {} ({} errors)\ntop-5 {} ({} misses)\n"
      "top-1 with - and 一 counted as one class {} ({} errors)\n",
      all.images, Percent(all.top1, all.images), all.images - all.top1, Percent(all.top5, all.images),
      all.images - all.top5, Percent(all.merged_top1, all.images), all.images - all.merged_top1);
}

std::string BarsAmongThemselves(const Figures& f) {
  const evaluation::BarAnswers bars = f.Bars();
  return fmt::format(
      "- and 一 among themselves: - as - {}, - as 一 {}, 一 as 一 {}, 一 as - {}\n"
      "  separation of the two: {} right\n",
      bars.hyphen_as_hyphen, bars.hyphen_as_one, bars.one_as_one, bars.one_as_hyphen,
      Percent(bars.right(), bars.total()));
}

std::string PerSource(const Figures& f, const std::vector<Source>& sources) {
  std::string out = "\nper source:\n";
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const evaluation::Tally t = f.source(static_cast<int>(s));
    if (t.images > 0)
      out += fmt::format("  {} {:7}  top-1 {} top-5 {} top-1 with - and 一 as one {}\n",
                         text::PadRight(sources[s].name, 30), t.images, text::PadRight(Percent(t.top1, t.images), 10),
                         text::PadRight(Percent(t.top5, t.images), 10), Percent(t.merged_top1, t.images));
  }
  out += "worst confusions per source (true -> answer: count):\n";
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (f.source(static_cast<int>(s)).images == 0) continue;
    std::string line;
    for (const auto& c : f.WorstConfusionsOf(static_cast<int>(s), 5, ConfusionTies::ClassOrder))
      line +=
          fmt::format("{}{} -> {}: {}", line.empty() ? "" : ", ", ClassName(c.truth), ClassName(c.recognised), c.count);
    out += fmt::format("  {} {}\n", text::PadRight(sources[s].name, 30), line.empty() ? "none" : line);
  }
  return out;
}

std::string PerClass(const Figures& f) {
  std::string out = "\nper class:\n";
  for (int c = 0; c < ClassCount; ++c) {
    const evaluation::Tally& t = f.classes()[c];
    if (t.images == 0) continue;
    out += fmt::format("  {}  {:6}  top-1 {} top-5 {}", ClassName(c), t.images,
                       text::PadRight(Percent(t.top1, t.images), 10), text::PadRight(Percent(t.top5, t.images), 10));
    if (const auto taken_for = f.MostOftenTakenFor(c))
      out += fmt::format(" most often taken for {} ({})", ClassName(taken_for->first), taken_for->second);
    out += "\n";
  }
  return out;
}

std::string WorstConfusions(const Figures& f) {
  std::string out = "\nworst confusions (true -> answer: count):\n";
  const auto confusions = f.WorstConfusions(15, ConfusionTies::ClassOrder);
  for (const auto& c : confusions)
    out += fmt::format("  {} -> {}: {}\n", ClassName(c.truth), ClassName(c.recognised), c.count);
  if (confusions.empty()) out += "  none\n";
  return out;
}

std::string CalibrationByTableEntry(const ConfidenceBins& bins, const std::array<float, ConfidenceEntries>& table) {
  std::string out = "\ncalibration (index: samples, right, observed, table entry, byte):\n";
  for (int i = 0; i < ConfidenceEntries; ++i)
    if (bins.samples[i] > 0)
      out += fmt::format("  {:2}: {:7} {:7}  {} {:.5f} {:3}\n", i, bins.samples[i], bins.correct[i],
                         text::PadRight(Percent(bins.correct[i], bins.samples[i]), 10), table[i],
                         ConfidenceTableByte(table[i]));
  return out;
}

std::string AnswersAtConfidenceLevels(const Figures& f) {
  std::string out;
  for (const int level : {128, 200, 230, 250}) {
    const evaluation::ConfidentAnswers a = f.AtConfidence(level);
    out += fmt::format(
        "  confidence byte >= {}: {} samples ({} of all), {} errors ({:.2f} per 1000); with - and 一 as one class "
        "{} errors ({:.2f} per 1000)\n",
        level, a.images, Percent(a.images, f.images()), a.wrong, a.PerThousand(a.wrong), a.merged_wrong,
        a.PerThousand(a.merged_wrong));
  }
  return out;
}

std::string ReportAccuracy(const Figures& f, const ConfidenceBins& bins, const std::vector<Source>& sources,
                           const std::array<float, ConfidenceEntries>& table) {
  return OverallAccuracy(f) + BarsAmongThemselves(f) + PerSource(f, sources) + PerClass(f) + WorstConfusions(f) +
         CalibrationByTableEntry(bins, table) + AnswersAtConfidenceLevels(f);
}

std::string ConfidentErrors(const Figures& f) {
  const auto confusions = f.WorstConfidentConfusions(8, ConfusionTies::ClassOrder);
  std::string out = fmt::format("  errors at confidence byte >= {}:", ConfidentByte);
  for (std::size_t i = 0; i < confusions.size(); ++i)
    out += fmt::format(" {} -> {} {}{}", ClassName(confusions[i].truth), ClassName(confusions[i].recognised),
                       confusions[i].count, i + 1 < confusions.size() ? "," : "");
  return out + (confusions.empty() ? " none\n" : "\n");
}

std::string ReliabilityDiagram(const Figures& f) {
  std::string out = "  reliability (confidence bytes: samples, right, mean confidence / 255):\n";
  for (const auto& bin : f.calibration()) {
    if (bin.images == 0) continue;
    const double right = bin.accuracy();
    out +=
        fmt::format("    {:3}-{:3} {:7}  {:8.3f} %  {:8.3f} %  |{}\n", bin.low, bin.high, bin.images, 100 * right,
                    100 * bin.mean_confidence(), std::string(static_cast<std::size_t>(std::lround(right * 40)), '#'));
  }
  return out;
}

std::string Headline(const char* title, const Figures& f) {
  const evaluation::Tally& all = f.all();
  const evaluation::ConfidentAnswers sure = f.AtConfidence(ConfidentByte);
  const evaluation::BarAnswers bars = f.Bars();
  return fmt::format(
             "{}, {} samples:\n  top-1 {}; with - and 一 as one class {} ({} errors); top-5 {}\n"
             "  confidence byte >= {}: {} of the samples, {:.2f} errors per 1000 ({:.2f} with - and 一 as one "
             "class)\n"
             "  expected calibration error {:.3f} %; - and 一 told apart {}\n",
             title, all.images, Percent(all.top1, all.images), Percent(all.merged_top1, all.images),
             all.images - all.merged_top1, Percent(all.top5, all.images), ConfidentByte,
             Percent(sure.images, all.images), sure.PerThousand(sure.wrong), sure.PerThousand(sure.merged_wrong),
             100 * f.ExpectedCalibrationError(), Percent(bars.right(), bars.total())) +
         ConfidentErrors(f) + ReliabilityDiagram(f);
}

// The one line that `zuraru train` ends with.
std::string SummaryOf(const Figures& f) {
  const evaluation::Tally& all = f.all();
  const evaluation::ConfidentAnswers sure = f.AtConfidence(ConfidentByte);
  return fmt::format(
      "held out: top-1 {}, with - and 一 as one {}, top-5 {}; {} at confidence >= {} with {:.2f} errors per 1000",
      Percent(all.top1, all.images), Percent(all.merged_top1, all.images), Percent(all.top5, all.images),
      Percent(sure.images, all.images), ConfidentByte, sure.PerThousand(sure.wrong));
}

std::string DescribeSources(const std::vector<Source>& sources, const std::vector<Sample>& samples) {
  std::string out;
  for (const auto& source : sources) {
    long n = 0;
    for (const long count : source.counts) n += count;
    std::string classes;
    int covered = 0;
    for (int c = 0; c < ClassCount; ++c) covered += source.classes[c];
    if (covered < ClassCount)
      for (int c = 0; c < ClassCount; ++c)
        if (source.classes[c]) classes += std::string(" ") + ClassTextTable[c];
    if (source.font)
      out +=
          fmt::format("  font {}: {} ({}, face {}), {} samples, {} classes{}\n", source.name, source.font->description,
                      source.font->file.filename().string(), source.font->face_index, n, covered, classes);
    else
      out += fmt::format("  images {}: {} samples, {} classes{}\n", source.name, n, covered, classes);
  }
  out += fmt::format("  {} samples in all\n", samples.size());
  return out;
}

std::string DescribeSetup(const Fit& fit, const TrainingOptions& options) {
  return fmt::format("seed {}, {} rendered samples per font and class\n\nsources:\n",
                     static_cast<unsigned long long>(options.seed), options.samples_per_class) +
         DescribeSources(fit.sources, fit.samples) +
         (fit.plan.by_source ? fmt::format("\nvalidation: each of the {} sources held out in turn\n", fit.plan.folds)
                             : fmt::format("\nvalidation: {} folds by sample number\n", fit.plan.folds)) +
         fmt::format(
             "tuning half (even sample numbers): {} samples; checking half (odd): {} samples\n"
             "held-out samples are drawn afresh, with the defects of real scans at fixed rates, not with the "
             "training mix\n",
             fit.tuning.size(), fit.checking.size());
}

std::string TrialLine(const char* name, const std::string& value, const Trial& t, bool chosen) {
  return fmt::format("  {} {}  errors {:6}  margin {:.5f}  confident {:6} with {:4} errors{}\n", name, value, t.errors,
                     t.margin, t.confident, t.confident_errors, chosen ? "  <- chosen" : "");
}

std::string DescribeTrials(const Fit& fit) {
  std::string out =
      "\nresidual variance as a factor of the mean feature variance, on the tuning half\n"
      "(errors; mean own/other distance ratio; samples and errors at confidence bytes >= 200):\n";
  for (const Trial& t : fit.residual_trials)
    out += TrialLine("factor", fmt::format("{:8.4f}", t.rule.factor), t, t.rule.factor == fit.rule.factor);
  out += "\npull of the - and 一 means toward their midpoint, on the tuning half (same columns):\n";
  for (std::size_t i = 0; i < fit.pull_trials.size(); ++i)
    out += TrialLine("pull", fmt::format("{:10.6f}", fit.pull_trials[i].rule.bar_pull), fit.pull_trials[i],
                     i == fit.chosen_pull);
  const ModelRule& rule = fit.rule;
  out += fmt::format(
      "chosen: factor {:.4f}, pull {:.6f}; all variances then scaled by {:.6g} so that the median second-class "
      "distance of the tuning half is {:.3f} (distance byte {}): ResidualVariance {:.6g} = {:.4f} x {:.6g} x "
      "{:.6g}\n",
      rule.factor, rule.bar_pull, rule.scale, MedianSecondDistance, static_cast<int>(MedianSecondDistance * 500),
      fit.model.values().ResidualVariance, rule.factor, fit.mean_feature_variance, rule.scale);
  return out;
}

std::string DescribeTable(const std::array<float, ConfidenceEntries>& table) {
  std::string out = "\nconfidence table:\n ";
  for (int i = 0; i < ConfidenceEntries; ++i) out += fmt::format(" {:.4f}{}", table[i], i % 10 == 9 ? "\n " : "");
  return out + "\n";
}

// Renders or reads a sample again, for looking at it.
PackedBitmap BitmapOf(const Source& source, const Sample& sample, std::uint64_t seed) {
  if (!source.font) return ReadCharacterImage(source.images[sample.image].input.path);
  const FontFace face(*source.font);
  SampleRandom random(seed, NameKey(source.name), sample.class_index, sample.number);
  return RenderCharacter(face, ClassCodePoint(sample.class_index), DrawDegradation(random, EvaluationMix()));
}

void WriteErrors(const std::filesystem::path& folder, const std::vector<Source>& sources,
                 const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                 const std::vector<Ranking>& rankings, std::uint64_t seed) {
  std::filesystem::create_directories(folder);
  for (std::size_t n = 0; n < which.size(); ++n) {
    const Sample& s = samples[which[n]];
    if (rankings[n].classes[0] == s.class_index) continue;
    const auto name = fmt::format("U+{:04X}-as-U+{:04X}-confidence{:02}-source{}-{}.png",
                                  static_cast<unsigned>(ClassCodePoint(s.class_index)),
                                  static_cast<unsigned>(ClassCodePoint(rankings[n].classes[0])),
                                  rankings[n].confidence_index, s.source, s.number);
    WriteBitmapImage(BitmapOf(sources[s.source], s, seed), folder / name, ImageFormat::Png);
  }
}

// The final model on fonts it was not trained on.
struct ValidationRun {
  std::vector<Source> sources;
  std::vector<Sample> samples;
  std::vector<std::size_t> all;
  std::vector<Ranking> rankings;
};

ValidationRun RunValidation(const Model& model, const TrainingOptions& options, int threads, Progress& progress) {
  TrainingOptions check_options;
  check_options.fonts = options.validation_fonts;
  ValidationRun run;
  run.sources = ResolveSources(check_options);
  run.samples = EnumerateSamples(run.sources, options.validation_samples);
  const auto features = ComputeFeatures(run.sources, run.samples, options.seed ^ ValidationStream, EvaluationMix(),
                                        threads, progress, "rendering validation fonts");
  run.rankings.resize(run.samples.size());
  run.all.resize(run.samples.size());
  for (std::size_t i = 0; i < run.all.size(); ++i) run.all[i] = i;
  ForEach(run.samples.size(), threads,
          [&](std::size_t i, int) { run.rankings[i] = Rank(model, features[i], run.samples[i].class_index); });
  return run;
}

struct Report {
  std::string text, summary;
};

Report WriteReport(const Fit& fit, const TrainingOptions& options, int threads, Progress& progress) {
  const Figures checked = FiguresOf(fit.samples, fit.checking, fit.checked, fit.table);
  std::string headline = Headline("held out face by face (checking half)", checked);
  std::string out = DescribeSetup(fit, options) + DescribeTrials(fit);
  out += "\nheld-out figures (checking half, each sample ranked by the model trained without its fold):\n";
  out += ReportAccuracy(checked, BinsOf(fit.samples, fit.checking, fit.checked), fit.sources, fit.table);
  out += DescribeTable(fit.table);
  if (!options.validation_fonts.empty()) {
    const ValidationRun run = RunValidation(fit.model, options, threads, progress);
    const Figures validated = FiguresOf(run.samples, run.all, run.rankings, fit.table);
    headline += Headline("validation faces, never trained on", validated);
    out +=
        "\nfinal model on validation fonts (fresh samples from a stream of their own; a font that is also a\n"
        "training font is seen, its samples are not):\n";
    out += DescribeSources(run.sources, run.samples);
    out += ReportAccuracy(validated, BinsOf(run.samples, run.all, run.rankings), run.sources, fit.table);
  }
  return {headline + "\n" + out, SummaryOf(checked)};
}

}  // namespace

TrainingResult Train(const TrainingOptions& options) {
  CheckOptions(options);
  const int threads = ResolveThreads(options.threads);
  Progress progress(options.progress);
  Fit fit = FitModel(options, threads, progress);
  if (!options.errors_folder.empty())
    WriteErrors(options.errors_folder, fit.sources, fit.samples, fit.checking, fit.checked,
                options.seed ^ EvaluationStream);
  Report report = WriteReport(fit, options, threads, progress);
  return {std::move(fit.model), std::move(report.text), std::move(report.summary)};
}

}  // namespace zuraru::training
