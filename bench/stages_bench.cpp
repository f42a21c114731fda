// Each pipeline stage alone, the reference operation against the fast one
// on the same inputs: stage/<stage>/<implementation>.
#include <cstring>

#include "bench_support.hpp"
#include "classifier/classify.hpp"
#include "features/feature_vector.hpp"
#include "image/work_image.hpp"
#include "pipeline/fast_pipeline.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/reference_pipeline.hpp"

namespace zuraru::bench {
namespace {

// The intermediate results of the reference pipeline for every drawn
// character, so that each stage starts from its real input.
struct StageInputs {
  // These vectors hold pointers, so even a const StageInputs gives out images that can be changed,
  // and the reference benchmarks run CleanStrokes and Smooth directly on the shared ones. Index i
  // means the same character in every vector of the struct.
  std::vector<std::unique_ptr<WorkImage>> loaded;     // after LoadBitmap
  std::vector<std::unique_ptr<WorkImage>> cleaned;    // after CleanStrokes, current plane
  std::vector<std::unique_ptr<WorkImage>> smoothing;  // 32 x 32 normalised, current plane
  std::vector<std::unique_ptr<WorkImage>> smoothed;   // 32 x 32 smoothed, current plane
  std::vector<BitImage> loaded_bits, cleaned_bits;
  // One byte per pixel of a 32 x 32 plane makes 1024. The bytes are copied from the reference
  // images, so the fast kernels start from the same gray values as the reference stages.
  std::vector<std::array<std::uint8_t, 1024>> normalized_gray, smoothed_gray;
  std::vector<FeatureVector> features;
};

// Copies the current plane only. What the source holds in its spare plane is left behind, so a
// stage's result has to be swapped to current before it is copied.
std::unique_ptr<WorkImage> CopyOf(const WorkImage& image) {
  auto copy = std::make_unique<WorkImage>(image.width(), image.height());
  std::memcpy(copy->current(), image.current(), image.pixel_count());
  return copy;
}

// The static is filled on the first call and shared afterwards. Callers fetch it ahead of their
// timing loop, which keeps this preparation out of the measured time.
const StageInputs& GetStageInputs() {
  static const StageInputs stages = [] {
    StageInputs s;
    for (const test::TestBitmap& bitmap : GetInputs().characters) {
      auto image = std::make_unique<WorkImage>();
      image->LoadBitmap(bitmap.data());
      s.loaded.push_back(CopyOf(*image));
      // CleanStrokes leaves its result in the spare plane, so SwapPlanes must come before CopyOf,
      // and the next stage then finds its input in the current plane. Normalize and Smooth below
      // follow the same order.
      image->CleanStrokes();
      image->SwapPlanes();
      s.cleaned.push_back(CopyOf(*image));
      image->Normalize(32, 32);
      image->SwapPlanes();
      s.smoothing.push_back(CopyOf(*image));
      image->Smooth();
      image->SwapPlanes();
      s.smoothed.push_back(CopyOf(*image));
      BitImage loaded, cleaned;
      // The bit images come from the bitmap itself, not from the WorkImage, and are made by the
      // same two functions whichever implementation is measured later.
      LoadBitImage(bitmap.data(), loaded);
      CleanBitImage(loaded, cleaned);
      s.loaded_bits.push_back(loaded);
      s.cleaned_bits.push_back(cleaned);
      s.normalized_gray.emplace_back();
      std::memcpy(s.normalized_gray.back().data(), s.smoothing.back()->current(), 1024);
      s.smoothed_gray.emplace_back();
      std::memcpy(s.smoothed_gray.back().data(), s.smoothed.back()->current(), 1024);
      s.features.emplace_back();
      // Starts again from the bitmap, so the feature vector does not depend on the state the steps
      // above left in image.
      ReferenceFeatures(bitmap.data(), s.features.back().data());
    }
    return s;
  }();
  return stages;
}

// Runs `step(i)` for i cycling over the inputs, with the allocation count.
template <typename Step>
void Cycle(benchmark::State& state, std::size_t inputs, Step step) {
  // With 3 inputs the steps get 0, 1, 2, 0 and so on. There must be at least one input, because
  // step(0) runs before the first comparison.
  std::size_t i = 0;
  // Read after the caller's setup, so buffers allocated before Cycle stay out of the count while
  // allocations inside step are in it.
  const std::uint64_t allocations = HeapAllocations();
  for (auto _ : state) {
    step(i);
    if (++i == inputs) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  ReportAllocations(state, allocations, static_cast<double>(state.iterations()));
}

void UnpackCropReference(benchmark::State& state) {
  const auto& bitmaps = GetInputs().characters;
  Cycle(state, bitmaps.size(), [&](std::size_t i) {
    // The image is built and destroyed inside the step, so both are part of the measured time and
    // allocations. UnpackCropFast reuses a single BitImage instead.
    WorkImage image;
    image.LoadBitmap(bitmaps[i].data());
    benchmark::DoNotOptimize(image.current());
  });
}

void UnpackCropFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& bitmaps = GetInputs().characters;
  BitImage image;
  Cycle(state, bitmaps.size(), [&](std::size_t i) {
    kernels.load(bitmaps[i].data(), image);
    benchmark::DoNotOptimize(image.rows[0]);
  });
}

void CleanReference(benchmark::State& state) {
  // The current plane survives the call, so an image met again on a later round gives the same
  // input and needs no fresh copy.
  const auto& images = GetStageInputs().loaded;
  Cycle(state, images.size(), [&](std::size_t i) {
    images[i]->CleanStrokes();  // writes the spare plane only
    benchmark::DoNotOptimize(images[i]->spare());
  });
}

void CleanFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& images = GetStageInputs().loaded_bits;
  BitImage cleaned;
  Cycle(state, images.size(), [&](std::size_t i) {
    kernels.clean(images[i], cleaned);
    benchmark::DoNotOptimize(cleaned.rows[0]);
  });
}

// Normalize replaces the image's planes, so each call gets a fresh copy,
// made outside the timed part.
void NormalizeReference(benchmark::State& state) {
  const auto& images = GetStageInputs().cleaned;
  std::size_t i = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    auto image = CopyOf(*images[i]);
    const std::uint64_t before = HeapAllocations();
    const auto start = std::chrono::steady_clock::now();
    image->Normalize(32, 32);
    // This duration is what the benchmark reports, provided it is registered with UseManualTime.
    // The copy above and the destruction of image at the end of the body fall outside it.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The starting count was read after CopyOf, so only allocations made by Normalize are added.
    allocations += HeapAllocations() - before;
    if (++i == images.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_item"] = static_cast<double>(allocations) / std::max<double>(1, state.iterations());
}

void NormalizeFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  // The elements are const and the result goes to a separate buffer, so the plain Cycle loop is
  // enough here and no copy per call is needed.
  const auto& images = GetStageInputs().cleaned_bits;
  std::uint8_t gray[1024];
  Cycle(state, images.size(), [&](std::size_t i) {
    kernels.normalize(images[i], gray);
    benchmark::DoNotOptimize(gray);
  });
}

void SmoothReference(benchmark::State& state) {
  const auto& images = GetStageInputs().smoothing;
  Cycle(state, images.size(), [&](std::size_t i) {
    // No SwapPlanes follows, unlike in GetStageInputs, so the plane with the normalised input
    // stays current for the next round and the result is picked up from the spare plane.
    images[i]->Smooth();
    benchmark::DoNotOptimize(images[i]->spare());
  });
}

void SmoothFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& images = GetStageInputs().normalized_gray;
  std::uint8_t out[1024];
  Cycle(state, images.size(), [&](std::size_t i) {
    kernels.smooth(images[i].data(), out);
    benchmark::DoNotOptimize(out);
  });
}

