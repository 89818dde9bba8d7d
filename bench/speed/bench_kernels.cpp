// Time of each dense kernel of the fast chain path, per version of the
// kernels this processor runs (avx512, avx2, plain: forced one after the
// other through fastkernels::selectKernelTarget), for the shapes (R raw
// features, K labels) of bench_frames. One thread.
//
//   node      nodeProducts: a block of nb frames (frames in the lanes), per frame
//   frames    frameProducts (up to 8 labels): the same products with the
//             frames in the lanes, raw rows read and potentials written
//             frame-major in place, per frame
//   state     stateProducts: the same products with the states in the lanes,
//             per frame
//   gradient  gradientProducts: nb frames of marginals x raw values, per frame
//   forward   forwardProducts: one K x K step of the recursion
//   backward  backwardProducts: one K x K step (beta and the pair sums)
//   exp       expBelow over K values (one frame's exponentials), per call
//
// nb: the fast path's block, 4096 / R frames rounded down to a multiple of 8,
// between 8 and 256. Each figure is the best of 7 runs of about 5 ms each, in
// ns; the ratio columns are each version's time over the first version's.
//
// Usage: bench_kernels [R K] (that shape only)
//
// Measured 2027-01-02 on this machine (AMD Zen 5, AVX-512), shared (load
// about 19 on 15 cores): avx2 takes 1.0-2.5x and plain 1.1-4.6x the avx512
// time, per kernel and shape (the width ratios are 2 and 4). With one
// 64-byte vector type for all three versions (kept in memory where no
// register is that wide) they took 4-60x and 2-45x.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inference/FastChainKernels.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time of one call of f over 7 runs of about 5 ms, in ns, divided by per.
double timeIt(const std::function<void()>& f, double per) {
  int calls = 1;
  for (;;) {
    const auto a = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    if (s > 5e-3 || calls > (1 << 24)) break;
    calls *= 2;
  }
  double best = 1e30;
  for (int r = 0; r < 7; ++r) {
    const auto a = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return 1e9 * best / calls / per;
}

struct Shape {
  int R, K;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Shape> shapes = {{10, 2}, {10, 10}, {10, 50}, {40, 10}, {200, 10}, {200, 50}};
  if (argc > 2) shapes = {{std::atoi(argv[1]), std::atoi(argv[2])}};
  std::vector<const char*> targets;
  for (const char* t : {"avx512", "avx2", "plain"})
    if (fastkernels::selectKernelTarget(t)) targets.push_back(t);
  fastkernels::selectKernelTarget(nullptr);
  const char* kernels[] = {"node", "frames", "state", "gradient", "forward", "backward", "exp"};

  std::printf("%5s %4s %4s %-9s", "R", "K", "nb", "kernel");
  for (const char* t : targets) std::printf(" %10s", t);
  for (size_t i = 1; i < targets.size(); ++i) std::printf(" %6s/%s", targets[i], targets[0]);
  std::printf("\n");

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.01, 1.0);
  auto filled = [&](size_t n, bool positive) {
    std::vector<double> v(n);
    for (double& x : v) x = positive ? pos(rng) : u(rng);
    return v;
  };
  for (const Shape& sh : shapes) {
    const int R = sh.R, K = sh.K;
    const int nb = std::max(8, std::min(256, 4096 / R / 8 * 8));
    const int ldw = (K + 7) / 8 * 8, ldp = (R + 7) / 8 * 8, ld = ldw;
    // Inputs: small values, so the sums stay finite however often they run.
    std::vector<double> XT = filled(static_cast<size_t>(R) * nb, false);
    std::vector<double> W = filled(static_cast<size_t>(K) * R, false);
    std::vector<double> NT(static_cast<size_t>(K) * nb, 0.0);
    std::vector<double> X = filled(static_cast<size_t>(nb) * R, false);
    std::vector<double> Wt = filled(static_cast<size_t>(R) * ldw, false);
    std::vector<double> N(static_cast<size_t>(nb) * ldw, 0.0), NF(static_cast<size_t>(nb) * K, 0.0);
    std::vector<double> XP = filled(static_cast<size_t>(nb) * ldp, false);
    std::vector<double> D = filled(static_cast<size_t>(nb) * K, false);
    std::vector<double> G(static_cast<size_t>(K) * R, 0.0);
    std::vector<double> E = filled(static_cast<size_t>(K) * ld, true);
    std::vector<double> prev = filled(static_cast<size_t>(ld), true), acc(ld), beta(ld);
    std::vector<double> C(static_cast<size_t>(K) * ld, 0.0);
    std::vector<double> ex = filled(static_cast<size_t>(K), false), ey(K);
    for (double& x : ex) x = -std::abs(x) * 30.0;
    const std::function<void()> calls[] = {
        [&] { fastkernels::nodeProducts(NT.data(), nb, XT.data(), nb, W.data(), R, K, nb / 8); },
        [&] {
          if (K <= 8)
            fastkernels::frameProducts(NF.data(), K, X.data(), R, W.data(), R, K, nb, 0, false);
        },
        [&] { fastkernels::stateProducts(N.data(), ldw, X.data(), R, Wt.data(), ldw, R, nb, 0); },
        [&] { fastkernels::gradientProducts(G.data(), XP.data(), ldp, D.data(), K, R, nb); },
        [&] { fastkernels::forwardProducts(prev.data(), E.data(), K, ld, acc.data()); },
        [&] {
          fastkernels::backwardProducts(prev.data(), E.data(), ld, prev.data(), K, beta.data(),
                                        C.data());
        },
        [&] { fastkernels::expBelow(ex.data(), 0.0, K, ey.data()); },
    };
    const double per[] = {static_cast<double>(nb),
                          static_cast<double>(nb),
                          static_cast<double>(nb),
                          static_cast<double>(nb),
                          1,
                          1,
                          1};
    for (int k = 0; k < 7; ++k) {
      if (k == 1 && K > 8) continue;
      std::vector<double> t;
      for (const char* target : targets) {
        fastkernels::selectKernelTarget(target);
        t.push_back(timeIt(calls[k], per[k]));
      }
      fastkernels::selectKernelTarget(nullptr);
      std::printf("%5d %4d %4d %-9s", R, K, nb, kernels[k]);
      for (double x : t) std::printf(" %10.2f", x);
      for (size_t i = 1; i < t.size(); ++i)
        std::printf(" %*.2fx", static_cast<int>(std::string(targets[i]).size() + 6), t[i] / t[0]);
      std::printf("\n");
    }
  }
  return 0;
}
