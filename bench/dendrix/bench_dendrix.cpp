/* Growing a tree (train + encode + free) and classifying with it.
 * Data: N samples x D = 20 uniform features, K = 5 classes given by a rule on
 * three features with a share of the labels (10 % unless stated) replaced at
 * random, so the tree has both structure and noise to fit. Arguments: N, F. */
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

bench_data make_data(int N, double noise = 0.1) {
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
    b.y[i] = 1 + (u(rng) < noise ? static_cast<int>(rng() % K) : rule % K);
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

/* A data set and the tree grown on it with F = 0 (deterministic). */
struct bench_tree {
  bench_data b;
  dx_state st;
  std::vector<double> T;
};

bench_tree make_tree(int N, int F, double noise) {
  bench_tree t{make_data(N, noise), {}, {}};
  srandom(1);
  t.st = make_state(t.b, F);
  dx_node* root = tree_train(&t.st, t.b.set.data());
  t.T.resize(static_cast<size_t>(DX_ROWS) * t.st.nrnodes);
  tree_encode(&t.st, root, t.T.data());
  destroy_tree(root);
  return t;
}

/* Classifying every sample one at a time on the matrix (classify_data). */
void classify_each(benchmark::State& state, const bench_tree& t) {
  std::vector<double> out(t.b.N);
  for (auto _ : state) {
    for (int i = 0; i < t.b.N; ++i) out[i] = classify_data(&t.st, t.T.data(), 0, i);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = t.st.nrnodes;
  state.SetItemsProcessed(state.iterations() * t.b.N);
}

/* Classifying all samples with the compact walk (classify_rows), the layout
 * built inside every call as the host entry does. */
void classify_all(benchmark::State& state, const bench_tree& t) {
  std::vector<double> out(t.b.N);
  for (auto _ : state) {
    classify_rows(&t.st, t.T.data(), t.st.nrnodes, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = t.st.nrnodes;
  state.SetItemsProcessed(state.iterations() * t.b.N);
}

void BM_classify_each(benchmark::State& state) {
  classify_each(state,
                make_tree(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0.1));
}
void BM_classify_rows(benchmark::State& state) {
  classify_all(state,
               make_tree(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0.1));
}

/* The comparison shape: 25,000 samples x 20 features, 41.3 % of the labels
 * at random, which grows a tree of 13,515 nodes with F = 0. */
void BM_shape_classify_each(benchmark::State& state) {
  classify_each(state, make_tree(25000, 0, 0.413));
}
void BM_shape_classify_rows(benchmark::State& state) {
  classify_all(state, make_tree(25000, 0, 0.413));
}
/* The checks the host entry makes before classifying (tree and NaN scan). */
void BM_shape_check(benchmark::State& state) {
  const bench_tree t = make_tree(25000, 0, 0.413);
  char msg[256];
  for (auto _ : state) {
    const int rc =
        classify_check(t.T.data(), DX_ROWS, t.st.nrnodes, t.b.x.data(), t.b.N, D, msg, sizeof msg);
    benchmark::DoNotOptimize(rc);
  }
}

}  // namespace

BENCHMARK(BM_grow)
    ->ArgsProduct({{10000, 100000}, {0, 4}})
    ->ArgNames({"N", "F"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classify_each)
    ->ArgsProduct({{10000, 100000}, {0, 4}})
    ->ArgNames({"N", "F"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classify_rows)
    ->ArgsProduct({{10000, 100000}, {0, 4}})
    ->ArgNames({"N", "F"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shape_classify_each)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shape_classify_rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shape_check)->Unit(benchmark::kMillisecond);
