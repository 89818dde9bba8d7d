// One objective and one gradient evaluation over a training set of 200
// sequences x 100 frames with 20 raw features, for the crf, hcrf and ldcrf
// layouts the toolboxes use (and with the state bias type on top, which
// must stay on the fast path). This is the unit of work an optimiser repeats.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "support/sequences.h"
#include "toolbox/ToolboxFactory.h"

namespace {

constexpr int kSequences = 200;
constexpr int kFrames = 100;
constexpr int kRaw = 20;

enum Kind { CRF, HCRF, LDCRF };

// Model type, hidden states and frame labels of each kind.
struct KindRow {
  const char* name;
  int hiddenStates;
  int frameLabels;
};
const KindRow kKinds[] = {{"crf", 0, 5}, {"hcrf", 5, 3}, {"ldcrf", 3, 3}};

struct Setup {
  DataSet data;
  std::unique_ptr<Toolbox> toolbox;
  Model* model;
  Evaluator* evaluator;
  Gradient* gradient;
  Vector<double> out;

  // crf: 5 states; hcrf: 5 hidden states, 4 sequence labels; ldcrf: 3 frame
  // labels with 3 hidden states each. Sized by the toolbox's initModel.
  explicit Setup(Kind kind, bool stateBias = false) {
    std::mt19937 rng(42);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const int frameLabels = kKinds[kind].frameLabels;
    for (int i = 0; i < kSequences; ++i) {
      Matrix<double>* x = support::rawFeatures(kFrames, kRaw, [&] { return gauss(rng); });
      std::vector<int> y(kFrames);
      for (int t = 0; t < kFrames; ++t) y[t] = (t / 10 + i) % frameLabels;
      data.push_back(support::makeSequence(x, y, i % 4));
    }
    ToolboxSettings settings;
    settings.hiddenStates = kKinds[kind].hiddenStates;
    toolbox.reset(createToolbox(kKinds[kind].name, settings));
    // The toolboxes' default (bench_speed compares both modes).
    static_cast<InferenceEngine*>(toolbox->getInferenceEngine())->setInferenceMode(INFERENCE_FAST);
    if (stateBias) toolbox->getFeatureGenerator()->addFeature(createFeatureType("stateBias", 0));
    toolbox->initModel(data);
    model = toolbox->getModel();
    evaluator = toolbox->getEvaluator();
    gradient = toolbox->getGradient();
    const int F = toolbox->getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
    Vector<double> w(F, 0.0);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (int i = 0; i < F; ++i) w[i] = u(rng);
    model->setWeights(&w);
    toolbox->setRegularization(10.0);
    out.create(F);
  }
};

void objectiveAndGradient(benchmark::State& state, Kind kind, bool stateBias = false) {
  Setup s(kind, stateBias);
  double f = 0.0;
  for (auto _ : state) {
    f = s.evaluator->computeError(&s.data, s.model);
    s.out.create(s.out.getLength());
    s.gradient->computeGradient(s.out, s.model, &s.data);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(s.out.getValues());
  }
  state.counters["F"] = s.out.getLength();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kSequences) * kFrames,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void objectiveOnly(benchmark::State& state, Kind kind) {
  Setup s(kind);
  for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->computeError(&s.data, s.model));
}

void gradientOnly(benchmark::State& state, Kind kind) {
  Setup s(kind);
  for (auto _ : state) {
    s.out.create(s.out.getLength());
    s.gradient->computeGradient(s.out, s.model, &s.data);
    benchmark::DoNotOptimize(s.out.getValues());
  }
}

}  // namespace

BENCHMARK_CAPTURE(objectiveAndGradient, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, crf_stateBias, CRF, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, hcrf_stateBias, HCRF, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