void DctFeaturesReference(benchmark::State& state) {
  const auto& images = GetStageInputs().smoothed;
  FeatureVector features;
  Cycle(state, images.size(), [&](std::size_t i) {
    images[i]->ComputeDct();
    images[i]->ZigzagFeatures(ZigzagDiagonals, features.data());
    // Scaling is timed on both sides, here and through scale_features in DctFeaturesFast, so that
    // the two benchmarks cover the same span of work.
    ScaleFeatureVector(features.data());
    benchmark::DoNotOptimize(features);
  });
}

void DctFeaturesFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& planes = GetStageInputs().smoothed_gray;
  // Allocated once before Cycle, so neither its time nor its allocation is charged to the
  // characters.
  auto scratch = std::make_unique<DctScratch>();
  float features[FeatureDim];
  Cycle(state, planes.size(), [&](std::size_t i) {
    kernels.dct_features(planes[i].data(), *scratch, features);
    kernels.scale_features(features);
    benchmark::DoNotOptimize(features);
  });
}

void ClassifyReference(benchmark::State& state) {
  const auto& features = GetStageInputs().features;
  const NonDigitModel& model = GetInputs().model.values();
  Cycle(state, features.size(), [&](std::size_t i) {
    Ranking ranking = ClassifyFeatureVector(model, features[i].data());
    benchmark::DoNotOptimize(ranking);
  });
}

