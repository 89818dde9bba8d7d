#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include "data/DataSet.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"
// Trains the same model in exact mode, in fast mode on 1 thread and in fast
// mode on 4 threads from the same random weights, and prints the test F1 and the largest
// weight difference against the exact run (usage: bench_train_modes crf|ldcrf|hcrf DATA_DIR).
int main(int argc, char** argv){
  if (argc < 3) { std::fprintf(stderr, "usage: bench_train_modes crf|ldcrf|hcrf DATA_DIR\n"); return 2; }
  const std::string dir = argv[2];
  std::string kind = argv[1];
  DataSet data;
  if (kind == "hcrf") data.load((dir + "/japvowels/train.features").c_str(), nullptr, (dir + "/japvowels/train.seqlabels").c_str(), nullptr, nullptr);
  else data.load((dir + "/gesturephase/train.features").c_str(), (dir + "/gesturephase/train.labels").c_str(), nullptr, nullptr, nullptr);
  Vector<double> ref, fastOne; double fref = 0;
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<Toolbox> tb;
    if (kind == "ldcrf") tb.reset(new ToolboxLDCRF(2, 2, 0)); else if (kind == "hcrf") tb.reset(new ToolboxHCRF(3, 2, 0)); else tb.reset(new ToolboxCRF(2, 0));
    tb->setInferenceMode(run == 0 ? INFERENCE_EXACT : INFERENCE_FAST);
    tb->setNumThreads(run == 2 ? 4 : 1);
    tb->setMaxNbIteration(30); tb->setDebugLevel(0); tb->setWeightInitType(3); tb->setRandomSeed(1); tb->setRegularization(3.0);
    tb->train(data, true);
    double f = tb->test(data, nullptr, nullptr);
    Vector<double>* w = tb->getModel()->getWeights(-1);
    if (run == 0) { ref = *w; fref = f; }
    if (run == 1) fastOne = *w;
    double md = 0, mx = 0; bool same = true;
    for (int i = 0; i < w->getLength(); ++i) { md = std::max(md, std::fabs((*w)[i] - ref[i])); mx = std::max(mx, std::fabs(ref[i])); }
    bool sameAsOne = run == 2;
    for (int i = 0; sameAsOne && i < w->getLength(); ++i) sameAsOne = (*w)[i] == fastOne[i];
    printf("%s run %d (%s, %d threads): F1 %.6f (exact %.6f), max |w - w_exact| = %.3g (max |w| %.3g)%s\n", kind.c_str(), run, run==0?"exact":"fast", run==2?4:1, f, fref, md, mx,
           run == 2 ? (sameAsOne ? ", weights bit-identical to 1 thread" : ", WEIGHTS DIFFER from 1 thread") : "");
  }
}
