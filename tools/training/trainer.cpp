#include "training/trainer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "text/format.hpp"
#include "training/calibration.hpp"
#include "training/class_statistics.hpp"
#include "training/font.hpp"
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

// How far a stage is, counted from all threads and passed on to the
// caller's callback one call at a time.
class Progress {
 public:
  explicit Progress(const TrainingOptions& options) : report_(options.progress) {}
  void Start(std::string stage, std::size_t total) {
    std::lock_guard lock(mutex_);
    stage_ = std::move(stage);
    total_ = total;
    done_ = 0;
    if (report_) report_(stage_, done_, total_);
  }
  void Advance(std::size_t done) {
    if (!report_) return;
    std::lock_guard lock(mutex_);
    done_ += done;
    report_(stage_, done_, total_);
  }

 private:
  const std::function<void(std::string_view, std::size_t, std::size_t)>& report_;
  std::mutex mutex_;
  std::string stage_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
};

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
  const auto table = CalibrateConfidence(bins);
  for (int i = 0; i < ConfidenceEntries; ++i)
    if (ConfidenceTableByte(table[i]) >= 200) {
      trial.confident += bins.samples[i];
      trial.confident_errors += bins.samples[i] - bins.correct[i];
    }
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

// ---- the report ----

std::string ClassName(int c) { return ClassTextTable[c]; }

struct Tally {
  long samples = 0, top1 = 0, top5 = 0, merged_top1 = 0;
};

bool SameMerged(int a, int b) { return a == b || ((a == Hyphen || a == One) && (b == Hyphen || b == One)); }

void AddTo(Tally& tally, const Ranking& r, int own) {
  ++tally.samples;
  tally.top1 += r.classes[0] == own;
  tally.top5 += std::find(r.classes.begin(), r.classes.end(), own) != r.classes.end();
  tally.merged_top1 += SameMerged(r.classes[0], own);
}

std::string Percent(long part, long whole) { return text::Percent(part, whole, 3, " "); }

void ReportAccuracy(std::string& out, const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                    const std::vector<Ranking>& rankings, const std::vector<Source>& sources,
                    const std::array<float, ConfidenceEntries>& table) {
  Tally all;
  std::array<Tally, ClassCount> per_class;
  std::vector<Tally> per_source(sources.size());
  std::map<std::pair<int, int>, long> confusions;
  std::array<std::array<long, 2>, 2> bar{};  // [own is -][answer is -] among - and 一 answered as either
  for (std::size_t n = 0; n < which.size(); ++n) {
    const Sample& s = samples[which[n]];
    const Ranking& r = rankings[n];
    AddTo(all, r, s.class_index);
    AddTo(per_class[s.class_index], r, s.class_index);
    AddTo(per_source[s.source], r, s.class_index);
    if (r.classes[0] != s.class_index) ++confusions[{s.class_index, r.classes[0]}];
    if (SameMerged(s.class_index, Hyphen) && SameMerged(r.classes[0], Hyphen))
      ++bar[s.class_index == Hyphen][r.classes[0] == Hyphen];
  }
  out += fmt::format("samples {}\ntop-1 {} ({} errors)\ntop-5 {} ({} misses)\n", all.samples,
                     Percent(all.top1, all.samples), all.samples - all.top1, Percent(all.top5, all.samples),
                     all.samples - all.top5);
  out += fmt::format("top-1 with - and 一 counted as one class {} ({} errors)\n", Percent(all.merged_top1, all.samples),
                     all.samples - all.merged_top1);
  out += fmt::format("- and 一 among themselves: - as - {}, - as 一 {}, 一 as 一 {}, 一 as - {}\n", bar[1][1],
                     bar[1][0], bar[0][0], bar[0][1]);
  const long bar_total = bar[0][0] + bar[0][1] + bar[1][0] + bar[1][1];
  out += fmt::format("  separation of the two: {} right\n", Percent(bar[0][0] + bar[1][1], bar_total));

  out += "\nper source:\n";
  for (std::size_t s = 0; s < sources.size(); ++s)
    if (per_source[s].samples > 0)
      out += fmt::format("  {} {:7}  top-1 {} top-5 {} top-1 with - and 一 as one {}\n",
                         text::PadRight(sources[s].name, 30), per_source[s].samples,
                         text::PadRight(Percent(per_source[s].top1, per_source[s].samples), 10),
                         text::PadRight(Percent(per_source[s].top5, per_source[s].samples), 10),
                         Percent(per_source[s].merged_top1, per_source[s].samples));

  out += "\nper class:\n";
  for (int c = 0; c < ClassCount; ++c) {
    const Tally& t = per_class[c];
    if (t.samples == 0) continue;
    int worst = -1;
    long worst_count = 0;
    for (const auto& [pair, count] : confusions)
      if (pair.first == c && count > worst_count) worst = pair.second, worst_count = count;
    out += fmt::format("  {}  {:6}  top-1 {} top-5 {}", ClassName(c), t.samples,
                       text::PadRight(Percent(t.top1, t.samples), 10), text::PadRight(Percent(t.top5, t.samples), 10));
    if (worst >= 0) out += fmt::format(" most often taken for {} ({})", ClassName(worst), worst_count);
    out += "\n";
  }

  std::vector<std::pair<long, std::pair<int, int>>> worst;
  for (const auto& [pair, count] : confusions) worst.push_back({-count, pair});
  std::sort(worst.begin(), worst.end());
  out += "\nworst confusions (true -> answer: count):\n";
  for (std::size_t i = 0; i < worst.size() && i < 15; ++i)
    out += fmt::format("  {} -> {}: {}\n", ClassName(worst[i].second.first), ClassName(worst[i].second.second),
                       -worst[i].first);
  if (worst.empty()) out += "  none\n";

  ConfidenceBins bins;
  for (std::size_t n = 0; n < which.size(); ++n)
    bins.Add(rankings[n].confidence_index, rankings[n].classes[0] == samples[which[n]].class_index);
  out += "\ncalibration (index: samples, right, observed, table entry, byte):\n";
  for (int i = 0; i < ConfidenceEntries; ++i)
    if (bins.samples[i] > 0)
      out += fmt::format("  {:2}: {:7} {:7}  {} {:.5f} {:3}\n", i, bins.samples[i], bins.correct[i],
                         text::PadRight(Percent(bins.correct[i], bins.samples[i]), 10), table[i],
                         ConfidenceTableByte(table[i]));
  for (const int level : {128, 200, 230, 250}) {
    long n = 0, wrong = 0, merged_wrong = 0;
    for (std::size_t k = 0; k < which.size(); ++k) {
      if (ConfidenceTableByte(table[rankings[k].confidence_index]) < level) continue;
      const int own = samples[which[k]].class_index, answer = rankings[k].classes[0];
      ++n;
      wrong += answer != own;
      merged_wrong += !SameMerged(answer, own);
    }
    out += fmt::format(
        "  confidence byte >= {}: {} samples ({} of all), {} errors ({:.2f} per 1000); with - and 一 as one class "
        "{} errors ({:.2f} per 1000)\n",
        level, n, Percent(n, all.samples), wrong, n == 0 ? 0.0 : 1000.0 * wrong / n, merged_wrong,
        n == 0 ? 0.0 : 1000.0 * merged_wrong / n);
  }
}

