// Trains a crf with about 100,000 weights with "lbfgs" and prints the peak
// resident memory before and after, with the time and the objective; then,
// on a small crf, the objectives that "lbfgs" and "bfgs" reach.
//   bench_lbfgs_memory [raw features (default 10000)] [sequences (default 20)]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "data/DataSet.h"
#include "model/Model.h"
#include "optimizers/Optimizer.h"
#include "toolbox/ToolboxFactory.h"

namespace {

double peakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Sequences of 20-40 frames, R raw features, 10 labels; feature r carries
// the label when r % 10 is the label.
void makeData(DataSet& data, int R, int sequences) {
  std::srand(11);
  for (int s = 0; s < sequences; ++s) {
    const int T = 20 + s % 21;
    Matrix<double>* x = new Matrix<double>(T, R);
    Vector<int>* y = new Vector<int>(T, 0);
    for (int t = 0; t < T; ++t) {
      const int label = std::rand() % 10;
      (*y)[t] = label;
      for (int r = 0; r < R; ++r)
        (*x)(r, t) = (r % 10 == label ? 1.0 : 0.0) + 0.3 * (std::rand() / (double)RAND_MAX - 0.5);
    }
    data.push_back(new DataSequence(x, y, 0));
  }
}

double train(DataSet& data, int code, int maxIterations, double& seconds, int& weights) {
  ToolboxSettings settings;
  settings.optimizerCode = code;
  std::unique_ptr<Toolbox> tb(createToolbox("crf", settings));
  tb->setWeightInitType(INIT_ZERO);
  tb->setRegularization(std::sqrt(10.0));
  tb->setMaxNbIteration(maxIterations);
  tb->setDebugLevel(0);
  const auto t0 = std::chrono::steady_clock::now();
  tb->train(data, true);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  weights = tb->getModel()->getWeights(-1)->getLength();
  return tb->getOptimizer()->getLastFunctionError();
}

}  // namespace

int main(int argc, char** argv) {
  const int R = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int sequences = argc > 2 ? std::atoi(argv[2]) : 20;
  DataSet data;
  makeData(data, R, sequences);
  const double before = peakMegabytes();
  double seconds = 0.0;
  int weights = 0;
  const double f = train(data, OPTIMIZER_CODE_LBFGS, 200, seconds, weights);
  const double after = peakMegabytes();
  std::printf(
      "lbfgs crf: %d weights, objective %.10g, %.2f s; peak resident memory %.1f MB "
      "before training, %.1f MB after (an n x n matrix would take %.1f GB)\n",
      weights, f, seconds, before, after, weights * (double)weights * 8 / 1e9);

  DataSet small;
  makeData(small, 20, 40);
  double sb = 0.0, sl = 0.0;
  int nb = 0, nl = 0;
  const double fb = train(small, OPTIMIZER_CODE_BFGS, 1000, sb, nb);
  const double fl = train(small, OPTIMIZER_CODE_LBFGS, 1000, sl, nl);
  std::printf(
      "small crf (%d weights): bfgs objective %.12g (%.2f s), lbfgs %.12g (%.2f s), "
      "relative difference %.2e\n",
      nb, fb, sb, fl, sl, std::fabs(fl - fb) / std::fabs(fb));
  return 0;
}
