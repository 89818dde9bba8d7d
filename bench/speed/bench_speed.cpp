// One value+gradient evaluation of the data-set objective (what an optimiser
// repeats) on a benchmark set, for crf, hcrf and ldcrf: exact mode, fast mode
// on 1 thread (also without vector numerics, fastkernels::setVectorMath), on 2,
// 4, 8 and all threads; time per evaluation, ns per frame, speed-ups (and
// their share of the thread count), and the largest relative difference
// between the exact and fast results.
//
// Usage: bench_speed PREFIX [repetitions] [kinds]
//   kinds: the model types to run, comma-separated (default crf,hcrf,ldcrf).
//   Environment QUORVEL_FRAMES_PER_THREAD: Objective::setFramesPerThread for
//   the runs (default: the Objective's own).
//   PREFIX.features / PREFIX.labels: the data files (see scripts/run_benchmarks.sh,
//   which generates the 2000 x 20-60, R = 40, 10-label set into the build folder).
// crf: the frame labels as states; hcrf: 5 hidden states, 4 sequence labels
// (sequence i gets label i mod 4); ldcrf: 3 frame labels (label mod 3) x 3
// hidden states. Weights uniform in [-0.1, 0.1] (fixed seed), regularisation
// sqrt(10). Each figure is the best of the repetitions (the machine is shared;
// the median is printed too).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

enum Kind { CRF, HCRF, LDCRF };

// Model type and hidden states of each kind.
struct KindRow {
  const char* name;
  int hiddenStates;
};
const KindRow kKinds[] = {{"crf", 0}, {"hcrf", 5}, {"ldcrf", 3}};

// The toolbox's collaborators, sized by its initModel, with fixed weights.
struct Setup {
  std::unique_ptr<Toolbox> toolbox;
  Model* model;
  InferenceEngine* engine;
  Evaluator* evaluator;
  Gradient* gradient;

  Setup(Kind kind, DataSet& data) {
    ToolboxSettings settings;
    settings.hiddenStates = kKinds[kind].hiddenStates;
    toolbox.reset(createToolbox(kKinds[kind].name, settings));
    toolbox->initModel(data);
    model = toolbox->getModel();
    engine = static_cast<InferenceEngine*>(toolbox->getInferenceEngine());
    evaluator = toolbox->getEvaluator();
    gradient = toolbox->getGradient();
    const int F = toolbox->getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    Vector<double> w(F, 0.0);
    for (int i = 0; i < F; ++i) w[i] = u(rng);
    model->setWeights(&w);
    toolbox->setRegularization(std::sqrt(10.0));
  }
};

struct Timing {
  double best = 0.0, median = 0.0;  // seconds per evaluation
  double value = 0.0;
  Vector<double> grad;
};

