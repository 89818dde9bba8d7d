// Trains the same model three times from the same random weights (BFGS, 30
// iterations, regularisation 3): exact mode, fast mode on 1 thread, fast
// mode on 4 threads; prints the F1 on the training data and the largest
// weight difference against the exact run, and whether the 4-thread weights
// are bit-identical to the 1-thread ones.
//
// Usage: bench_train_modes crf|ldcrf|hcrf DATA_DIR
//   crf and ldcrf train on DATA_DIR/gesturephase, hcrf on DATA_DIR/japvowels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "data/DataSet.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "toolbox/ToolboxFactory.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_train_modes crf|ldcrf|hcrf DATA_DIR\n");
    return 2;
  }
  const std::string kind = argv[1], dir = argv[2];
  DataSet data;
  if (kind == "hcrf")
    data.load((dir + "/japvowels/train.features").c_str(), nullptr,
              (dir + "/japvowels/train.seqlabels").c_str(), nullptr, nullptr);
  else
    data.load((dir + "/gesturephase/train.features").c_str(),
              (dir + "/gesturephase/train.labels").c_str(), nullptr, nullptr, nullptr);
  if (data.empty()) {
    std::fprintf(stderr, "bench_train_modes: no data in %s\n", dir.c_str());
    return 1;
  }

  Vector<double> exactWeights, fastOneThread;
  double exactF1 = 0.0;
  for (int run = 0; run < 3; ++run) {
    const bool fast = run > 0;
    const int threads = run == 2 ? 4 : 1;
    // BFGS, window 0: ldcrf with 2 hidden states per label, hcrf with 3, else crf.
    const ToolboxSettings settings{OPTIMIZER_CODE_BFGS, kind == "ldcrf" ? 2 : 3, 0};
    std::unique_ptr<Toolbox> tb(
        createToolbox(kind == "ldcrf" || kind == "hcrf" ? kind : "crf", settings));
    tb->setInferenceMode(fast ? INFERENCE_FAST : INFERENCE_EXACT);
    tb->setNumThreads(threads);
    tb->setMaxNbIteration(30);
    tb->setDebugLevel(0);
    tb->setWeightInitType(INIT_RANDOM);
    tb->setRandomSeed(1);
    tb->setRegularization(3.0);
    tb->train(data, true);
    const double f1 = tb->test(data, nullptr, nullptr);
    const Vector<double>& w = *tb->getModel()->getWeights(-1);
    if (run == 0) {
      exactWeights = w;
      exactF1 = f1;
    }
    if (run == 1) fastOneThread = w;
    double diff = 0.0, largest = 0.0;
    bool sameAsOneThread = run == 2 && w.getLength() == fastOneThread.getLength();
    for (int i = 0; i < w.getLength(); ++i) {
      diff = std::max(diff, std::fabs(w[i] - exactWeights[i]));
      largest = std::max(largest, std::fabs(exactWeights[i]));
      if (sameAsOneThread && w[i] != fastOneThread[i]) sameAsOneThread = false;
    }
    std::printf(
        "%s %s, %d thread%s: F1 %.6f (exact %.6f), max |w - w_exact| = %.3g (max |w| %.3g)%s\n",
        kind.c_str(), fast ? "fast" : "exact", threads, threads > 1 ? "s" : "", f1, exactF1, diff,
        largest,
        run == 2 ? (sameAsOneThread ? ", weights bit-identical to 1 thread"
                                    : ", WEIGHTS DIFFER from 1 thread")
                 : "");
  }
  return 0;
}
