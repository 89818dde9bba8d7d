// The chunked form of long chains (FastChain::run from ChunkedChain::applies
// on): the same bits on any number of threads, the log-space answers to
// 1e-10, guesses that a slowly mixing chain makes wrong run again, masks,
// and the refusals of the short form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inference/ChunkedChain.h"
#include "inference/FastChain.h"
#include "inference/FrameTasks.h"

namespace {

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs the tasks on real threads, each taking every n-th task from the last
// one down (an order unlike the one-thread loop).
struct StridedTasks : FrameTasks {
  int n;
  explicit StridedTasks(int threads) : n(threads) {}
  int threads() const override { return n; }
  void run(int count, const std::function<void(int)>& task) override {
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
      pool.emplace_back([&, t] {
        for (int i = count - 1 - t; i >= 0; i -= n) task(i);
      });
    for (std::thread& th : pool) th.join();
  }
};

// A chain's potentials: N (T x K frame-major), E (K x K column-major) and
// an optional mask (K x T, 0 forbids).
struct Problem {
  int T, K;
  std::vector<double> N, E;
  Matrix<int> mask;
  bool masked = false;
  bool allowed(int s, int t) const { return !masked || mask(s, t) != 0; }
};

// Node potentials of spread nodeScale, transitions of spread edgeScale plus
// diagonal on the diagonal; with masked, some states forbidden here and there.
Problem makeProblem(int T, int K, double nodeScale, double edgeScale, double diagonal, bool masked,
                    unsigned seed) {
  Problem p{T,
            K,
            std::vector<double>(static_cast<size_t>(T) * K),
            std::vector<double>(static_cast<size_t>(K) * K),
            Matrix<int>(),
            masked};
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (double& x : p.N) x = nodeScale * gauss(rng);
  for (int a = 0; a < K; ++a)
    for (int b = 0; b < K; ++b)
      p.E[a + static_cast<size_t>(b) * K] = edgeScale * gauss(rng) + (a == b ? diagonal : 0.0);
  if (masked) {
    p.mask = Matrix<int>(T, K);  // K rows, T columns
    for (int t = 0; t < T; ++t)
      for (int s = 0; s < K; ++s) p.mask(s, t) = (rng() % 4 == 0 && s != t % K) ? 0 : 1;
  }
  return p;
}

double logSum(const std::vector<double>& v) {
  double m = -HUGE_VAL;
  for (double x : v) m = std::max(m, x);
  if (m == -HUGE_VAL) return m;
  double s = 0.0;
  for (double x : v) s += std::exp(x - m);
  return m + std::log(s);
}

// Log-space forward-backward, every vector normalised in log space (so that
// the values stay near 0 over many frames): log Z, node marginals (T x K)
// and summed edge marginals (K x K column-major).
struct Reference {
  double logZ;
  std::vector<double> P, C;
};
Reference logSpace(const Problem& p) {
  const int T = p.T, K = p.K;
  auto node = [&](int t, int s) {
    return p.allowed(s, t) ? p.N[static_cast<size_t>(t) * K + s] : -HUGE_VAL;
  };
  std::vector<double> la(static_cast<size_t>(T) * K), lb(static_cast<size_t>(T) * K, 0.0);
  std::vector<double> terms(K), row(K), pairs(static_cast<size_t>(K) * K);
  Reference r;
  r.logZ = 0.0;
  auto normalised = [&](double* x) {
    const double n = logSum(std::vector<double>(x, x + K));
    for (int s = 0; s < K; ++s) x[s] -= n;
    return n;
  };
  for (int s = 0; s < K; ++s) la[s] = node(0, s);
  r.logZ += normalised(la.data());
  for (int t = 1; t < T; ++t) {
    for (int b = 0; b < K; ++b) {
      for (int a = 0; a < K; ++a)
        terms[a] = la[static_cast<size_t>(t - 1) * K + a] + p.E[a + static_cast<size_t>(b) * K];
      la[static_cast<size_t>(t) * K + b] = logSum(terms) + node(t, b);
    }
    r.logZ += normalised(la.data() + static_cast<size_t>(t) * K);
  }
  for (int t = T - 2; t >= 0; --t) {
    for (int a = 0; a < K; ++a) {
      for (int b = 0; b < K; ++b)
        terms[b] = p.E[a + static_cast<size_t>(b) * K] + node(t + 1, b) +
                   lb[static_cast<size_t>(t + 1) * K + b];
      lb[static_cast<size_t>(t) * K + a] = logSum(terms);
    }
    normalised(lb.data() + static_cast<size_t>(t) * K);
  }
  r.P.resize(la.size());
  for (int t = 0; t < T; ++t) {
    for (int s = 0; s < K; ++s)
      row[s] = la[static_cast<size_t>(t) * K + s] + lb[static_cast<size_t>(t) * K + s];
    const double n = logSum(row);
    for (int s = 0; s < K; ++s) r.P[static_cast<size_t>(t) * K + s] = std::exp(row[s] - n);
  }
  r.C.assign(static_cast<size_t>(K) * K, 0.0);
  for (int t = 1; t < T; ++t) {
    for (int a = 0; a < K; ++a)
      for (int b = 0; b < K; ++b)
        pairs[a + static_cast<size_t>(b) * K] = la[static_cast<size_t>(t - 1) * K + a] +
                                                p.E[a + static_cast<size_t>(b) * K] + node(t, b) +
                                                lb[static_cast<size_t>(t) * K + b];
    const double n = logSum(pairs);
    for (size_t k = 0; k < pairs.size(); ++k) r.C[k] += std::exp(pairs[k] - n);
  }
  return r;
}

struct Result {
  bool ok, valueOk;
  double logZ, valueLogZ;
  std::vector<double> P, C;
  int forwardRepeats, backwardRepeats, inOrder, chunks;
};

// One run with marginals and one without, on the given threads (1: none lent).
Result runChain(const Problem& p, int threads) {
  FastChain chain;
  Result r;
  r.P.assign(static_cast<size_t>(p.T) * p.K, 0.0);
  r.C.assign(static_cast<size_t>(p.K) * p.K, 0.0);
  StridedTasks tasks(threads);
  FrameTasks::Scope scope(threads > 1 ? &tasks : nullptr);
  const Matrix<int>* mask = p.masked ? &p.mask : nullptr;
  r.valueOk =
      chain.run(p.N.data(), p.E.data(), p.T, p.K, mask, false, r.valueLogZ, nullptr, nullptr);
  r.ok = chain.run(p.N.data(), p.E.data(), p.T, p.K, mask, true, r.logZ, r.P.data(), r.C.data());
  const ChunkedChain::Totals before = ChunkedChain::totals();
  double unused = 0.0;
  chain.run(p.N.data(), p.E.data(), p.T, p.K, mask, true, unused, nullptr, r.C.data());
  const ChunkedChain::Totals after = ChunkedChain::totals();
  r.chunks = static_cast<int>(after.chunks - before.chunks);
  r.forwardRepeats = static_cast<int>(after.forward - before.forward);
  r.backwardRepeats = static_cast<int>(after.backward - before.backward);
  r.inOrder = static_cast<int>(after.inOrder - before.inOrder);
  // The marginals handed out without P are those given to P.
  for (size_t i = 0; i < r.P.size(); ++i)
    if (!sameBits(chain.marginals()[i], r.P[i])) ADD_FAILURE() << "marginal " << i << " without P";
  return r;
}

void expectNear(const Result& r, const Reference& ref) {
  EXPECT_NEAR(r.logZ, ref.logZ, 1e-10 * std::max(1.0, std::fabs(ref.logZ)));
  for (size_t i = 0; i < ref.P.size(); ++i)
    ASSERT_NEAR(r.P[i], ref.P[i], 1e-10) << "marginal " << i;
  for (size_t i = 0; i < ref.C.size(); ++i)
    ASSERT_NEAR(r.C[i], ref.C[i], 1e-10 * std::max(1.0, ref.C[i])) << "edge sum " << i;
}

// Long chains, fast and slowly mixing, masked or not, with the vector steps
// (K >= 4) and the inline ones (K < 4), a last chunk cut short: the same
// bits on 1, 2, 3 and 8 threads, the log-space answers to 1e-10, log Z
// without marginals the same bits as with them. The slowly mixing chain
// (strong diagonal) makes guesses that differ: its chunks run from the true
// vectors (the masked one's forbidden states make it mix faster).
TEST(ChunkedChain, SameBitsOnEveryThreadCountAndTheLogSpaceAnswers) {
  struct Case {
    const char* name;
    int T, K;
    double nodeScale, edgeScale, diagonal;
    bool masked;
    int repeats;  // chunks not run from their guesses: 1 some, 0 none, -1 either
  };
  const int L = ChunkedChain::kChunkFrames;
  const Case cases[] = {
      {"mixing K 10", 3 * L + 1234, 10, 1.0, 0.3, 0.0, false, 0},
      {"mixing K 3", 2 * L + 17, 3, 1.0, 0.3, 0.0, false, 0},
      {"masked K 6", 3 * L, 6, 1.0, 0.5, 0.0, true, 0},
      {"slow K 5", 2 * L + 500, 5, 0.02, 0.01, 12.0, false, 1},
      {"slow masked K 9", 3 * L + 3, 9, 0.02, 0.01, 12.0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ChunkedChain::applies(c.T));
    const Problem p = makeProblem(c.T, c.K, c.nodeScale, c.edgeScale, c.diagonal, c.masked, 7);
    const Result one = runChain(p, 1);
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(one.valueOk);
    EXPECT_TRUE(sameBits(one.logZ, one.valueLogZ));
    EXPECT_EQ(one.chunks, (c.T + L - 1) / L);
    // Chunks not run from their guesses: run again, or in order at once.
    const int notGuessed = one.forwardRepeats + one.backwardRepeats + one.inOrder;
    if (c.repeats == 1) {
      EXPECT_GT(notGuessed, 0);
    } else if (c.repeats == 0) {
      EXPECT_EQ(notGuessed, 0);
    }
    expectNear(one, logSpace(p));
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Result r = runChain(p, threads);
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(sameBits(r.logZ, one.logZ));
      EXPECT_TRUE(sameBits(r.valueLogZ, one.valueLogZ));
      EXPECT_EQ(r.forwardRepeats, one.forwardRepeats);
      EXPECT_EQ(r.backwardRepeats, one.backwardRepeats);
      EXPECT_EQ(r.inOrder, one.inOrder);
      for (size_t i = 0; i < r.P.size(); ++i)
        ASSERT_TRUE(sameBits(r.P[i], one.P[i])) << "marginal " << i;
      for (size_t i = 0; i < r.C.size(); ++i)
        ASSERT_TRUE(sameBits(r.C[i], one.C[i])) << "edge sum " << i;
    }
  }
}

