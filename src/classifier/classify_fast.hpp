// Fast class distances: the values of ClassDistance, bit for bit, computed
// from the prepared model by kernels for several instruction sets.
//
// Why the results cannot change: every sum keeps its order. A projection is
// accumulated in double over increasing k in its own vector lane (lanes are
// axes, classes or characters, never parts of one sum), and the product of
// two floats is exact in double, so a fused multiply-add rounds exactly as
// the reference's multiply-then-add. Each narrowing to float happens where
// the reference narrows, with the same conversion.
#pragma once

#include <cstdint>

#include "classifier/prepared_model.hpp"
#include "classifier/ranking.hpp"
#include "simd/target.hpp"

namespace zuraru {

// Working storage of one character's classification (about 20 kB), kept by
// the thread between calls.
struct alignas(64) ClassifierScratch {
  // The features minus the mean of the class being projected, widened.
  alignas(64) double difference[FeatureDim];
  // squares[c][j] = p_j * p_j and ratios[c][j] = p_j * p_j / lambda_j.
  alignas(64) double squares[ClassCount][PreparedModel::AxisLanes];
  alignas(64) double ratios[ClassCount][PreparedModel::AxisLanes];
  // lengths[c]: the squared length of the difference, the first value of
  // the running float distance.
  alignas(64) float lengths[PreparedModel::ClassLanes];
  // The bounds that choose the classes to project, and those classes.
  CandidateScratch candidates;
  int chosen[ClassCount];
};

// Squared lengths of the differences for the bounds, to within 3e-5, of
// all classes (lengths[0..39]).
using BoundLengthsKernel = void (*)(const PreparedModel& model, const float* features, float* lengths);
void BoundLengthsPortable(const PreparedModel& model, const float* features, float* lengths);
// The exact squared lengths and projections of the chosen classes
// (scratch.lengths[c], squares[c] and ratios[c] for c in
// scratch.chosen[0..count-1]).
using ExactChosenKernel = void (*)(const PreparedModel& model, const float* features, int count,
                                   ClassifierScratch& scratch);
void ExactChosenPortable(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch);
// The same for the characters of a batch at once (1..CoarseBatch of them,
// the classes of character i in scratches[i]->chosen[0..counts[i]-1]): a
// class that several of them chose has its axes read and widened once for
// all of them.
using ExactSharedKernel = void (*)(const PreparedModel& model, const float* const* features, const int* counts,
                                   int characters, ClassifierScratch* const* scratches);
#if ZURARU_X86_64_KERNELS
void BoundLengthsAvx2(const PreparedModel& model, const float* features, float* lengths);
void ExactChosenAvx2(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch);
void BoundLengthsAvx512(const PreparedModel& model, const float* features, float* lengths);
void ExactChosenAvx512(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch);
void ExactSharedAvx512(const PreparedModel& model, const float* const* features, const int* counts, int characters,
                       ClassifierScratch* const* scratches);
#endif

// The ranking of one character from exact distances of the candidate
// classes only (classifier/candidates.hpp): the same ranking as the
// reference classifier's over all 33 distances.
struct NearestClassKernels {
  BoundLengthsKernel bound_lengths;
  QuantizeFeaturesKernel quantize;
  CoarseProjectionsKernel coarse;
  CoarseBatchKernel coarse_batch;
  DistanceBoundsKernel bounds;
  ExactChosenKernel exact;
  // When set, a batch's characters share their exact projections.
  ExactSharedKernel exact_shared = nullptr;
};
// Returns the number of classes projected exactly.
int ClassifyNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    ClassifierScratch& scratch, Ranking& ranking);
// ClassifyNearest in two steps around the coarse projections, so that a
// batch can share them: BeginNearest rounds the features and bounds the
// lengths, returning the feature rounding error (negative: every class will
// be projected, no coarse projections needed); once the coarse projections
// are in `work`, EndNearest does the rest.
double BeginNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    CandidateScratch& work);
int EndNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
               double feature_error, CandidateScratch& work, ClassifierScratch& scratch, Ranking& ranking);

// EndNearest for the `count` characters of a batch together (1..
// CoarseBatch): features[i], feature_error[i] and works[i] of character i
// as BeginNearest left them, with its coarse projections in works[i];
// scratches[i] is its own. The rankings are those of EndNearest.
void EndNearestBatch(const NearestClassKernels& kernels, const PreparedModel& model, const float* const* features,
                     const double* feature_error, CandidateScratch* const* works, int count,
                     ClassifierScratch* const* scratches, Ranking* rankings);

// The exact distances of the classes scratch.chosen[0..count-1]:
// distances[i] of class chosen[i], as ClassDistance gives them.
void ExactDistancesOfChosen(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                            int count, ClassifierScratch& scratch, float* distances);

// The ranking among `count` (at least five) classes, as RankFiveNearest
// orders them: distances[i] is that of class classes[i], and the classes
// increase.
void RankNearestOf(const int* classes, const float* distances, int count, Ranking& ranking);

}  // namespace zuraru
