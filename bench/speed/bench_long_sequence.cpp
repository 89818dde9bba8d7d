// Peak memory of training and testing one long sequence, against the size of
// the data itself (run it under /usr/bin/time -v for the process figure; the
// program prints its own peak resident size, from getrusage, and after
// training the resident size split into anonymous memory and mapped files:
// the code's touched pages move the peak by a few tenths of a MB from build
// to build).
//
// Usage: bench_long_sequence [frames] [raw features] [model: crf|ldcrf|hcrf] [exact]
// Defaults: 100000 frames, 1 raw feature, crf (2 labels), fast mode, 5 iterations of BFGS.
//
//        bench_long_sequence chunks FEATURES LABELS [iterations] [window] [repeats]
// How many chunks of the long chains' chunked forward-backward run again
// (their warm-up guesses not close enough to the truth) or in order at once
// (their probes said so), for crf on the data files: weights drawn uniformly in [-0.1, 0.1] (as
// bench_speed), then after training (lbfgs, the given iterations, default 100, regularisation
// sqrt(10), window default 0), one value+gradient of every sequence and of
// all of them end to end (repeated that many times, default 1) as one chain
// (the trained model's on 1, 2, 4, 8 and 15 threads; best of 5 times).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/ChunkedChain.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "objectives/Objective.h"
#include "toolbox/ToolboxFactory.h"

namespace {
double peakMB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kB on Linux
}

// The resident size now and its anonymous part (heap, stacks), in MB, from
// /proc/self/smaps_rollup; the rest is mapped files: the program's code and
// its libraries, whose touched pages vary with the build and where the file
// lies. False where the kernel gives no such file.
bool residentNow(double& all, double& anonymous) {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return false;
  char line[256];
  long rss = -1, anon = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "Rss:", 4) == 0) rss = std::atol(line + 4);
    if (std::strncmp(line, "Anonymous:", 10) == 0) anon = std::atol(line + 10);
  }
  std::fclose(f);
  all = rss / 1024.0;
  anonymous = anon / 1024.0;
  return rss >= 0 && anon >= 0;
}
}  // namespace

// One value+gradient of the data set on the given threads; the chunks run
// and run again, and the best time of 5 evaluations.
void countChunks(Toolbox& tb, DataSet& data, const char* what, int threads = 1) {
  tb.getEvaluator()->setNumThreads(threads);
  tb.getGradient()->setNumThreads(threads);
  Objective objective(tb.getEvaluator(), tb.getGradient());
  Vector<double> g;
  double best = HUGE_VAL;
  ChunkedChain::Totals before{}, after{};
  for (int r = 0; r < 5; ++r) {
    before = ChunkedChain::totals();
    const auto start = std::chrono::steady_clock::now();
    objective.valueAndGradient(tb.getModel(), &data, g);
    const auto stop = std::chrono::steady_clock::now();
    after = ChunkedChain::totals();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  const long long chunks = after.chunks - before.chunks;
  const long long forward = after.forward - before.forward;
  const long long backward = after.backward - before.backward;
  const long long inOrder = after.inOrder - before.inOrder;
  auto percent = [&](long long n) { return chunks ? 100.0 * n / chunks : 0.0; };
  std::printf(
      "%-32s %2d thr %8.3f ms %4lld chunks: run again forward %lld (%.1f %%), backward %lld "
      "(%.1f %%); passes in order %lld (%.1f %% of 2 per chunk)\n",
      what, threads, 1e3 * best, chunks, forward, percent(forward), backward, percent(backward),
      inOrder, percent(inOrder) / 2);
}

int chunkCounts(int argc, char** argv) {
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 100;
  const int window = argc > 5 ? std::atoi(argv[5]) : 0;
  const int repeats = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
  DataSet data;
  data.load(argv[2], argv[3], nullptr, nullptr, nullptr);
  if (data.empty()) {
    std::fprintf(stderr, "bench_long_sequence: no sequences in %s\n", argv[2]);
    return 1;
  }
  // All sequences end to end, repeats times, as one sequence.
  DataSet joined;
  {
    const int R = data.getNumberofRawFeatures();
    long long T = 0;
    for (DataSequence* seq : data) T += seq->length();
    T *= repeats;
    auto* x = new Matrix<double>(static_cast<int>(T), R);
    auto* y = new Vector<int>(static_cast<int>(T), 0);
    int t = 0;
    for (int r = 0; r < repeats; ++r)
      for (DataSequence* seq : data) {
        const Matrix<double>& f = *seq->getPrecomputedFeatures();
        for (int i = 0; i < seq->length(); ++i, ++t) {
          (*y)[t] = seq->getStateLabels(i);
          for (int k = 0; k < R; ++k) (*x)(k, t) = f(k, i);
        }
      }
    joined.push_back(new DataSequence(x, y, 0));
  }
  long long frames = 0;
  for (DataSequence* seq : data) frames += seq->length();
  std::printf("%d sequences, %lld frames; joined %lld times: %d frames; chunks of %d frames\n",
              data.size(), frames, static_cast<long long>(repeats), joined.at(0)->length(),
              ChunkedChain::kChunkFrames);

  const ToolboxSettings settings{OPTIMIZER_CODE_LBFGS, 3, window};
  std::unique_ptr<Toolbox> tb(createToolbox("crf", settings));
  tb->setRegularization(std::sqrt(10.0));
  tb->setDebugLevel(0);
  tb->initModel(data);
  tb->getInferenceEngine()->setInferenceMode(INFERENCE_FAST);
  const int F = tb->getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  Vector<double> w(F, 0.0);
  for (int i = 0; i < F; ++i) w[i] = u(rng);
  tb->getModel()->setWeights(&w);
  countChunks(*tb, data, "weights in [-0.1, 0.1], the sequences");
  countChunks(*tb, joined, "weights in [-0.1, 0.1], joined");
  tb->setMaxNbIteration(iterations);
  tb->setWeightInitType(INIT_ZERO);
  tb->train(data, true);
  countChunks(*tb, data, "trained, the sequences");
  for (int threads : {1, 2, 4, 8, 15}) countChunks(*tb, joined, "trained, joined", threads);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "chunks") == 0) return chunkCounts(argc, argv);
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
  double residentAll = 0.0, residentAnonymous = 0.0;
  const bool split = residentNow(residentAll, residentAnonymous);
  const double f = tb->test(data, nullptr, nullptr);
  const double tested = peakMB();
  std::printf(
      "%s, %d frames x %d raw features (%s): data %.2f MB in memory; peak resident "
      "%.1f MB at start, %.1f MB after loading, %.1f MB after training, %.1f MB after "
      "testing (F1 %.1f)\n",
      kind.c_str(), T, R, exact ? "exact" : "fast", dataMB, before, loaded, trained, tested, f);
  if (split)
    std::printf(
        "after training: resident %.1f MB, of which anonymous (heap, stacks) %.1f MB, "
        "mapped files (code, libraries) %.1f MB\n",
        residentAll, residentAnonymous, residentAll - residentAnonymous);
  return 0;
}
