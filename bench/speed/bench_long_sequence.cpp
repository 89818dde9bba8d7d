// Peak memory of training and testing one long sequence, against the size of
// the data itself (run it under /usr/bin/time -v for the process figure; the
// program prints its own peak resident size, from getrusage).
//
// Usage: bench_long_sequence [frames] [raw features] [model: crf|ldcrf|hcrf] [exact]
// Defaults: 100000 frames, 1 raw feature, crf (2 labels), fast mode, 5 iterations of BFGS.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "data/DataSet.h"
#include "inference/InferenceEngine.h"
#include "toolbox/ToolboxFactory.h"

namespace {
double peakMB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kB on Linux
}
}  // namespace

int main(int argc, char** argv) {
  const int T = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int R = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string kind = argc > 3 ? argv[3] : "crf";
  const bool exact = argc > 4 && std::strcmp(argv[4], "exact") == 0;

  const double before = peakMB();
  DataSet data;
  {
    std::mt19937 rng(1);
    std::normal_distribution<double> gauss(0.0, 1.0);
    auto* x = new Matrix<double>(T, R);  // R x T
    auto* y = new Vector<int>(T, 0);
    int label = 0;
    for (int t = 0; t < T; ++t) {
      if (rng() % 20 == 0) label = 1 - label;
      (*y)[t] = label;
      for (int r = 0; r < R; ++r) (*x)(r, t) = gauss(rng) + 2.0 * label;
    }
    data.push_back(new DataSequence(x, y, 0));
  }
  const double dataMB =
      (static_cast<double>(T) * R * sizeof(double) + T * sizeof(int)) / (1024.0 * 1024.0);
  const double loaded = peakMB();

  // BFGS, window 0: ldcrf with 2 hidden states per label, hcrf with 3, else crf.
  const ToolboxSettings settings{OPTIMIZER_CODE_BFGS, kind == "ldcrf" ? 2 : 3, 0};
  std::unique_ptr<Toolbox> tb(
      createToolbox(kind == "ldcrf" || kind == "hcrf" ? kind : "crf", settings));
  tb->setInferenceMode(exact ? INFERENCE_EXACT : INFERENCE_FAST);
  tb->setMaxNbIteration(5);
  tb->setDebugLevel(0);
  tb->setRandomSeed(1);
  tb->train(data, true);
  const double trained = peakMB();
  const double f = tb->test(data, nullptr, nullptr);
  const double tested = peakMB();
  std::printf(
      "%s, %d frames x %d raw features (%s): data %.2f MB in memory; peak resident "
      "%.1f MB at start, %.1f MB after loading, %.1f MB after training, %.1f MB after "
      "testing (F1 %.1f)\n",
      kind.c_str(), T, R, exact ? "exact" : "fast", dataMB, before, loaded, trained, tested, f);
  return 0;
}
