// One objective and one gradient evaluation over a training set of 200
// sequences x 100 frames with 20 raw features, for the crf, hcrf and ldcrf
// layouts the toolboxes use. This is the unit of work an optimiser repeats.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/InferenceEngineBP.h"
#include "model/Model.h"
#include "objectives/EvaluatorCRF.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/GradientLDCRF.h"
#include "support/sequences.h"

namespace {

constexpr int kSequences = 200;
constexpr int kFrames = 100;
constexpr int kRaw = 20;

enum Kind { CRF, HCRF, LDCRF };

// Everything one benchmark run needs, built from fixed seeds. The evaluator and gradient are given
// the addresses of engine and generator, so a Setup must stay where it was built. Members are
// destroyed in reverse order, so those two go before the objects they point to.
struct Setup {
  DataSet data;
  Model model{-1, -1, -1};
  FeatureGenerator generator;
  InferenceEngineBP engine;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<Gradient> gradient;
  Vector<double> out;

  // crf: 5 states; hcrf: 5 hidden states, 4 sequence labels; ldcrf: 3 frame
  // labels with 3 hidden states each. Sized as the toolboxes' initModel does.
  explicit Setup(Kind kind) {
    engine.setInferenceMode(INFERENCE_FAST);  // the toolboxes' default (bench_speed compares both)
    std::mt19937 rng(42);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // hcrf also gets three frame labels, although its model is sized from the sequence labels.
    const int frameLabels = kind == CRF ? 5 : 3;
    for (int i = 0; i < kSequences; ++i) {
      Matrix<double>* x = support::rawFeatures(kFrames, kRaw, [&] { return gauss(rng); });
      std::vector<int> y(kFrames);
      // Labels come in runs of 10 frames, shifted by one per sequence. Sequence 7 at frame 25
      // gives 2 + 7 = 9, so label 4 with five labels and 0 with three. The 100 frames hold ten
      // runs, so every label occurs in each sequence.
      for (int t = 0; t < kFrames; ++t) y[t] = (t / 10 + i) % frameLabels;
      data.push_back(support::makeSequence(x, y, i % 4));
    }
    switch (kind) {
      case CRF:
        support::addCrfTypes(generator);
        model.setNumberOfStates(data.searchNumberOfStates());
        evaluator.reset(new EvaluatorCRF(&engine, &generator, 0.0));
        gradient.reset(new GradientCRF(&engine, &generator, 0.0));
        break;
      case HCRF:
        model.setNumberOfStates(5);
        support::addHcrfTypes(generator);
        model.setNumberOfSequenceLabels(data.searchNumberOfSequenceLabels());
        evaluator.reset(new EvaluatorHCRF(&engine, &generator, 0.0));
        gradient.reset(new GradientHCRF(&engine, &generator, 0.0));
        break;
      case LDCRF:
        support::addCrfTypes(generator);
        model.setNumberOfStateLabels(data.searchNumberOfStates());
        // Reads back the label count set just above, so the order matters: 3 labels x 3 = 9
        // states.
        model.setNumberOfStates(3 * model.getNumberOfStateLabels());
        model.setStateMatType(STATEMAT_LABELS);
        evaluator.reset(new EvaluatorLDCRF(&engine, &generator, 0.0));
        gradient.reset(new GradientLDCRF(&engine, &generator, 0.0));
        break;
    }
    // Has to follow the switch, since it works from the registered feature types and the model's
    // sizes. The weight count F is read only afterwards.
    generator.initFeatures(data, model);
    const int F = generator.getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
    Vector<double> w(F, 0.0);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (int i = 0; i < F; ++i) w[i] = u(rng);
    model.setWeights(&w);
    // Both get the same factor, replacing the 0.0 passed at construction, so that the gradient
    // belongs to the objective being evaluated.
    evaluator->setRegFactor(10.0);
    gradient->setRegFactor(10.0);
    // Gives out its length F, which the benchmark loops read back through getLength().
    out.create(F);
  }
};

// Setup is built before the loop and stays out of the timing. The library may call this function
// several times while choosing an iteration count, and the fixed seed gives each call the same
// problem.
void objectiveAndGradient(benchmark::State& state, Kind kind) {
  Setup s(kind);
  double f = 0.0;
  for (auto _ : state) {
    f = s.evaluator->computeError(&s.data, &s.model);
    // Runs inside the timed loop, so re-creating the vector counts towards the gradient's cost.
    s.out.create(s.out.getLength());
    s.gradient->computeGradient(s.out, &s.model, &s.data);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(s.out.getValues());
  }
  state.counters["F"] = s.out.getLength();
  // Each iteration counts 200 x 100 = 20,000 frames once, though both objective and gradient visit
  // them. At 50 ms per iteration this reports 400,000 frames/s.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kSequences) * kFrames,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void objectiveOnly(benchmark::State& state, Kind kind) {
  Setup s(kind);
  for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->computeError(&s.data, &s.model));
}

// No objective is evaluated first, so the time covers whatever inference the gradient needs by
// itself.
void gradientOnly(benchmark::State& state, Kind kind) {
  Setup s(kind);
  for (auto _ : state) {
    s.out.create(s.out.getLength());
    s.gradient->computeGradient(s.out, &s.model, &s.data);
    benchmark::DoNotOptimize(s.out.getValues());
  }
}

}  // namespace

BENCHMARK_CAPTURE(objectiveAndGradient, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveAndGradient, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectiveOnly, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, crf, CRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, hcrf, HCRF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gradientOnly, ldcrf, LDCRF)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