// The figures a model is judged by: accuracy, the answers at confidence
// bytes of 200 and above, the expected calibration error over the bytes in
// bins of 32 (as `zuraru eval` computes it), the separation of the bars,
// and which errors come with a high confidence.
struct HeldOutFigures {
  static constexpr int Bins = 8;
  Tally all;
  long confident = 0, confident_wrong = 0, confident_merged_wrong = 0, bar_right = 0, bar_total = 0;
  std::array<double, Bins> bin_samples{}, bin_right{}, bin_confidence{};
  std::map<std::pair<int, int>, long> confident_errors;
  double calibration_error = 0;

  double ConfidentErrorsPerThousand(long wrong) const { return confident ? 1000.0 * wrong / confident : 0.0; }
};

HeldOutFigures FiguresOf(const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                         const std::vector<Ranking>& rankings, const std::array<float, ConfidenceEntries>& table) {
  constexpr int Bins = HeldOutFigures::Bins;
  HeldOutFigures f;
  for (std::size_t n = 0; n < which.size(); ++n) {
    const int own = samples[which[n]].class_index, answer = rankings[n].classes[0];
    AddTo(f.all, rankings[n], own);
    const int byte = ConfidenceTableByte(table[rankings[n].confidence_index]);
    ++f.bin_samples[byte * Bins / 256];
    f.bin_right[byte * Bins / 256] += answer == own;
    f.bin_confidence[byte * Bins / 256] += byte / 255.0;
    if (byte >= 200) {
      ++f.confident;
      f.confident_wrong += answer != own;
      f.confident_merged_wrong += !SameMerged(answer, own);
      if (answer != own) ++f.confident_errors[{own, answer}];
    }
    if (SameMerged(own, Hyphen) && SameMerged(answer, Hyphen)) ++f.bar_total, f.bar_right += answer == own;
  }
  for (int b = 0; b < Bins; ++b) f.calibration_error += std::fabs(f.bin_right[b] - f.bin_confidence[b]);
  f.calibration_error /= std::max<long>(1, f.all.samples);
  return f;
}