// The recognition path: bounds, then exact projections of the candidates
// only.
// exact_classes: classes projected exactly per character.
void ClassifyFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& features = GetStageInputs().features;
  const PreparedModel& model = *GetInputs().prepared;
  auto scratch = std::make_unique<ClassifierScratch>();
  Ranking ranking;
  // Sums for the exact_classes average: 450 projections over 100 characters would report 4.5. The
  // maximum with 1 below keeps the division defined when no step has run.
  std::int64_t projected = 0, characters = 0;
  CallTimes times(state);
  Cycle(state, features.size(), [&](std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    projected += ClassifyNearest(kernels.nearest, model, features[i].data(), *scratch, ranking);
    benchmark::DoNotOptimize(ranking);
    // The clock is read after DoNotOptimize, which makes the compiler produce the ranking before
    // the call's time is taken.
    times.Add(std::chrono::steady_clock::now() - start);
    ++characters;
  });
  times.Report();
  state.counters["exact_classes"] =
      static_cast<double>(projected) / static_cast<double>(std::max<std::int64_t>(1, characters));
}

// All 33 exact distances, then the ranking: what the bounds save.
void ClassifyAllFast(benchmark::State& state, Implementation implementation) {
  const FastKernels& kernels = KernelsOf(implementation);
  const auto& features = GetStageInputs().features;
  const PreparedModel& model = *GetInputs().prepared;
  auto scratch = std::make_unique<ClassifierScratch>();
  // The identity list selects each class, so distances[c] belongs to class c. It is filled once,
  // ahead of the loop, and the iterations rely on it staying as it is.
  for (int c = 0; c < ClassCount; ++c) scratch->chosen[c] = c;
  Ranking ranking;
  CallTimes times(state);
  Cycle(state, features.size(), [&](std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    float distances[ClassCount];
    ExactDistancesOfChosen(kernels.nearest, model, features[i].data(), ClassCount, *scratch, distances);
    RankNearestOf(scratch->chosen, distances, ClassCount, ranking);
    benchmark::DoNotOptimize(ranking);
    times.Add(std::chrono::steady_clock::now() - start);
  });
  times.Report();
}

// The recognition path of a batch: CoarseBatch characters share the coarse pass;
// time per character.
void ClassifyBatchFast(benchmark::State& state, Implementation implementation) {
  const NearestClassKernels& kernels = KernelsOf(implementation).nearest;
  const auto& features = GetStageInputs().features;
  const PreparedModel& model = *GetInputs().prepared;
  auto scratches = std::make_unique<ClassifierScratch[]>(CoarseBatch);
  auto works = std::make_unique<CandidateScratch[]>(CoarseBatch);
  // The batch functions take arrays of pointers. Each slot keeps its own scratch and work area, so
  // the characters of one batch do not overwrite each other's intermediate results.
  ClassifierScratch* scratch_of[CoarseBatch];
  CandidateScratch* work_of[CoarseBatch];
  for (int i = 0; i < CoarseBatch; ++i) {
    scratch_of[i] = &scratches[i];
    work_of[i] = &works[i];
  }
  Ranking rankings[CoarseBatch];
  // Carries on from one iteration to the next. If CoarseBatch were 4 with 10 characters, the third
  // batch would take characters 8, 9, 0 and 1.
  std::size_t next = 0;
  CallTimes times(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const float* x[CoarseBatch];
    double error[CoarseBatch];
    CandidateScratch* coarse[CoarseBatch];
    int coarse_count = 0;
    for (int i = 0; i < CoarseBatch; ++i, next = (next + 1) % features.size()) {
      x[i] = features[next].data();
      error[i] = BeginNearest(kernels, model, x[i], works[i]);
      // Characters with a negative error skip the coarse pass, and the rest are packed together:
      // errors 0.1, -1 and 0.2 give a list of works 0 and 2. EndNearestBatch still gets all slots,
      // with the errors to tell them apart.
      if (error[i] >= 0.0) coarse[coarse_count++] = &works[i];
    }
    if (coarse_count > 0) kernels.coarse_batch(model.candidates, coarse, coarse_count);
    EndNearestBatch(kernels, model, x, error, work_of, CoarseBatch, scratch_of, rankings);
    benchmark::DoNotOptimize(rankings);
    times.Add(std::chrono::steady_clock::now() - start);
  }
  // One iteration handles CoarseBatch characters, so the item count is scaled to stay comparable
  // with the benchmarks that handle one at a time.
  state.SetItemsProcessed(state.iterations() * CoarseBatch);
  times.Report(CoarseBatch);
}

