// Per-frame time of one value+gradient evaluation (fast mode, 1 thread) of a
// crf for the shapes (R raw features, K labels) that matter, beside the
// arithmetic floor: 2RK + 4K^2 multiply-adds per frame at this core's peak,
// which the program measures first (fused multiply-adds on 12 independent
// registers of the widest vectors the processor has). "scalar ns": the same
// without vector numerics (fastkernels::setVectorMath(false): library
// exponentials and logarithms one at a time), which changes the last bits.
//
// Then the same for the hidden-state models at R 40: hcrf with 5 hidden
// states and 4 sequence labels (sequence i gets label i mod 4) and ldcrf with
// 3 frame labels x 3 hidden states.
//
// Usage: bench_frames [repetitions [R K | hcrf | ldcrf]] (that shape or model
// type only)
// Environment NOSCALAR=1: the default numerics only (for profiling);
// KERNELS=avx512, avx2 or plain: that version of the kernels in place of the
// best one the processor runs.
// Data: 200 sequences of 50 frames per shape, Gaussian frames whose mean
// depends on a sticky label chain (fixed seed); weights uniform in
// [-0.1, 0.1]. Each figure is the best of the repetitions (the machine may be
// shared; the median is printed too).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/FastChainKernels.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "objectives/Objective.h"
#include "toolbox/ToolboxFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Multiply-adds per second of one core: `lanes`-wide fused multiply-adds.
#if defined(__GNUC__) && defined(__x86_64__)
#define FMA12(R)                                                                     \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "4\n vfmadd231pd %%" R "0, %%" R "1, %%" R  \
  "5\n"                                                                              \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "6\n vfmadd231pd %%" R "0, %%" R "1, %%" R  \
  "7\n"                                                                              \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "8\n vfmadd231pd %%" R "0, %%" R "1, %%" R  \
  "9\n"                                                                              \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "10\n vfmadd231pd %%" R "0, %%" R "1, %%" R \
  "11\n"                                                                             \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "12\n vfmadd231pd %%" R "0, %%" R "1, %%" R \
  "13\n"                                                                             \
  "vfmadd231pd %%" R "0, %%" R "1, %%" R "14\n vfmadd231pd %%" R "0, %%" R "1, %%" R "15\n"
#define FMA_CLOBBERS                                                                         \
  "xmm0", "xmm1", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
      "xmm13", "xmm14", "xmm15"
// 12 independent fused multiply-adds per iteration (4-cycle latency, 2 per
// cycle: enough to fill both units).
__attribute__((target("avx512f,fma"))) double peak512(long long n) {
  for (long long i = 0; i < n; ++i) __asm__ volatile(FMA12("zmm")::: FMA_CLOBBERS);
  return 0.0;
}
__attribute__((target("avx2,fma"))) double peak256(long long n) {
  for (long long i = 0; i < n; ++i) __asm__ volatile(FMA12("ymm")::: FMA_CLOBBERS);
  return 0.0;
}
#endif

double measurePeak() {
  long long n = 20000000;
  int lanes = 1;
  double (*loop)(long long) = nullptr;
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    loop = peak512;
    lanes = 8;
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    loop = peak256;
    lanes = 4;
  }
#endif
  if (loop == nullptr) return 4e9;  // no measurement: a nominal figure
  double best = 1e30, sink = 0.0;
  for (int r = 0; r < 5; ++r) {
    const auto a = Clock::now();
    sink += loop(n);
    best = std::min(best, seconds(a, Clock::now()));
  }
  if (sink == 42.0) std::printf(" ");
  return 12.0 * lanes * n / best;
}

DataSet* makeData(int R, int K, int sequences, int frames) {
  auto* data = new DataSet();
  std::mt19937 rng(17);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> mean(static_cast<size_t>(R) * K);
  for (double& m : mean) m = gauss(rng);
  for (int i = 0; i < sequences; ++i) {
    auto* x = new Matrix<double>(frames, R);  // R x frames
    auto* y = new Vector<int>(frames, 0);
    int label = static_cast<int>(rng() % K);
    for (int t = 0; t < frames; ++t) {
      if (rng() % 5 == 0) label = static_cast<int>(rng() % K);
      (*y)[t] = label;
      for (int r = 0; r < R; ++r)
        (*x)(r, t) = mean[static_cast<size_t>(label) * R + r] + gauss(rng);
    }
    data->push_back(new DataSequence(x, y, 0));
  }
  return data;
}

struct Result {
  double best, median;
};

