#include "inference/FastChainKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Products and sums stay separate instructions in every version (no fused
// multiply-add), so the versions agree bit for bit.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace fastkernels {
namespace {

#if defined(__GNUC__)

#define FK_INLINE __attribute__((always_inline)) inline
// The vectors never cross a call: every helper is inlined into the versions.
#pragma GCC diagnostic ignored "-Wpsabi"
// Eight doubles: one AVX-512 register, two AVX2 or four SSE2 registers.
typedef double V8 __attribute__((vector_size(64)));

FK_INLINE V8 load8(const double* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
FK_INLINE void store8(double* p, const V8& v) {
  std::memcpy(p, &v, sizeof v);
}

// One tile of SB states x 8 frames, held in registers over the R raw features.
template <int SB>
FK_INLINE void nodeTile(double* NT, int ldn, const double* XT, int ldx, const double* W, int R,
                        int tiles) {
  for (int ft = 0; ft < tiles; ++ft) {
    const int f0 = 8 * ft;
    V8 acc[SB];
    for (int j = 0; j < SB; ++j) acc[j] = load8(NT + static_cast<size_t>(j) * ldn + f0);
    for (int k = 0; k < R; ++k) {
      const V8 x = load8(XT + static_cast<size_t>(k) * ldx + f0);
      for (int j = 0; j < SB; ++j) acc[j] += x * W[static_cast<size_t>(j) * R + k];
    }
    for (int j = 0; j < SB; ++j) store8(NT + static_cast<size_t>(j) * ldn + f0, acc[j]);
  }
}

// The K mod SB states left after the full tiles.
template <int SB>
FK_INLINE void nodeRest(int rest, double* NT, int ldn, const double* XT, int ldx, const double* W,
                        int R, int tiles) {
  if constexpr (SB > 1) {
    if (rest == SB - 1)
      nodeTile<SB - 1>(NT, ldn, XT, ldx, W, R, tiles);
    else
      nodeRest<SB - 1>(rest, NT, ldn, XT, ldx, W, R, tiles);
  }
}

template <int SB>
FK_INLINE void nodeAll(double* NT, int ldn, const double* XT, int ldx, const double* W, int R,
                       int K, int tiles) {
  int s = 0;
  for (; s + SB <= K; s += SB)
    nodeTile<SB>(NT + static_cast<size_t>(s) * ldn, ldn, XT, ldx, W + static_cast<size_t>(s) * R, R,
                 tiles);
  if (s < K)
    nodeRest<SB>(K - s, NT + static_cast<size_t>(s) * ldn, ldn, XT, ldx,
                 W + static_cast<size_t>(s) * R, R, tiles);
}

// One tile of SB states x 8 raw features of G, held in registers over the
// n frames.
template <int SB>
FK_INLINE void gradientTile(double* G, const double* XP, int ldp, const double* D, int K, int R,
                            int n) {
  for (int k0 = 0; k0 < R; k0 += 8) {
    const int lanes = std::min(8, R - k0);
    V8 acc[SB];
    for (int j = 0; j < SB; ++j) {
      double* g = G + static_cast<size_t>(j) * R + k0;
      if (lanes == 8) {
        acc[j] = load8(g);
      } else {
        double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(g, g + lanes, part);
        acc[j] = load8(part);
      }
    }
    for (int i = 0; i < n; ++i) {
      const V8 x = load8(XP + static_cast<size_t>(i) * ldp + k0);
      const double* d = D + static_cast<size_t>(i) * K;
      for (int j = 0; j < SB; ++j) acc[j] += x * d[j];
    }
    for (int j = 0; j < SB; ++j) {
      double* g = G + static_cast<size_t>(j) * R + k0;
      if (lanes == 8) {
        store8(g, acc[j]);
      } else {
        double part[8];
        store8(part, acc[j]);
        std::copy(part, part + lanes, g);
      }
    }
  }
}

template <int SB>
FK_INLINE void gradientRest(int rest, double* G, const double* XP, int ldp, const double* D, int K,
                            int R, int n) {
  if constexpr (SB > 1) {
    if (rest == SB - 1)
      gradientTile<SB - 1>(G, XP, ldp, D, K, R, n);
    else
      gradientRest<SB - 1>(rest, G, XP, ldp, D, K, R, n);
  }
}

template <int SB>
FK_INLINE void gradientAll(double* G, const double* XP, int ldp, const double* D, int K, int R,
                           int n) {
  int s = 0;
  for (; s + SB <= K; s += SB)
    gradientTile<SB>(G + static_cast<size_t>(s) * R, XP, ldp, D + s, K, R, n);
  if (s < K) gradientRest<SB>(K - s, G + static_cast<size_t>(s) * R, XP, ldp, D + s, K, R, n);
}

#if defined(__x86_64__) || defined(__i386__)
#define FK_X86 1
__attribute__((target("avx512f"))) void nodeAvx512(double* NT, int ldn, const double* XT, int ldx,
                                                   const double* W, int R, int K, int tiles) {
  nodeAll<8>(NT, ldn, XT, ldx, W, R, K, tiles);
}
__attribute__((target("avx2"))) void nodeAvx2(double* NT, int ldn, const double* XT, int ldx,
                                              const double* W, int R, int K, int tiles) {
  nodeAll<4>(NT, ldn, XT, ldx, W, R, K, tiles);
}
__attribute__((target("avx512f"))) void gradientAvx512(double* G, const double* XP, int ldp,
                                                       const double* D, int K, int R, int n) {
  gradientAll<8>(G, XP, ldp, D, K, R, n);
}
__attribute__((target("avx2"))) void gradientAvx2(double* G, const double* XP, int ldp,
                                                  const double* D, int K, int R, int n) {
  gradientAll<4>(G, XP, ldp, D, K, R, n);
}
#endif

void nodePlain(double* NT, int ldn, const double* XT, int ldx, const double* W, int R, int K,
               int tiles) {
  nodeAll<2>(NT, ldn, XT, ldx, W, R, K, tiles);
}
void gradientPlain(double* G, const double* XP, int ldp, const double* D, int K, int R, int n) {
  gradientAll<2>(G, XP, ldp, D, K, R, n);
}

#else  // no vector extensions: the same sums, one entry at a time

void nodePlain(double* NT, int ldn, const double* XT, int ldx, const double* W, int R, int K,
               int tiles) {
  for (int s = 0; s < K; ++s)
    for (int f = 0; f < 8 * tiles; ++f) {
      double acc = NT[static_cast<size_t>(s) * ldn + f];
      for (int k = 0; k < R; ++k)
        acc += XT[static_cast<size_t>(k) * ldx + f] * W[static_cast<size_t>(s) * R + k];
      NT[static_cast<size_t>(s) * ldn + f] = acc;
    }
}
void gradientPlain(double* G, const double* XP, int ldp, const double* D, int K, int R, int n) {
  for (int s = 0; s < K; ++s)
    for (int k = 0; k < R; ++k) {
      double acc = G[static_cast<size_t>(s) * R + k];
      for (int i = 0; i < n; ++i)
        acc += XP[static_cast<size_t>(i) * ldp + k] * D[static_cast<size_t>(i) * K + s];
      G[static_cast<size_t>(s) * R + k] = acc;
    }
}

#endif

using NodeFn = void (*)(double*, int, const double*, int, const double*, int, int, int);
using GradientFn = void (*)(double*, const double*, int, const double*, int, int, int);

struct Kernels {
  NodeFn node;
  GradientFn gradient;
  const char* name;
};

// The versions this build has, best first.
const Kernels kVersions[] = {
#ifdef FK_X86
    {nodeAvx512, gradientAvx512, "avx512"},
    {nodeAvx2, gradientAvx2, "avx2"},
#endif
    {nodePlain, gradientPlain, "plain"},
};
constexpr int kNumVersions = sizeof kVersions / sizeof kVersions[0];

bool runs(const Kernels& k) {
#ifdef FK_X86
  __builtin_cpu_init();
  if (std::strcmp(k.name, "avx512") == 0) return __builtin_cpu_supports("avx512f");
  if (std::strcmp(k.name, "avx2") == 0) return __builtin_cpu_supports("avx2");
#endif
  return std::strcmp(k.name, "plain") == 0;
}

int best() {
  for (int i = 0; i < kNumVersions; ++i)
    if (runs(kVersions[i])) return i;
  return kNumVersions - 1;
}

std::atomic<int> current{-1};

const Kernels& kernels() {
  int i = current.load(std::memory_order_relaxed);
  if (i < 0) {
    i = best();
    current.store(i, std::memory_order_relaxed);
  }
  return kVersions[i];
}

}  // namespace

void nodeProducts(double* NT, int ldn, const double* XT, int ldx, const double* W, int R, int K,
                  int tiles) {
  kernels().node(NT, ldn, XT, ldx, W, R, K, tiles);
}

void gradientProducts(double* G, const double* XP, int ldp, const double* D, int K, int R, int n) {
  kernels().gradient(G, XP, ldp, D, K, R, n);
}

const char* kernelTarget() {
  return kernels().name;
}

bool selectKernelTarget(const char* name) {
  if (name == nullptr) {
    current.store(best());
    return true;
  }
  for (int i = 0; i < kNumVersions; ++i)
    if (std::strcmp(kVersions[i].name, name) == 0 && runs(kVersions[i])) {
      current.store(i);
      return true;
    }
  return false;
}

}  // namespace fastkernels