// The steps of the record path one at a time, each on what the steps
// before it left for the same character.
enum class ClassifyStep { BoundLengths, Coarse, Bounds, Exact };

// Runs the whole sequence first without the inner clock, then repeats just the chosen step under
// it. The repeated step thus finds the real intermediate results of this character in work and
// scratch.
void ClassifyStepFast(benchmark::State& state, Implementation implementation, ClassifyStep step) {
  const NearestClassKernels& kernels = KernelsOf(implementation).nearest;
  const auto& features = GetStageInputs().features;
  const PreparedModel& model = *GetInputs().prepared;
  auto scratch = std::make_unique<ClassifierScratch>();
  CandidateScratch& work = scratch->candidates;
  CallTimes times(state);
  Cycle(state, features.size(), [&](std::size_t i) {
    const float* x = features[i].data();
    const double error = BeginNearest(kernels, model, x, work);
    kernels.coarse(model.candidates, work.features, work.projections);
    kernels.bounds(model.candidates, work.projections, work.lengths, error, work.lower, work.upper);
    // Leaves the selected classes in scratch->chosen and their number in count, and the Exact step
    // needs both.
    const int count = SelectCandidates(work.lower, work.upper, scratch->chosen);
    const auto start = std::chrono::steady_clock::now();
    switch (step) {
      case ClassifyStep::BoundLengths:
        kernels.bound_lengths(model, x, work.lengths);
        break;
      case ClassifyStep::Coarse:
        kernels.coarse(model.candidates, work.features, work.projections);
        break;
      case ClassifyStep::Bounds:
        kernels.bounds(model.candidates, work.projections, work.lengths, error, work.lower, work.upper);
        // The selection is timed together with the bounds, as it has no step of its own.
        benchmark::DoNotOptimize(SelectCandidates(work.lower, work.upper, scratch->chosen));
        break;
      case ClassifyStep::Exact: {
        // Sized for the case where every class is selected, though only count classes are asked
        // for.
        float distances[ClassCount];
        ExactDistancesOfChosen(kernels, model, x, count, *scratch, distances);
        benchmark::DoNotOptimize(distances);
        break;
      }
    }
    times.Add(std::chrono::steady_clock::now() - start);
    // The first two steps leave their results only in work, so the compiler must be made to treat
    // that memory as used.
    benchmark::ClobberMemory();
  });
  times.Report();
}

// The initialiser runs during static initialisation, which registers the benchmarks without a call
// from elsewhere. The value itself only gives the lambda something to initialise.
[[maybe_unused]] const bool registered = [] {
  using Fast = void (*)(benchmark::State&, Implementation);
  const std::pair<const char*, Fast> stages[] = {
      {"unpack_crop", UnpackCropFast},   {"clean", CleanFast},
      {"normalize", NormalizeFast},      {"smooth", SmoothFast},
      {"dct_features", DctFeaturesFast}, {"classify", ClassifyFast},
      {"classify_all", ClassifyAllFast}, {"classify_batch", ClassifyBatchFast}};
  Register("stage/unpack_crop/reference", UnpackCropReference);
  Register("stage/clean/reference", CleanReference);
  // NormalizeReference sets its own iteration times, so it needs manual timing, unlike the other
  // reference stages.
  Register("stage/normalize/reference", NormalizeReference)->UseManualTime();
  Register("stage/smooth/reference", SmoothReference);
  Register("stage/dct_features/reference", DctFeaturesReference);
  Register("stage/classify/reference", ClassifyReference);
  // The benchmarks run after this lambda has returned, so the inner lambda captures by value. The
  // form run = run copies the function pointer out of the structured binding.
  for (const auto& [stage, run] : stages)
    for (Implementation i : RunnableFastImplementations())
      Register("stage/" + std::string(stage) + "/" + std::string(ImplementationName(i)),
               [i, run = run](benchmark::State& s) { run(s, i); });
  const std::pair<const char*, ClassifyStep> steps[] = {{"bound_lengths", ClassifyStep::BoundLengths},
                                                        {"coarse", ClassifyStep::Coarse},
                                                        {"bounds", ClassifyStep::Bounds},
                                                        {"exact", ClassifyStep::Exact}};
  // Names gain one more level here, as in stage/classify_step/coarse/ followed by the
  // implementation, so a filter can pick out the single steps.
  for (const auto& [name, step] : steps)
    for (Implementation i : RunnableFastImplementations())
      Register("stage/classify_step/" + std::string(name) + "/" + std::string(ImplementationName(i)),
               [i, step = step](benchmark::State& s) { ClassifyStepFast(s, i, step); });
  return true;
}();

}  // namespace
}  // namespace zuraru::bench
