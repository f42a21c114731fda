// The portable kernel and the steps that all kernels share.
#include "classifier/classify_fast.hpp"

namespace zuraru {
namespace {

void ProjectClass(const PreparedModel& model, const float* features, int c, ClassifierScratch& scratch) {
  for (int k = 0; k < FeatureDim; ++k) scratch.difference[k] = features[k] - model.class_means[c][k];
  double p[AxisCount] = {};
  for (int k = 0; k < FeatureDim; ++k) {
    const double d = scratch.difference[k];
    const float* axes = model.axes[c][k];
    for (int j = 0; j < AxisCount; ++j) p[j] += static_cast<double>(axes[j]) * d;
  }
  for (int j = 0; j < AxisCount; ++j) {
    const double q = p[j] * p[j];
    scratch.squares[c][j] = q;
    scratch.ratios[c][j] = q / model.variances[c][j];
  }
}

// The distances of the chosen classes from their squares, ratios and
// lengths: the axis sum and the running float distance over j in order,
// then the rest term; classes interleaved, so that their independent
// chains hide each other's latency.
void FinishChosen(const PreparedModel& model, const ClassifierScratch& scratch, int count, float* distances) {
  double axis_sum[ClassCount];
  float distance[ClassCount];
  for (int i = 0; i < count; ++i) {
    axis_sum[i] = 0.0;
    distance[i] = scratch.lengths[scratch.chosen[i]];
  }
  for (int j = 0; j < AxisCount; ++j) {
    for (int i = 0; i < count; ++i) {
      const int c = scratch.chosen[i];
      axis_sum[i] += scratch.ratios[c][j];
      distance[i] = static_cast<float>(distance[i] - scratch.squares[c][j]);
    }
  }
  for (int i = 0; i < count; ++i) distances[i] = static_cast<float>(axis_sum[i] + distance[i] / model.residual);
}

// The classes whose exact distances the record needs: all of them unless
// the bounds rule some out.
int ChooseClasses(const NearestClassKernels& kernels, const PreparedModel& model, double feature_error,
                  CandidateScratch& work, int* chosen) {
  if (feature_error < 0.0) {
    for (int c = 0; c < ClassCount; ++c) chosen[c] = c;
    return ClassCount;
  }
  kernels.bounds(model.candidates, work.projections, work.lengths, feature_error, work.lower, work.upper);
  return SelectCandidates(work.lower, work.upper, chosen);
}

}  // namespace

void BoundLengthsPortable(const PreparedModel& model, const float* features, float* lengths) {
  // Float sums: two roundings of at most 2^-24 per term.
  for (int c = 0; c < PreparedModel::ClassLanes; ++c) lengths[c] = 0.0f;
  for (int k = 0; k < FeatureDim; ++k) {
    for (int c = 0; c < PreparedModel::ClassLanes; ++c) {
      const float d = features[k] - model.means[k][c];
      lengths[c] += d * d;
    }
  }
}

void ExactChosenPortable(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch) {
  float length[ClassCount];
  for (int i = 0; i < count; ++i) length[i] = 0.0f;
  for (int k = 0; k < FeatureDim; ++k) {
    for (int i = 0; i < count; ++i) {
      const float d = features[k] - model.means[k][scratch.chosen[i]];
      length[i] = static_cast<float>(length[i] + static_cast<double>(d) * d);
    }
  }
  for (int i = 0; i < count; ++i) scratch.lengths[scratch.chosen[i]] = length[i];
  for (int i = 0; i < count; ++i) ProjectClass(model, features, scratch.chosen[i], scratch);
}

double BeginNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    CandidateScratch& work) {
  if (!model.candidates.usable) return -1.0;
  const double feature_error = kernels.quantize(features, work.features);
  if (feature_error >= 0.0) kernels.bound_lengths(model, features, work.lengths);
  return feature_error;
}

void ExactDistancesOfChosen(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                            int count, ClassifierScratch& scratch, float* distances) {
  kernels.exact(model, features, count, scratch);
  FinishChosen(model, scratch, count, distances);
}

void RankNearestOf(const int* classes, const float* distances, int count, Ranking& ranking) {
  // Insertion into the five best so far, each class after those it does
  // not rank before: the first five of a stable sort, which is what the
  // five bubble passes of RankFiveNearest leave.
  auto& distance = ranking.distances;
  auto& index = ranking.classes;
  int ranked = 0;
  for (int i = 0; i < count; ++i) {
    const float d = distances[i];
    if (ranked == RankedClasses && !RanksBefore(d, distance[RankedClasses - 1])) continue;
    int at = ranked < RankedClasses ? ranked++ : RankedClasses - 1;
    for (; at > 0 && RanksBefore(d, distance[at - 1]); --at) {
      distance[at] = distance[at - 1];
      index[at] = index[at - 1];
    }
    distance[at] = d;
    index[at] = classes[i];
  }
  ranking.confidence_index = ConfidenceIndex(distance[0], distance[1]);
}

int EndNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
               double feature_error, CandidateScratch& work, ClassifierScratch& scratch, Ranking& ranking) {
  const int count = ChooseClasses(kernels, model, feature_error, work, scratch.chosen);
  // The classes left out rank after the five best of the chosen ones, so
  // these are the five best of all.
  float distances[ClassCount];
  ExactDistancesOfChosen(kernels, model, features, count, scratch, distances);
  RankNearestOf(scratch.chosen, distances, count, ranking);
  return count;
}

void EndNearestBatch(const NearestClassKernels& kernels, const PreparedModel& model, const float* const* features,
                     const double* feature_error, CandidateScratch* const* works, int count,
                     ClassifierScratch* const* scratches, Ranking* rankings) {
  if (kernels.exact_shared == nullptr || count == 1) {
    for (int i = 0; i < count; ++i)
      EndNearest(kernels, model, features[i], feature_error[i], *works[i], *scratches[i], rankings[i]);
    return;
  }
  int counts[CoarseBatch] = {};
  for (int i = 0; i < count; ++i)
    counts[i] = ChooseClasses(kernels, model, feature_error[i], *works[i], scratches[i]->chosen);
  kernels.exact_shared(model, features, counts, count, scratches);
  for (int i = 0; i < count; ++i) {
    float distances[ClassCount];
    FinishChosen(model, *scratches[i], counts[i], distances);
    RankNearestOf(scratches[i]->chosen, distances, counts[i], rankings[i]);
  }
}

int ClassifyNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    ClassifierScratch& scratch, Ranking& ranking) {
  CandidateScratch& work = scratch.candidates;
  const double feature_error = BeginNearest(kernels, model, features, work);
  if (feature_error >= 0.0) kernels.coarse(model.candidates, work.features, work.projections);
  return EndNearest(kernels, model, features, feature_error, work, scratch, ranking);
}

}  // namespace zuraru
