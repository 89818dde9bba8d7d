// Time of one lasso solve on a tall (2000 x 200) and a wide (200 x 2000)
// problem, at bounds of 10 %, 50 % and 90 % of a reference L1 norm: the norm
// of the solution with an unlimited bound (the least-squares solution when
// p <= n; for p > n the interpolating solution the homotopy ends at).
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "lasso.h"

namespace {

struct Problem {
  int n, p;
  std::vector<double> x, y;  // x: n x p, column-major
  double ref_norm;
};

double normal(std::uint64_t& state) {
  auto next = [&state]() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return ((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0) + 0.5 / 9007199254740992.0;
  };
  const double u = next(), v = next();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

double solve(const Problem& pb, double t, std::vector<double>& beta, int* events) {
  static int count;
  count = 0;
  lasso_set_trace_hook([](char, int) { ++count; });
  std::vector<double> fitted(pb.n), residual(pb.n);
  beta.assign(pb.p, 0.0);
  double lambda;
  int status;
  lasso(pb.x.data(), pb.n, pb.p, t, beta.data(), pb.y.data(), fitted.data(), residual.data(),
        &lambda, &status);
  lasso_set_trace_hook(nullptr);
  if (events) *events = count;
  double l1 = 0.0;
  for (double b : beta) l1 += std::fabs(b);
  return l1;
}

// Built once per shape: random normal X, y = X b + noise with every tenth b non-zero.
const Problem& problem(int n, int p) {
  static std::map<std::pair<int, int>, Problem> cache;
  auto it = cache.find({n, p});
  if (it != cache.end()) return it->second;
  Problem pb{n, p, std::vector<double>((std::size_t)n * p), std::vector<double>(n, 0.0), 0.0};
  std::uint64_t state = 12345;
  for (double& v : pb.x) v = normal(state);
  for (int j = 0; j < p; j += 10) {
    const double b = 1.0 + 0.1 * (j % 7);
    for (int i = 0; i < n; ++i) pb.y[i] += b * pb.x[(std::size_t)j * n + i];
  }
  for (double& v : pb.y) v += normal(state);
  std::vector<double> beta;
  pb.ref_norm = solve(pb, 1e300, beta, nullptr);
  return cache.emplace(std::make_pair(n, p), std::move(pb)).first->second;
}

void BM_lasso(benchmark::State& state) {
  const Problem& pb = problem((int)state.range(0), (int)state.range(1));
  const double t = pb.ref_norm * (double)state.range(2) / 100.0;
  std::vector<double> beta;
  int events = 0;
  for (auto _ : state) {
    solve(pb, t, beta, &events);
    benchmark::DoNotOptimize(beta.data());
  }
  state.counters["events"] = events;
  state.counters["ref_norm"] = pb.ref_norm;
}

}  // namespace

BENCHMARK(BM_lasso)
    ->ArgNames({"n", "p", "bound%"})
    ->ArgsProduct({{2000}, {200}, {10, 50, 90}})
    ->ArgsProduct({{200}, {2000}, {10, 50, 90}})
    ->Unit(benchmark::kMillisecond);