// Every position's edge marginals, when asked for, agree with the summed
// ones and with the log-space answers.
TEST(ChunkedChain, EdgeBeliefsOfEveryPosition) {
  const Problem p = makeProblem(2 * ChunkedChain::kChunkFrames + 9, 4, 1.0, 0.4, 0.0, false, 3);
  const Reference ref = logSpace(p);
  FastChain chain;
  double logZ = 0.0;
  std::vector<double> C(16);
  std::vector<Matrix<double>> xi(static_cast<size_t>(p.T - 1), Matrix<double>(4, 4));
  ASSERT_TRUE(
      chain.run(p.N.data(), p.E.data(), p.T, p.K, nullptr, true, logZ, nullptr, C.data(), &xi));
  std::vector<double> sum(16, 0.0);
  for (const Matrix<double>& m : xi)
    for (int k = 0; k < 16; ++k) sum[static_cast<size_t>(k)] += m.getValues()[k];
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(sum[static_cast<size_t>(k)], ref.C[static_cast<size_t>(k)], 1e-9);
    EXPECT_NEAR(C[static_cast<size_t>(k)], ref.C[static_cast<size_t>(k)], 1e-9);
  }
}

// The short form's refusals hold in every chunk: a potential that is not
// finite anywhere (in a chunk's own frames or a warm-up's) refuses with and
// without marginals, threads or not.
TEST(ChunkedChain, RefusesAsTheShortFormDoes) {
  const int L = ChunkedChain::kChunkFrames;
  const Problem p = makeProblem(3 * L, 5, 1.0, 0.3, 0.0, false, 11);
  for (int threads : {1, 3})
    for (int t : {0, L - 1, L, 2 * L - 60, 3 * L - 1})
      for (bool marginals : {false, true}) {
        SCOPED_TRACE("frame " + std::to_string(t) + (marginals ? " with" : " without") +
                     " marginals, " + std::to_string(threads) + " threads");
        Problem q = p;
        q.N[static_cast<size_t>(t) * q.K + 2] = std::nan("");
        FastChain chain;
        StridedTasks tasks(threads);
        FrameTasks::Scope scope(threads > 1 ? &tasks : nullptr);
        double logZ = 0.0;
        std::vector<double> C(25);
        EXPECT_FALSE(chain.run(q.N.data(), q.E.data(), q.T, q.K, nullptr, marginals, logZ, nullptr,
                               C.data()));
        EXPECT_FALSE(chain.forwardOk());
      }
  // A frame that allows no state.
  Problem q = makeProblem(2 * L, 3, 1.0, 0.3, 0.0, true, 5);
  for (int s = 0; s < 3; ++s) q.mask(s, L + 5) = 0;
  FastChain chain;
  double logZ = 0.0;
  EXPECT_FALSE(chain.run(q.N.data(), q.E.data(), q.T, q.K, &q.mask, false, logZ, nullptr, nullptr));
}

}  // namespace
