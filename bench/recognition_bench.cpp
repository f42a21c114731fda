// Whole recognitions: through the exported C function, through the
// pipeline with each implementation, the batch entry point, throughput on
// many threads sharing one model, per-call memory, and the arithmetic
// limit itself.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench_support.hpp"
#include "pipeline/fast_pipeline.hpp"
#include "pipeline/pipeline.hpp"
#include "zuraru/zuraru.h"

namespace zuraru::bench {
namespace {

constexpr Kind kKinds[] = {Kind::Characters, Kind::Small, Kind::Large, Kind::Empty, Kind::Noisy};

void LoadModuleModel() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    const std::string prefix = GetInputs().model_directory.string() + "/";
    if (ZurIziZeduvAllocMem(prefix.c_str()) != ZURARU_LOAD_OK) {
      std::fprintf(stderr, "zuraru_bench: the module could not load %snondigit.lib\n", prefix.c_str());
      std::exit(1);
    }
  });
}

const InputBitmap* AsInput(const test::TestBitmap& bitmap) {
  return reinterpret_cast<const InputBitmap*>(bitmap.data());
}

void ArithmeticLimit(benchmark::State& state) {
  double sink = 0;
  CallTimes times(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sink += RunArithmeticLimit();
    times.Add(std::chrono::steady_clock::now() - start);
  }
  benchmark::DoNotOptimize(sink);
  state.SetLabel(ArithmeticLimitInstructionSet());
  times.Report();
}

// The exported function as a host calls it, one character at a time. The
// module reads its implementation from the environment (automatic by
// default); ZURARU_FORCE_REFERENCE=1 gives the figures before.
void CFunction(benchmark::State& state, Kind kind) {
  LoadModuleModel();
  const auto& bitmaps = GetInputs().Of(kind);
  RecogResult result;
  CallTimes times(state);
  std::size_t i = 0;
  const std::uint64_t allocations = HeapAllocations();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ZurIziZeduvRecog(AsInput(bitmaps[i]), &result);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(result);
    if (++i == bitmaps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  ReportAllocations(state, allocations, static_cast<double>(state.iterations()));
  times.Report();
  state.SetLabel(std::string(ImplementationName(ActiveImplementation())));
}

// The same pipeline with a chosen implementation (in this program's copy of
// the library, so that each one can be selected).
void Pipeline(benchmark::State& state, Implementation implementation, Kind kind) {
  SelectImplementation(implementation);
  const Inputs& in = GetInputs();
  const auto& bitmaps = in.Of(kind);
  CallTimes times(state);
  std::size_t i = 0;
  Record record =
      EncodeRecord(RankBitmap(*in.prepared, bitmaps[0].data()), in.prepared->confidence);  // the thread's scratch
  const std::uint64_t allocations = HeapAllocations();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    record = EncodeRecord(RankBitmap(*in.prepared, bitmaps[i].data()), in.prepared->confidence);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(record);
    if (++i == bitmaps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  ReportAllocations(state, allocations, static_cast<double>(state.iterations()));
  times.Report();
  SelectImplementation(Implementation::Automatic);
}

constexpr std::size_t kBatch = 1024;

// The batch entry point on one thread: time per character, of the exact
// pipeline's records alone or (with the shipped model's rejection data)
// with the verdicts, or of the second stage's answers beside them.
void Batch(benchmark::State& state, Implementation implementation, bool rejection, Stage stage = Stage::Exact) {
  SelectImplementation(implementation);
  const Inputs& in = GetInputs();
  const Model model = rejection ? in.model : in.model.WithoutRejection();
  const auto packed = in.Packed(Kind::Characters, kBatch);
  std::vector<Recognition> results(kBatch);
  RecognizeOptions options;
  options.stage = stage;
  CallTimes times(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RecognizeBatch(model, packed, results, options, 1);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
  times.Report(kBatch);
  if (rejection && in.model.rejection() == nullptr) state.SetLabel("the model has no rejection data");
  if (stage == Stage::Second && in.model.second() == nullptr)
    state.SetLabel("the model has no second recognizer: the exact pipeline answers");
  SelectImplementation(Implementation::Automatic);
}

// Calls per second of `threads` threads, each making `per_thread` calls
// of work(thread, call) once all have started; work(thread, -1) first, for
// what a thread sets up on its first call.
template <typename Work>
double RateOf(int threads, std::size_t per_thread, const Work& work) {
  std::vector<std::thread> pool;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      work(t, -1);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < per_thread; ++i) work(t, static_cast<std::ptrdiff_t>(i));
    });
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(per_thread) * threads / seconds;
}