// kind: "crf" (K labels), "hcrf" (K sequence labels) or "ldcrf" (K frame
// labels), with hidden states per the settings.
Result timeEvaluation(const char* kind, int R, int K, int hidden, int reps) {
  const int sequences = 200, frames = 50;
  std::unique_ptr<DataSet> data(makeData(R, K, sequences, frames));
  if (std::string(kind) == "hcrf")
    for (int i = 0; i < sequences; ++i) data->at(i)->setSequenceLabel(i % K);
  ToolboxSettings settings;
  settings.hiddenStates = hidden;
  std::unique_ptr<Toolbox> tb(createToolbox(kind, settings));
  tb->initModel(*data);
  Model* model = tb->getModel();
  const int F = tb->getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  Vector<double> w(F, 0.0);
  for (int i = 0; i < F; ++i) w[i] = u(rng);
  model->setWeights(&w);
  tb->setRegularization(std::sqrt(10.0));
  static_cast<InferenceEngine*>(tb->getInferenceEngine())->setInferenceMode(INFERENCE_FAST);
  tb->getEvaluator()->setNumThreads(1);
  tb->getGradient()->setNumThreads(1);
  Objective objective(tb->getEvaluator(), tb->getGradient());
  Vector<double> g;
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    const auto a = Clock::now();
    objective.valueAndGradient(model, data.get(), g);
    times.push_back(seconds(a, Clock::now()));
  }
  std::sort(times.begin(), times.end());
  const double n = static_cast<double>(sequences) * frames;
  return {1e9 * times.front() / n, 1e9 * times[times.size() / 2] / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const char* forced = std::getenv("KERNELS");
  if (forced != nullptr && !fastkernels::selectKernelTarget(forced)) {
    std::fprintf(stderr, "bench_frames: no kernels \"%s\" in this build or processor\n", forced);
    return 1;
  }
  const double peak = measurePeak();
  std::printf("peak %.1f G multiply-adds/s on one core; kernels: %s; best of %d (median)\n",
              peak * 1e-9, fastkernels::kernelTarget(), reps);
  std::vector<std::pair<int, int>> shapes = {{10, 2},  {10, 10},  {10, 50},
                                             {40, 10}, {200, 10}, {200, 50}};
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "hcrf" || only == "ldcrf")
    shapes.clear();
  else if (argc > 3)
    shapes = {{std::atoi(argv[2]), std::atoi(argv[3])}};
  if (!shapes.empty())
    std::printf("%5s %4s %12s %12s %10s %12s %12s %10s\n", "R", "K", "floor ns", "ns/frame",
                "(median)", "x floor", "scalar ns", "x floor");
  for (const auto& shape : shapes) {
    const int R = shape.first, K = shape.second;
    const Result r = timeEvaluation("crf", R, K, 0, reps);
    fastkernels::setVectorMath(false);
    const Result v = std::getenv("NOSCALAR") ? r : timeEvaluation("crf", R, K, 0, reps);
    fastkernels::setVectorMath(true);
    const double floorNs = 1e9 * (2.0 * R * K + 4.0 * K * K) / peak;
    std::printf("%5d %4d %12.1f %12.1f %10.1f %11.1fx %12.1f %9.1fx\n", R, K, floorNs, r.best,
                r.median, r.best / floorNs, v.best, v.best / floorNs);
  }
  // Hidden-state models at R 40: name, labels, hidden states (hcrf: in all;
  // ldcrf: per label).
  struct Hidden {
    const char* kind;
    int labels, hidden;
  };
  const Hidden models[] = {{"hcrf", 4, 5}, {"ldcrf", 3, 3}};
  if (only.empty() || only == "hcrf" || only == "ldcrf") {
    std::printf("\n%-26s %12s %10s %12s\n", "R 40", "ns/frame", "(median)", "scalar ns");
    for (const Hidden& h : models) {
      if (!only.empty() && only != h.kind) continue;
      const Result r = timeEvaluation(h.kind, 40, h.labels, h.hidden, reps);
      fastkernels::setVectorMath(false);
      const Result v = timeEvaluation(h.kind, 40, h.labels, h.hidden, reps);
      fastkernels::setVectorMath(true);
      const std::string name = std::string(h.kind) + " " + std::to_string(h.labels) + " labels, " +
                               std::to_string(h.hidden) + " hidden";
      std::printf("%-26s %12.1f %10.1f %12.1f\n", name.c_str(), r.best, r.median, v.best);
    }
  }
  return 0;
}
