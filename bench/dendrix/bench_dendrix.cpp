/* Growing a tree (train + encode + free) and classifying with it.
 * Data: N samples x D = 20 uniform features, K = 5 classes given by a rule on
 * three features with 10 % of the labels replaced at random, so the tree has
 * both structure and noise to fit. Arguments: N, F. */
#include "dendrix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int D = 20;
constexpr int K = 5;

struct bench_data {
  int N;
  std::vector<double> x; /* N x D, column-major */
  std::vector<int> y;    /* N labels 1..K */
  std::vector<int> set;  /* all samples: count, then 0..N-1 */
};

bench_data make_data(int N) {
  bench_data b;
  b.N = N;
  b.x.resize(static_cast<size_t>(N) * D);
  b.y.resize(N);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto& v : b.x) v = u(rng);
  for (int i = 0; i < N; ++i) {
    const int rule = static_cast<int>(std::floor(3 * b.x[i])) +
                     static_cast<int>(std::floor(2 * b.x[i + N])) + (b.x[i + 2 * N] > 0.5);
    b.y[i] = 1 + (u(rng) < 0.1 ? static_cast<int>(rng() % K) : rule % K);
  }
  b.set.resize(N + 1);
  b.set[0] = N;
  for (int i = 0; i < N; ++i) b.set[i + 1] = i;
  return b;
}

dx_state make_state(const bench_data& b, int F) {
  dx_state st = {};
  st.x = b.x.data();
  st.N = b.N;
  st.D = D;
  st.y = b.y.data();
  st.K = K;
  st.F = F;
  return st;
}

void BM_grow(benchmark::State& state) {
  const bench_data b = make_data(static_cast<int>(state.range(0)));
  const int F = static_cast<int>(state.range(1));
  srandom(1);
  int nodes = 0;
  for (auto _ : state) {
    dx_state st = make_state(b, F);
    dx_node* root = tree_train(&st, b.set.data());
    std::vector<double> T(static_cast<size_t>(DX_ROWS) * st.nrnodes);
    tree_encode(&st, root, T.data());
    destroy_tree(root);
    nodes = st.nrnodes;
    benchmark::DoNotOptimize(T.data());
  }
  state.counters["nodes"] = nodes;
}

void BM_classify(benchmark::State& state) {
  const bench_data b = make_data(static_cast<int>(state.range(0)));
  const int F = static_cast<int>(state.range(1));
  srandom(1);
  dx_state st = make_state(b, F);
  dx_node* root = tree_train(&st, b.set.data());
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * st.nrnodes);
  tree_encode(&st, root, T.data());
  destroy_tree(root);
  for (auto _ : state) {
    long sum = 0;
    for (int i = 0; i < b.N; ++i) sum += classify_data(&st, T.data(), 0, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * b.N);
}

}  // namespace

BENCHMARK(BM_grow)
    ->ArgsProduct({{10000, 100000}, {0, 4}})
    ->ArgNames({"N", "F"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classify)
    ->ArgsProduct({{10000, 100000}, {0, 4}})
    ->ArgNames({"N", "F"})
    ->Unit(benchmark::kMillisecond);