std::string Headline(const char* title, const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                     const std::vector<Ranking>& rankings, const std::array<float, ConfidenceEntries>& table) {
  constexpr int Bins = HeldOutFigures::Bins;
  const HeldOutFigures f = FiguresOf(samples, which, rankings, table);
  const Tally& all = f.all;
  std::string out = fmt::format(
      "{}, {} samples:\n  top-1 {}; with - and 一 as one class {} ({} errors); top-5 {}\n"
      "  confidence byte >= 200: {} of the samples, {:.2f} errors per 1000 ({:.2f} with - and 一 as one class)\n"
      "  expected calibration error {:.3f} %; - and 一 told apart {}\n",
      title, all.samples, Percent(all.top1, all.samples), Percent(all.merged_top1, all.samples),
      all.samples - all.merged_top1, Percent(all.top5, all.samples), Percent(f.confident, all.samples),
      f.ConfidentErrorsPerThousand(f.confident_wrong), f.ConfidentErrorsPerThousand(f.confident_merged_wrong),
      100 * f.calibration_error, Percent(f.bar_right, f.bar_total));
  std::vector<std::pair<long, std::pair<int, int>>> worst;
  for (const auto& [pair, count] : f.confident_errors) worst.push_back({-count, pair});
  std::sort(worst.begin(), worst.end());
  out += "  errors at confidence byte >= 200:";
  for (std::size_t i = 0; i < worst.size() && i < 8; ++i)
    out += fmt::format(" {} -> {} {}{}", ClassName(worst[i].second.first), ClassName(worst[i].second.second),
                       -worst[i].first, i + 1 < worst.size() && i < 7 ? "," : "");
  out += worst.empty() ? " none\n" : "\n";
  out += "  reliability (confidence bytes: samples, right, mean confidence / 255):\n";
  for (int b = 0; b < Bins; ++b) {
    if (f.bin_samples[b] == 0) continue;
    const double right = f.bin_right[b] / f.bin_samples[b], confidence = f.bin_confidence[b] / f.bin_samples[b];
    out += fmt::format("    {:3}-{:3} {:7.0f}  {:8.3f} %  {:8.3f} %  |{}\n", b * 256 / Bins, (b + 1) * 256 / Bins - 1,
                       f.bin_samples[b], 100 * right, 100 * confidence,
                       std::string(static_cast<std::size_t>(std::lround(right * 40)), '#'));
  }
  return out;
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

// The one line that `zuraru train` ends with.
std::string SummaryOf(const std::vector<Sample>& samples, const std::vector<std::size_t>& which,
                      const std::vector<Ranking>& rankings, const std::array<float, ConfidenceEntries>& table) {
  const HeldOutFigures f = FiguresOf(samples, which, rankings, table);
  return fmt::format(
      "held out: top-1 {}, with - and 一 as one {}, top-5 {}; {} at confidence >= 200 with {:.2f} errors per 1000",
      Percent(f.all.top1, f.all.samples), Percent(f.all.merged_top1, f.all.samples), Percent(f.all.top5, f.all.samples),
      Percent(f.confident, f.all.samples), f.ConfidentErrorsPerThousand(f.confident_wrong));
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

}  // namespace

TrainingResult Train(const TrainingOptions& options) {
  if (options.fonts.empty() && options.sample_sets.empty())
    throw std::invalid_argument("nothing to train on: name at least one font or sample set");
  if (options.samples_per_class < 1) throw std::invalid_argument("samples per class must be at least 1");
  const int threads = ResolveThreads(options.threads);
  Progress progress(options);

  std::vector<Source> sources = ResolveSources(options);
  const std::vector<Sample> samples = EnumerateSamples(sources, options.samples_per_class);
  const FoldPlan plan = PlanFolds(sources, samples);
  const std::vector<Features> features = ComputeFeatures(sources, samples, options.seed, TrainingMix(), threads,
                                                         progress, "rendering and measuring samples");
  const std::vector<Features> held_out = HeldOutFeatures(sources, samples, features, options.seed, threads, progress);
  const std::vector<Shapes> shapes = ShapesOf(FoldCovariances(plan, samples, features, threads), threads);

  // Even sample numbers tune the residual and calibrate the table; odd ones
  // give the figures of the report.
  std::vector<std::size_t> tuning, checking;
  for (std::size_t i = 0; i < samples.size(); ++i) (samples[i].number % 2 == 0 ? tuning : checking).push_back(i);
  if (checking.empty()) checking = tuning;

  const std::vector<Trial> residual_trials = TuneResidual(shapes, plan, samples, held_out, tuning, threads, progress);
  const std::vector<Trial> pull_trials =
      TuneBarPull(BestTrial(residual_trials).rule, shapes, plan, samples, held_out, tuning, threads, progress);
  const Trial& best = FewestConfidentErrors(pull_trials);
  ModelRule rule = best.rule;
  rule.scale = best.distance_scale;

  progress.Start("ranking held-out samples", tuning.size() + checking.size());
  const auto tuned = RankHeldOut(rule, shapes, plan, samples, held_out, tuning, threads, &progress);
  const auto checked = RankHeldOut(rule, shapes, plan, samples, held_out, checking, threads, &progress);
  ConfidenceBins bins;
  for (std::size_t n = 0; n < tuning.size(); ++n)
    bins.Add(tuned[n].confidence_index, tuned[n].classes[0] == samples[tuning[n]].class_index);
  const auto table = CalibrateConfidence(bins);

  TrainingResult result{ModelOf(rule, shapes.back(), table), {}, {}};
  std::string headline = Headline("held out face by face (checking half)", samples, checking, checked, table);
  result.summary = SummaryOf(samples, checking, checked, table);
  std::string out;
  out += fmt::format("seed {}, {} rendered samples per font and class\n\nsources:\n",
                     static_cast<unsigned long long>(options.seed), options.samples_per_class);
  out += DescribeSources(sources, samples);
  out += plan.by_source ? fmt::format("\nvalidation: each of the {} sources held out in turn\n", plan.folds)
                        : fmt::format("\nvalidation: {} folds by sample number\n", plan.folds);
  out += fmt::format(
      "tuning half (even sample numbers): {} samples; checking half (odd): {} samples\n"
      "held-out samples are drawn afresh, with the defects of real scans at fixed rates, not with the training mix\n",
      tuning.size(), checking.size());
  out +=
      "\nresidual variance as a factor of the mean feature variance, on the tuning half\n"
      "(errors; mean own/other distance ratio; samples and errors at confidence bytes >= 200):\n";
  for (const Trial& t : residual_trials)
    out += fmt::format("  factor {:8.4f}  errors {:6}  margin {:.5f}  confident {:6} with {:4} errors{}\n",
                       t.rule.factor, t.errors, t.margin, t.confident, t.confident_errors,
                       t.rule.factor == rule.factor ? "  <- chosen" : "");
  out += "\npull of the - and 一 means toward their midpoint, on the tuning half (same columns):\n";
  for (const Trial& t : pull_trials)
    out +=
        fmt::format("  pull {:10.6f}  errors {:6}  margin {:.5f}  confident {:6} with {:4} errors{}\n", t.rule.bar_pull,
                    t.errors, t.margin, t.confident, t.confident_errors, &t == &best ? "  <- chosen" : "");
  out += fmt::format(
      "chosen: factor {:.4f}, pull {:.6f}; all variances then scaled by {:.6g} so that the median second-class "
      "distance "
      "of the tuning half is {:.3f} (distance byte {}): ResidualVariance {:.6g} = {:.4f} x {:.6g} x {:.6g}\n",
      rule.factor, rule.bar_pull, rule.scale, MedianSecondDistance, static_cast<int>(MedianSecondDistance * 500),
      result.model.values().ResidualVariance, rule.factor, MeanFeatureVariance(shapes.back()), rule.scale);

  if (!options.errors_folder.empty())
    WriteErrors(options.errors_folder, sources, samples, checking, checked, options.seed ^ EvaluationStream);

  out += "\nheld-out figures (checking half, each sample ranked by the model trained without its fold):\n";
  ReportAccuracy(out, samples, checking, checked, sources, table);

  out += "\nconfidence table:\n ";
  for (int i = 0; i < ConfidenceEntries; ++i) out += fmt::format(" {:.4f}{}", table[i], i % 10 == 9 ? "\n " : "");
  out += "\n";

  if (!options.validation_fonts.empty()) {
    TrainingOptions check_options;
    check_options.fonts = options.validation_fonts;
    std::vector<Source> check_sources = ResolveSources(check_options);
    const auto check_samples = EnumerateSamples(check_sources, options.validation_samples);
    const auto check_features = ComputeFeatures(check_sources, check_samples, options.seed ^ ValidationStream,
                                                EvaluationMix(), threads, progress, "rendering validation fonts");
    std::vector<Ranking> rankings(check_samples.size());
    std::vector<std::size_t> all(check_samples.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    ForEach(check_samples.size(), threads, [&](std::size_t i, int) {
      rankings[i] = Rank(result.model, check_features[i], check_samples[i].class_index);
    });
    headline += Headline("validation faces, never trained on", check_samples, all, rankings, table);
    out +=
        "\nfinal model on validation fonts (fresh samples from a stream of their own; a font that is also a\n"
        "training font is seen, its samples are not):\n";
    out += DescribeSources(check_sources, check_samples);
    ReportAccuracy(out, check_samples, all, rankings, check_sources, table);
  }
  result.report = headline + "\n" + out;
  return result;
}

}  // namespace zuraru::training
