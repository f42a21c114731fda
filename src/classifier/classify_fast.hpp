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
#include "dispatch/target.hpp"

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

// distances[c] for c in 0..32.
using ClassDistancesKernel = void (*)(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                                      float* distances);
void ClassDistancesPortable(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                            float* distances);

// The pieces of a single-character kernel: the squared lengths of the
// differences of all classes (scratch.lengths), and the squares and ratios
// of one class's projections (scratch.squares[c], scratch.ratios[c]).
using ClassLengthsKernel = void (*)(const PreparedModel& model, const float* features, ClassifierScratch& scratch);
using ProjectClassKernel = void (*)(const PreparedModel& model, const float* features, int c,
                                    ClassifierScratch& scratch);
void ClassLengthsPortable(const PreparedModel& model, const float* features, ClassifierScratch& scratch);
void ProjectClassPortable(const PreparedModel& model, const float* features, int c, ClassifierScratch& scratch);
#if ZURARU_X86_64_KERNELS
void ClassLengthsX86_64(const PreparedModel& model, const float* features, ClassifierScratch& scratch);
void ProjectClassX86_64(const PreparedModel& model, const float* features, int c, ClassifierScratch& scratch);
void ClassLengthsAvx2(const PreparedModel& model, const float* features, ClassifierScratch& scratch);
void ProjectClassAvx2(const PreparedModel& model, const float* features, int c, ClassifierScratch& scratch);
#endif

// Squared lengths of the differences for the bounds, to within 3e-5, of
// all classes (lengths[0..39]).
using BoundLengthsKernel = void (*)(const PreparedModel& model, const float* features, float* lengths);
void BoundLengthsPortable(const PreparedModel& model, const float* features, float* lengths);
// The exact squared lengths and projections of the chosen classes
// (scratch.lengths[c], squares[c] and ratios[c] for c in
// scratch.chosen[0..count-1]).
using ExactChosenKernel = void (*)(const PreparedModel& model, const float* features, int count,
                                   ClassifierScratch& scratch);
void ChosenLengthsPortable(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch);
template <ProjectClassKernel Project>
void ExactChosenOneByOne(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch) {
  ChosenLengthsPortable(model, features, count, scratch);
  for (int i = 0; i < count; ++i) Project(model, features, scratch.chosen[i], scratch);
}
#if ZURARU_X86_64_KERNELS
void BoundLengthsAvx2(const PreparedModel& model, const float* features, float* lengths);
void ExactChosenAvx2(const PreparedModel& model, const float* features, int count, ClassifierScratch& scratch);
#endif

// The record of one character from exact distances of the candidate classes
// only (classifier/candidates.hpp): the same 15 bytes as WriteRecord over
// all 33 distances. Returns the number of classes projected exactly.
struct NearestClassKernels {
  BoundLengthsKernel bound_lengths;
  QuantizeFeaturesKernel quantize;
  CoarseProjectionsKernel coarse;
  CoarseBatchKernel coarse_batch;
  DistanceBoundsKernel bounds;
  ExactChosenKernel exact;
};
int ClassifyNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    ClassifierScratch& scratch, std::uint8_t* record);
// ClassifyNearest in two steps around the coarse projections, so that a
// batch can share them: BeginNearest rounds the features and bounds the
// lengths, returning the feature rounding error (negative: every class will
// be projected, no coarse projections needed); once the coarse projections
// are in `work`, EndNearest does the rest.
double BeginNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
                    CandidateScratch& work);
int EndNearest(const NearestClassKernels& kernels, const PreparedModel& model, const float* features,
               double feature_error, CandidateScratch& work, ClassifierScratch& scratch, std::uint8_t* record);
#if ZURARU_X86_64_KERNELS
void ClassDistancesX86_64(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                          float* distances);
void ClassDistancesAvx2(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                        float* distances);
void ClassDistancesAvx512(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                          float* distances);
#endif

// The last step of the single-character kernels, from the squares, ratios
// and lengths in `scratch`: the axis sum and the running float distance
// over j in order, then the rest term. Classes are interleaved so that 33
// independent chains hide each other's latency.
void FinishClassDistances(const PreparedModel& model, const ClassifierScratch& scratch, float* distances);
#if ZURARU_X86_64_KERNELS
// The same with four classes per vector (rows transposed in blocks of 4 x 4).
void FinishClassDistancesAvx2(const PreparedModel& model, const ClassifierScratch& scratch, float* distances);
#endif

// The five nearest classes, best first, as RankFiveNearest orders them:
// distance[s] and index[s] for s in 0..4.
void FiveNearest(const float* distances, float* distance, int* index);
// The same among `count` (at least five) classes: distances[i] is that of
// class classes[i], and the classes increase.
void FiveNearestOf(const int* classes, const float* distances, int count, float* distance, int* index);

// Ranks the 33 distances and fills the 15-byte record as
// ClassifyFeatureVector does.
void WriteRecord(const PreparedModel& model, const float* distances, std::uint8_t* record);
// The record from the five nearest.
void WriteFiveNearest(const PreparedModel& model, const float* distance, const int* index, std::uint8_t* record);

}  // namespace zuraru