Timing measure(Setup& s, DataSet& data, int mode, int threads, int reps) {
  s.engine->setInferenceMode(mode);
  s.evaluator->setNumThreads(threads);
  s.gradient->setNumThreads(threads);
  Objective objective(s.evaluator, s.gradient);
  if (const char* f = std::getenv("QUORVEL_FRAMES_PER_THREAD"))
    objective.setFramesPerThread(std::atoll(f));
  std::vector<double> times;
  Timing t;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    t.value = objective.valueAndGradient(s.model, &data, t.grad);
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  t.best = times.front();
  t.median = times[times.size() / 2];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: bench_speed PREFIX [repetitions]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const int reps = argc > 2 && argv[2][0] != '-' ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string features = prefix + ".features", labels = prefix + ".labels";
  const std::string kinds = argc > 3 ? argv[3] : "crf,hcrf,ldcrf";

  DataSet data;
  data.load(features.c_str(), labels.c_str(), nullptr, nullptr, nullptr);
  if (data.empty()) {
    std::fprintf(stderr, "bench_speed: no sequences in %s\n", features.c_str());
    return 1;
  }
  long long frames = 0;
  for (DataSequence* seq : data) frames += seq->length();
  const int all =
      static_cast<int>(std::max(1u, std::min(std::thread::hardware_concurrency(), 16u)));
  std::printf("%d sequences, %lld frames, %d raw features, %d frame labels; best of %d (median)\n",
              data.size(), frames, data.getNumberofRawFeatures(), data.searchNumberOfStates(),
              reps);

  for (Kind kind : {CRF, HCRF, LDCRF}) {
    if (("," + kinds + ",").find(std::string(",") + kKinds[kind].name + ",") == std::string::npos)
      continue;
    // The model's labels: crf the frame labels; hcrf sequence label i mod 4;
    // ldcrf frame labels mod 3.
    for (int i = 0; i < data.size(); ++i) {
      DataSequence* seq = data.at(i);
      seq->setStatesPerNode(nullptr);
      seq->setSequenceLabel(kind == HCRF ? i % 4 : 0);
    }
    std::vector<std::vector<int>> saved;
    if (kind == LDCRF)
      for (DataSequence* seq : data) {
        Vector<int>* y = seq->getStateLabels();
        saved.emplace_back(y->getValues(), y->getValues() + y->getLength());
        for (int t = 0; t < y->getLength(); ++t) (*y)[t] %= 3;
      }
    Setup s(kind, data);
    std::printf("\n%s: %d states, %d weights\n", kKinds[kind].name, s.model->getNumberOfStates(),
                s.toolbox->getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1));
    std::printf("%-14s %12s %12s %10s %10s %10s %10s\n", "mode", "ms/eval", "(median)", "ns/frame",
                "vs exact", "vs fast-1", "per thread");
    const Timing exact = measure(s, data, INFERENCE_EXACT, 1, std::max(1, reps / 2));
    auto row = [&](const char* name, const Timing& t, double fast1, int threads) {
      const double up = fast1 > 0 ? fast1 / t.best : 1.0;
      std::printf("%-14s %12.3f %12.3f %10.1f %9.1fx %9.2fx %10.2f\n", name, 1e3 * t.best,
                  1e3 * t.median, 1e9 * t.best / frames, exact.best / t.best, up, up / threads);
    };
    row("exact 1", exact, 0.0, 1);
    const Timing fast1 = measure(s, data, INFERENCE_FAST, 1, reps);
    row("fast 1", fast1, fast1.best, 1);
    fastkernels::setVectorMath(false);
    const Timing scalar1 = measure(s, data, INFERENCE_FAST, 1, reps);
    fastkernels::setVectorMath(true);
    row("fast 1 scalar", scalar1, fast1.best, 1);
    std::vector<int> counts = {2, 4};
    if (all > 8) counts.push_back(8);
    if (all > 4) counts.push_back(all);
    for (int n : counts) {
      const Timing t = measure(s, data, INFERENCE_FAST, n, reps);
      const std::string name = "fast " + std::to_string(n);
      row(name.c_str(), t, fast1.best, n);
      bool same = t.value == fast1.value;
      for (int k = 0; same && k < t.grad.getLength(); ++k) same = t.grad[k] == fast1.grad[k];
      if (!same) std::printf("  (%d threads: totals differ from 1 thread!)\n", n);
    }
    double gMax = 0.0, gDiff = 0.0;
    for (int k = 0; k < exact.grad.getLength(); ++k) {
      gMax = std::max(gMax, std::fabs(exact.grad[k]));
      gDiff = std::max(gDiff, std::fabs(exact.grad[k] - fast1.grad[k]));
    }
    std::printf(
        "largest relative difference exact vs fast: value %.2e, gradient %.2e (max |g| %.3g)\n",
        std::fabs(exact.value - fast1.value) / std::max(1.0, std::fabs(exact.value)),
        gMax > 0 ? gDiff / gMax : gDiff, gMax);
    if (kind == LDCRF)
      for (size_t i = 0; i < saved.size(); ++i) {
        Vector<int>* y = data.at(static_cast<int>(i))->getStateLabels();
        std::copy(saved[i].begin(), saved[i].end(), y->getValues());
      }
  }
  return 0;
}
