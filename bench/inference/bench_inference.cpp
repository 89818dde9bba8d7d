// Chain inference of T = 100 frames, R = 20 raw features, K states, raw
// feature window 0 or 2: computeBeliefs and computePartition of the engine,
// the literal unoptimised transcription of the chain algorithm as a
// baseline, the feature listing alone (the generator's share of every
// call), and the Viterbi path. The "frame" counter is the time per frame.
#include <benchmark/benchmark.h>

#include "inference/ChainOrTreeEngine.h"
#include "inference/Viterbi.h"
#include "support/reference_chain.h"
#include "support/sequence_problem.h"

namespace {

constexpr int kFrames = 100;
constexpr int kRaw = 20;

std::unique_ptr<support::SequenceProblem> chain(const benchmark::State& state) {
  support::SequenceShape shape;
  shape.K = static_cast<int>(state.range(0));
  shape.window = static_cast<int>(state.range(1));
  shape.T = kFrames;
  shape.R = kRaw;
  shape.scale = 0.3;
  shape.seed = 11;
  return support::makeSequenceProblem(shape);
}

void perFrame(benchmark::State& state) {
  state.counters["frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ComputeBeliefs(benchmark::State& state) {
  auto p = chain(state);
  ChainOrTreeEngine eng;
  Beliefs b;
  for (auto _ : state) {
    eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
    benchmark::DoNotOptimize(b.partition);
  }
  perFrame(state);
}

void BM_ComputePartition(benchmark::State& state) {
  auto p = chain(state);
  ChainOrTreeEngine eng;
  for (auto _ : state)
    benchmark::DoNotOptimize(eng.computePartition(&p->gen, p->seq, &p->model, -1, false));
  perFrame(state);
}

void BM_ReferenceBeliefs(benchmark::State& state) {
  auto p = chain(state);
  Beliefs b;
  for (auto _ : state) {
    reference::beliefsLogFB(b, &p->gen, p->seq, &p->model, -1, false);
    benchmark::DoNotOptimize(b.partition);
  }
  perFrame(state);
}

void BM_ReferencePartition(benchmark::State& state) {
  auto p = chain(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(reference::partitionFB(&p->gen, p->seq, &p->model, -1, false));
  perFrame(state);
}

// The most probable path (Viterbi decoding), next to computeBeliefs: the
// marginal decoding's cost.
void BM_ViterbiPath(benchmark::State& state) {
  auto p = chain(state);
  ChainOrTreeEngine eng;
  ViterbiDecoder decoder;
  Vector<int> path;
  for (auto _ : state)
    benchmark::DoNotOptimize(decoder.decode(&p->gen, p->seq, &p->model, -1, false, path));
  perFrame(state);
}

// One listing of the node and edge features of every frame.
void BM_FeatureListing(benchmark::State& state) {
  auto p = chain(state);
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < kFrames; ++i) {
      n += p->gen.getFeatures(p->seq, &p->model, i, -1, -1)->size();
      if (i > 0) n += p->gen.getFeatures(p->seq, &p->model, i, i - 1, -1)->size();
    }
    benchmark::DoNotOptimize(n);
  }
  perFrame(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"K", "window"});
  for (int window : {0, 2})
    for (int K : {2, 5, 10, 20}) b->Args({K, window});
}

BENCHMARK(BM_ComputeBeliefs)->Apply(sizes);
BENCHMARK(BM_ComputePartition)->Apply(sizes);
BENCHMARK(BM_ReferenceBeliefs)->Apply(sizes);
BENCHMARK(BM_ReferencePartition)->Apply(sizes);
BENCHMARK(BM_FeatureListing)->Apply(sizes);
BENCHMARK(BM_ViterbiPath)->Apply(sizes);

}  // namespace