// Characters per second of `threads` threads, each calling the exported
// function over its own share of the bitmaps, all on the one loaded model.
double CFunctionRate(int threads, std::size_t per_thread) {
  const auto& bitmaps = GetInputs().characters;
  return RateOf(threads, per_thread, [&](int t, std::ptrdiff_t i) {
    RecogResult result;
    const std::size_t n = i < 0 ? 0 : (static_cast<std::size_t>(i) * 7 + static_cast<std::size_t>(t)) % bitmaps.size();
    ZurIziZeduvRecog(AsInput(bitmaps[n]), &result);
    benchmark::DoNotOptimize(result);
  });
}

// What the scaling benchmarks call their rates.
constexpr char kCharacters[] = "chars_per_s";
constexpr char kLimitRuns[] = "runs_per_s";

// Runs per second of the arithmetic limit's kernel on `threads` threads:
// how far the machine itself scales on work with no memory traffic, which
// bounds what any recognition can reach (clocks drop as cores wake up, and
// a virtual machine's cores may share hardware).
double LimitRate(int threads, std::size_t per_thread) {
  return RateOf(threads, per_thread, [](int, std::ptrdiff_t) { benchmark::DoNotOptimize(RunArithmeticLimit()); });
}

constexpr std::size_t kPerThread = 4000;

// Each iteration times one thread, then `threads` threads, on the same
// work per thread; the scaling is the median over the iterations of their
// ratio, so that the clock and the load of a shared machine, which drift
// between runs, cancel out.
void ReportScaling(benchmark::State& state, std::vector<double>& ratios, double rate, int threads,
                   const char* rate_name = "chars_per_s") {
  std::sort(ratios.begin(), ratios.end());
  const double scaling = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters[rate_name] = rate;
  state.counters["scaling"] = scaling;
  state.counters["scaling_per_thread"] = scaling / threads;
}

template <double (*Rate)(int, std::size_t), const char* RateName>
void ThreadsThroughput(benchmark::State& state) {
  LoadModuleModel();
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> ratios;
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double single = Rate(1, kPerThread);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rate = Rate(threads, kPerThread);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ratios.push_back(rate / single);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPerThread) * threads);
  ReportScaling(state, ratios, rate, threads, RateName);
}

void BatchThroughput(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Inputs& in = GetInputs();
  constexpr std::size_t kPerThreadBatch = 2560;
  const std::size_t count = kPerThreadBatch * static_cast<std::size_t>(threads);
  const auto packed = in.Packed(Kind::Characters, count);
  std::vector<Recognition> results(count);
  const auto rate_of = [&](int t) {
    const std::size_t n = kPerThreadBatch * static_cast<std::size_t>(t);
    const auto start = std::chrono::steady_clock::now();
    RecognizeBatch(in.model, std::span(packed.data(), n * BitmapBytes), std::span(results.data(), n),
                   ExactPipelineOptions(), t);
    return static_cast<double>(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double single = rate_of(1);
    state.ResumeTiming();
    rate = rate_of(threads);
    state.SetIterationTime(static_cast<double>(count) / rate);
    ratios.push_back(rate / single);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  ReportScaling(state, ratios, rate, threads);
}

// A model file read and prepared, as every load does; beside it the
// preparation alone and the file read alone, for what preparing adds.
void ModelLoad(benchmark::State& state) {
  const std::filesystem::path file = GetInputs().model_directory / "nondigit.lib";
  CallTimes times(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Model model = Model::Load(file);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(model);
  }
  times.Report();
}

void ModelPrepare(benchmark::State& state) {
  const NonDigitModel& values = GetInputs().model.values();
  CallTimes times(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto prepared = PrepareModel(values);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(prepared.get());
  }
  times.Report();
}

void ModelFileRead(benchmark::State& state) {
  const std::filesystem::path file = GetInputs().model_directory / "nondigit.lib";
  CallTimes times(state);
  std::vector<char> bytes(ModelFileBytes);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    const std::size_t read = f != nullptr ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f != nullptr) std::fclose(f);
    times.Add(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(read);
  }
  times.Report();
}

#if defined(__linux__)
// The deepest stack that `run` touches on a fresh thread whose stack was
// filled with a pattern, less what an empty thread touches.
std::size_t StackDepth(void (*run)()) {
  auto touched = [](void (*body)()) {
    constexpr std::size_t kStack = std::size_t{1} << 20;
    auto* stack = static_cast<unsigned char*>(std::aligned_alloc(4096, kStack));
    std::memset(stack, 0xA5, kStack);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStack);
    pthread_t thread;
    pthread_create(
        &thread, &attr,
        [](void* body) -> void* {
          reinterpret_cast<void (*)()>(body)();
          return nullptr;
        },
        reinterpret_cast<void*>(body));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    std::size_t untouched = 0;
    while (untouched < kStack && stack[untouched] == 0xA5) ++untouched;
    std::free(stack);
    return kStack - untouched;
  };
  return touched(run) - touched([] {});
}

void OneRecognitionTwice() {
  RecogResult result;
  ZurIziZeduvRecog(AsInput(GetInputs().characters[5]), &result);
  ZurIziZeduvRecog(AsInput(GetInputs().characters[100]), &result);
}

// The memory of one recognition besides the model: the stack it touches
// and the thread's reused scratch (the part a single character uses).
void PerCallMemory(benchmark::State& state) {
  LoadModuleModel();
  std::size_t stack = 0;
  for (auto _ : state) stack = StackDepth(OneRecognitionTwice);
  const double scratch = static_cast<double>(sizeof(std::declval<RecognitionScratch>().image) >
                                                     sizeof(std::declval<RecognitionScratch>().classifier)
                                                 ? sizeof(ImageScratch)
                                                 : sizeof(ClassifierScratch));
  state.counters["stack_bytes"] = static_cast<double>(stack);
  state.counters["scratch_bytes"] = scratch;
  state.counters["per_call_bytes"] = static_cast<double>(stack) + scratch;
}
#endif

[[maybe_unused]] const bool registered = [] {
  Register("limit/fma118800", ArithmeticLimit);
  for (Kind kind : kKinds)
    Register(std::string("recognize/c_function/") + NameOf(kind), [kind](benchmark::State& s) { CFunction(s, kind); });
  std::vector<Implementation> all = {Implementation::Reference};
  for (Implementation i : RunnableFastImplementations()) all.push_back(i);
  for (Implementation i : all)
    for (Kind kind : kKinds)
      Register("recognize/pipeline/" + std::string(ImplementationName(i)) + "/" + NameOf(kind),
               [i, kind](benchmark::State& s) { Pipeline(s, i, kind); });
  all.push_back(Implementation::Automatic);
  for (Implementation i : all) {
    Register("batch/one_thread/" + std::string(ImplementationName(i)),
             [i](benchmark::State& s) { Batch(s, i, false); });
    Register("batch/one_thread_with_rejection/" + std::string(ImplementationName(i)),
             [i](benchmark::State& s) { Batch(s, i, true); });
    Register("batch/one_thread_second/" + std::string(ImplementationName(i)),
             [i](benchmark::State& s) { Batch(s, i, true, Stage::Second); });
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8};
  if (cores > 8) counts.push_back(cores);
  auto* limit_threads = Register("throughput/limit", ThreadsThroughput<LimitRate, kLimitRuns>)
                            ->UseManualTime()
                            ->ArgName("threads")
                            ->Iterations(7);
  auto* c_threads = Register("throughput/c_function", ThreadsThroughput<CFunctionRate, kCharacters>)
                        ->UseManualTime()
                        ->ArgName("threads")
                        ->Iterations(7);
  auto* batch_threads =
      Register("throughput/batch", BatchThroughput)->UseManualTime()->ArgName("threads")->Iterations(7);
  for (int t : counts) {
    if (t > cores) continue;
    limit_threads->Arg(t);
    c_threads->Arg(t);
    batch_threads->Arg(t);
  }
  Register("model/load", ModelLoad);
  Register("model/prepare", ModelPrepare);
  Register("model/file_read", ModelFileRead);
#if defined(__linux__)
  Register("memory/per_call", PerCallMemory)->Iterations(1);
#endif
  return true;
}();

}  // namespace
}  // namespace zuraru::bench
