#include "inference/FastChainKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "inference/KernelVectors.h"

namespace fastkernels {
namespace {

// frameProducts in plain loops, one sum at a time: the versions whose
// narrower vectors make the frames in the lanes the slower form (frameLanes).
void frameLoops(double* N, int ldn, const double* X, int ldx, const double* W, int R, int K, int n,
                int kind, bool from) {
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < K; ++s) {
      double acc = from ? N[static_cast<size_t>(i) * ldn + s] : 0.0;
      for (int k = 0; k < R; ++k) {
        const double x = X[static_cast<size_t>(i) * ldx + k];
        acc += (kind == 1 ? x * x : kind == 2 ? 1.0 : x) * W[static_cast<size_t>(s) * R + k];
      }
      N[static_cast<size_t>(i) * ldn + s] = acc;
    }
}

#if defined(__GNUC__)

// One tile of SB states x 8 frames, held in registers over the R raw features.
template <class V8, int SB>
FK_INLINE void nodeTile(double* NT, int ldn, const double* XT, int ldx, const double* W, int R,
                        int tiles) {
  for (int ft = 0; ft < tiles; ++ft) {
    const int f0 = 8 * ft;
    V8 acc[SB];
    for (int j = 0; j < SB; ++j) acc[j] = load8<V8>(NT + static_cast<size_t>(j) * ldn + f0);
    for (int k = 0; k < R; ++k) {
      const V8 x = load8<V8>(XT + static_cast<size_t>(k) * ldx + f0);
      for (int j = 0; j < SB; ++j) acc[j] += x * W[static_cast<size_t>(j) * R + k];
    }
    for (int j = 0; j < SB; ++j) store8(NT + static_cast<size_t>(j) * ldn + f0, acc[j]);
  }
}

// nodeTile for sb (1..SB) states.
template <class V8, int SB>
FK_INLINE void nodeSome(int sb, double* NT, int ldn, const double* XT, int ldx, const double* W,
                        int R, int tiles) {
  if (sb == SB)
    nodeTile<V8, SB>(NT, ldn, XT, ldx, W, R, tiles);
  else if constexpr (SB > 1)
    nodeSome<V8, SB - 1>(sb, NT, ldn, XT, ldx, W, R, tiles);
}

// Tiles of at most SB states, as even as may be.
template <class V8, int SB>
FK_INLINE void nodeAll(double* NT, int ldn, const double* XT, int ldx, const double* W, int R,
                       int K, int tiles) {
  const int n = (K + SB - 1) / SB;
  for (int t = 0, s = 0; t < n; ++t) {
    const int sb = (K - s) / (n - t) + ((K - s) % (n - t) != 0);
    nodeSome<V8, SB>(sb, NT + static_cast<size_t>(s) * ldn, ldn, XT, ldx,
                     W + static_cast<size_t>(s) * R, R, tiles);
    s += sb;
  }
}

// Value a raw value x gives a node record: x, x * x or 1 (Kind 0, 1, 2).
template <int Kind>
FK_INLINE double recordValue(double x) {
  return Kind == 1 ? x * x : Kind == 2 ? 1.0 : x;
}

// FB frames x NV vectors of 8 states, held in registers over the R raw
// features: N[f * ldn + s] += value(X[f * ldx + k]) * Wt[k * ldw + s].
template <class V8, int FB, int NV, int Kind>
FK_INLINE void stateTile(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw,
                         int R) {
  V8 acc[FB][NV];
  for (int f = 0; f < FB; ++f)
    for (int j = 0; j < NV; ++j) acc[f][j] = load8<V8>(N + static_cast<size_t>(f) * ldn + 8 * j);
  for (int k = 0; k < R; ++k) {
    V8 w[NV];
    for (int j = 0; j < NV; ++j) w[j] = load8<V8>(Wt + static_cast<size_t>(k) * ldw + 8 * j);
    for (int f = 0; f < FB; ++f) {
      const double x = recordValue<Kind>(X[static_cast<size_t>(f) * ldx + k]);
      for (int j = 0; j < NV; ++j) acc[f][j] += x * w[j];
    }
  }
  for (int f = 0; f < FB; ++f)
    for (int j = 0; j < NV; ++j) store8(N + static_cast<size_t>(f) * ldn + 8 * j, acc[f][j]);
}

// Asks for the rows of frames i0 .. i1 - 1 (ldx apart) in the cache.
FK_INLINE void prefetchRows(const double* X, int ldx, int i0, int i1) {
  if (i0 >= i1) return;
  const char* p = reinterpret_cast<const char*>(X + static_cast<size_t>(i0) * ldx);
  const size_t bytes = static_cast<size_t>(i1 - i0) * ldx * sizeof(double);
  for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
}

// All n frames for the NV vectors of states from N and Wt on: FB at a time,
// then one at a time. Each tile's rows and the next tile's are asked for
// ahead (a tile reads a few entries of each row at a time: too little of
// one stream for the processor's own prefetching to follow).
template <class V8, int FB, int NV, int Kind>
FK_INLINE void stateFrames(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw,
                           int R, int n) {
  prefetchRows(X, ldx, 0, std::min(n, FB));
  int i = 0;
  for (; i + FB <= n; i += FB) {
    prefetchRows(X, ldx, i + FB, std::min(n, i + 2 * FB));
    stateTile<V8, FB, NV, Kind>(N + static_cast<size_t>(i) * ldn, ldn,
                                X + static_cast<size_t>(i) * ldx, ldx, Wt, ldw, R);
  }
  for (; i < n; ++i)
    stateTile<V8, 1, NV, Kind>(N + static_cast<size_t>(i) * ldn, ldn,
                               X + static_cast<size_t>(i) * ldx, ldx, Wt, ldw, R);
}

// The states in groups of two vectors (FB2 frames at a time), the last odd
// vector alone (FB1 frames at a time).
template <class V8, int FB1, int FB2, int Kind>
FK_INLINE void stateAllKind(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw,
                            int R, int n) {
  int j = 0;
  for (; j + 16 <= ldw; j += 16)
    stateFrames<V8, FB2, 2, Kind>(N + j, ldn, X, ldx, Wt + j, ldw, R, n);
  if (j < ldw) stateFrames<V8, FB1, 1, Kind>(N + j, ldn, X, ldx, Wt + j, ldw, R, n);
}

template <class V8, int FB1, int FB2>
FK_INLINE void stateAll(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw,
                        int R, int n, int kind) {
  if (kind == 1)
    stateAllKind<V8, FB1, FB2, 1>(N, ldn, X, ldx, Wt, ldw, R, n);
  else if (kind == 2)
    stateAllKind<V8, FB1, FB2, 2>(N, ldn, X, ldx, Wt, ldw, R, n);
  else
    stateAllKind<V8, FB1, FB2, 0>(N, ldn, X, ldx, Wt, ldw, R, n);
}

// The first `lanes` (1..8) entries at p into a vector, the other lanes 0,
// with nothing past them read. Made from the values in registers: a vector
// loaded from scalar stores just made would wait for them to reach the cache.
template <class V8>
FK_INLINE V8 loadPart(const double* p, int lanes) {
  double e[8];
  for (int i = 0; i < 8; ++i) e[i] = i < lanes ? p[i] : 0.0;
  V8 v;
  constexpr int L = V8::kLanes;
  for (int h = 0; h < V8::kParts; ++h) {
    const double* f = e + h * L;
    if constexpr (L == 8)
      v.p[h] = decltype(v.p[h] + 0){f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    else if constexpr (L == 4)
      v.p[h] = decltype(v.p[h] + 0){f[0], f[1], f[2], f[3]};
    else
      v.p[h] = decltype(v.p[h] + 0){f[0], f[1]};
  }
  return v;
}

// SB states x KB vectors of 8 raw features of G (from raw feature kb on,
// lanes of them in the last vector), held in registers over the n frames;
// D's rows are ldd apart.
template <class V8, int SB, int KB>
FK_INLINE void gradientTile(double* G, const double* XP, int ldp, const double* D, int ldd, int R,
                            int kb, int lanes, int n) {
  V8 acc[SB][KB];
  for (int j = 0; j < SB; ++j)
    for (int v = 0; v < KB; ++v) {
      const double* g = G + static_cast<size_t>(j) * R + kb + 8 * v;
      if (v < KB - 1 || lanes == 8) {
        acc[j][v] = load8<V8>(g);
      } else {
        acc[j][v] = loadPart<V8>(g, lanes);
      }
    }
  for (int i = 0; i < n; ++i) {
    V8 x[KB];
    for (int v = 0; v < KB; ++v) x[v] = load8<V8>(XP + static_cast<size_t>(i) * ldp + kb + 8 * v);
    const double* d = D + static_cast<size_t>(i) * ldd;
    for (int j = 0; j < SB; ++j) {
      const double dj = d[j];
      for (int v = 0; v < KB; ++v) acc[j][v] += x[v] * dj;
    }
  }
  for (int j = 0; j < SB; ++j)
    for (int v = 0; v < KB; ++v) {
      double* g = G + static_cast<size_t>(j) * R + kb + 8 * v;
      if (v < KB - 1 || lanes == 8) {
        store8(g, acc[j][v]);
      } else {
        double part[8];
        store8(part, acc[j][v]);
        std::copy(part, part + lanes, g);
      }
    }
}

// The last raw features kb .. k1 - 1 (at most 8 KB of them) in one tile of
// as many vectors as they fill: every sum over the frames in one pass (a
// pass per vector would wait on one addition per frame).
template <class V8, int SB, int KB>
FK_INLINE void gradientRest(double* G, const double* XP, int ldp, const double* D, int ldd, int R,
                            int kb, int k1, int n) {
  if (k1 - kb > 8 * (KB - 1))
    gradientTile<V8, SB, KB>(G, XP, ldp, D, ldd, R, kb, k1 - kb - 8 * (KB - 1), n);
  else if constexpr (KB > 1)
    gradientRest<V8, SB, KB - 1>(G, XP, ldp, D, ldd, R, kb, k1, n);
}

// Raw features k0 .. k1 - 1 for SB states: KB vectors at a time, then the
// rest in one tile.
template <class V8, int SB, int KB>
FK_INLINE void gradientStates(double* G, const double* XP, int ldp, const double* D, int ldd, int R,
                              int k0, int k1, int n) {
  int kb = k0;
  for (; kb + 8 * KB <= k1; kb += 8 * KB) gradientTile<V8, SB, KB>(G, XP, ldp, D, ldd, R, kb, 8, n);
  if (kb < k1) gradientRest<V8, SB, KB>(G, XP, ldp, D, ldd, R, kb, k1, n);
}

// gradientStates for sb (1..SB) states, with as many vectors of raw
// features at once (up to 4) as keep sb x KB within Budget registers' worth.
template <class V8, int SB, int Budget>
FK_INLINE void gradientSome(int sb, double* G, const double* XP, int ldp, const double* D, int ldd,
                            int R, int k0, int k1, int n) {
  constexpr int KB = Budget / SB < 1 ? 1 : Budget / SB > 4 ? 4 : Budget / SB;
  if (sb == SB)
    gradientStates<V8, SB, KB>(G, XP, ldp, D, ldd, R, k0, k1, n);
  else if constexpr (SB > 1)
    gradientSome<V8, SB - 1, Budget>(sb, G, XP, ldp, D, ldd, R, k0, k1, n);
}

// Tiles of at most SB states, as even as may be (10 states: 5 + 5, not
// 8 + 2: each tile keeps enough independent sums going).
template <class V8, int SB, int Budget>
FK_INLINE void gradientAll(double* G, const double* XP, int ldp, const double* D, int ldd, int S,
                           int R, int k0, int k1, int n) {
  const int tiles = (S + SB - 1) / SB;
  for (int t = 0, s = 0; t < tiles; ++t) {
    const int sb = (S - s) / (tiles - t) + ((S - s) % (tiles - t) != 0);
    gradientSome<V8, SB, Budget>(sb, G + static_cast<size_t>(s) * R, XP, ldp, D + s, ldd, R, k0, k1,
                                 n);
    s += sb;
  }
}

// Forward step: acc[b] = sum over a (ascending, zero prev[a] skipped) of
// prev[a] * Et[a * ld + b]; the states of a tile (NV vectors) in registers.
template <class V8, int NV>
FK_INLINE void forwardTile(const double* prev, const double* Et, int K, int ld, int b0,
                           double* acc) {
  V8 sum[NV];
  for (int j = 0; j < NV; ++j) sum[j] = V8{};
  for (int a = 0; a < K; ++a) {
    const double p = prev[a];
    if (p == 0.0) continue;
    const double* row = Et + static_cast<size_t>(a) * ld + b0;
    for (int j = 0; j < NV; ++j) sum[j] += load8<V8>(row + 8 * j) * p;
  }
  for (int j = 0; j < NV; ++j) store8(acc + b0 + 8 * j, sum[j]);
}

template <class V8>
FK_INLINE void forwardAll(const double* prev, const double* Et, int K, int ld, double* acc) {
  int b0 = 0;
  for (; b0 + 32 <= ld; b0 += 32) forwardTile<V8, 4>(prev, Et, K, ld, b0, acc);
  switch ((ld - b0) / 8) {
    case 3:
      forwardTile<V8, 3>(prev, Et, K, ld, b0, acc);
      break;
    case 2:
      forwardTile<V8, 2>(prev, Et, K, ld, b0, acc);
      break;
    case 1:
      forwardTile<V8, 1>(prev, Et, K, ld, b0, acc);
      break;
    default:
      break;
  }
}

// Backward step: for b ascending (zero wv[b] skipped), betaPrev[a] +=
// E[b * ld + a] * wv[b] and C[b * ld + a] += prev[a] * wv[b]; the states of
// a tile (NV vectors) of betaPrev in registers.
template <class V8, int NV>
FK_INLINE void backwardTile(const double* wv, const double* E, int ld, const double* prev, int K,
                            int a0, double* betaPrev, double* C) {
  V8 sum[NV], pv[NV];
  for (int j = 0; j < NV; ++j) {
    sum[j] = V8{};
    pv[j] = load8<V8>(prev + a0 + 8 * j);
  }
  for (int b = 0; b < K; ++b) {
    const double w = wv[b];
    if (w == 0.0) continue;
    const double* col = E + static_cast<size_t>(b) * ld + a0;
    double* cb = C + static_cast<size_t>(b) * ld + a0;
    for (int j = 0; j < NV; ++j) {
      sum[j] += load8<V8>(col + 8 * j) * w;
      store8(cb + 8 * j, load8<V8>(cb + 8 * j) + pv[j] * w);
    }
  }
  for (int j = 0; j < NV; ++j) store8(betaPrev + a0 + 8 * j, sum[j]);
}

template <class V8>
FK_INLINE void backwardAll(const double* wv, const double* E, int ld, const double* prev, int K,
                           double* betaPrev, double* C) {
  int a0 = 0;
  for (; a0 + 32 <= ld; a0 += 32) backwardTile<V8, 4>(wv, E, ld, prev, K, a0, betaPrev, C);
  switch ((ld - a0) / 8) {
    case 3:
      backwardTile<V8, 3>(wv, E, ld, prev, K, a0, betaPrev, C);
      break;
    case 2:
      backwardTile<V8, 2>(wv, E, ld, prev, K, a0, betaPrev, C);
      break;
    case 1:
      backwardTile<V8, 1>(wv, E, ld, prev, K, a0, betaPrev, C);
      break;
    default:
      break;
  }
}

// 8 results of e^d into y; below -708 (subnormal or 0) the library's exp.
// Checked: some lane may be below -708.
template <class V8, bool Checked>
FK_INLINE void exp8Into(const V8& d, double* y) {
  if (!Checked) {
    store8(y, exp8(d));
    return;
  }
  // The polynomial on lanes clamped to -708 (its integer steps would
  // overflow far below), those lanes then taken from the library.
  const V8 limit = V8{} - 708.0;
  double dd[8], out[8];
  store8(dd, d);
  store8(out, exp8(atLeast(d, limit)));
  for (int j = 0; j < 8; ++j)
    if (!(dd[j] >= -708.0)) out[j] = std::exp(dd[j]);
  std::memcpy(y, out, sizeof out);
}

template <class V8, bool Checked>
FK_INLINE void expVectors(const double* x, double m, int n, double* y) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const V8 a = load8<V8>(x + i) - m, b = load8<V8>(x + i + 8) - m;
    exp8Into<V8, Checked>(a, y + i);
    exp8Into<V8, Checked>(b, y + i + 8);
  }
  if (i < n) {
    // The last 1..15 values, padded with zeros to two vectors.
    double in[16], out[16];
    const int rest = n - i;
    for (int j = 0; j < 16; ++j) in[j] = j < rest ? x[i + j] - m : 0.0;
    exp8Into<V8, Checked>(load8<V8>(in), out);
    exp8Into<V8, Checked>(load8<V8>(in + 8), out + 8);
    std::copy(out, out + rest, y + i);
  }
}

// y[i] = e^(x[i] - m) for i = 0..n-1, every x[i] - m <= 0 (not checked);
// two vectors per step (their steps interleave). y may be x. The smallest
// x[i] - m is found first: only when it is below -708 are the lanes checked
// one by one for the library's exp (the same choice for every value).
template <class V8>
FK_INLINE void expAll(const double* x, double m, int n, double* y) {
  V8 low = V8{};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const V8 d = load8<V8>(x + i) - m;
    low = lower(d, low);
  }
  double lanes[8];
  store8(lanes, low);
  bool below = false;
  for (int j = 0; j < 8; ++j) below |= lanes[j] < -708.0;
  for (; i < n; ++i) below |= x[i] - m < -708.0;
  if (below)
    expVectors<V8, true>(x, m, n, y);
  else
    expVectors<V8, false>(x, m, n, y);
}

#if defined(__x86_64__) || defined(__i386__)
#define FK_X86 1
__attribute__((target("avx512f"))) void nodeAvx512(double* NT, int ldn, const double* XT, int ldx,
                                                   const double* W, int R, int K, int tiles) {
  nodeAll<V512, 8>(NT, ldn, XT, ldx, W, R, K, tiles);
}
__attribute__((target("avx2"))) void nodeAvx2(double* NT, int ldn, const double* XT, int ldx,
                                              const double* W, int R, int K, int tiles) {
  nodeAll<V256, 4>(NT, ldn, XT, ldx, W, R, K, tiles);
}
#define FK_AVX512 __attribute__((target("avx512f"), always_inline)) inline
#define FK_AVX512_LAMBDA __attribute__((target("avx512f"), always_inline))
// GCC 12 takes the unset vector its unpack and shuffle intrinsics start from
// (_mm512_undefined_pd) for a use of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The sums of one tile of n <= 8 frames x SB states (lanes: frames) from N
// (from) or +0.
template <int SB>
FK_AVX512 void loadSums512(const double* N, int ldn, int n, bool from, __m512d* acc) {
  if (!from) {
    for (int j = 0; j < SB; ++j) acc[j] = _mm512_setzero_pd();
  } else if (SB == 1 && ldn == 1) {
    acc[0] = _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1), N);
  } else if (SB == 2 && ldn == 2) {
    // Two states: the rows of 8 frames are 16 doubles, split into even and odd.
    const int m = 2 * n;
    const __m512d a =
        _mm512_maskz_loadu_pd(static_cast<__mmask8>(m >= 8 ? 0xFF : (1u << m) - 1), N);
    const __m512d b =
        _mm512_maskz_loadu_pd(static_cast<__mmask8>(m <= 8 ? 0 : (1u << (m - 8)) - 1), N + 8);
    acc[0] = _mm512_permutex2var_pd(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    acc[SB - 1] = _mm512_permutex2var_pd(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
  } else {
    alignas(64) double t[SB][8];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < SB; ++j) t[j][i] = i < n ? N[static_cast<size_t>(i) * ldn + j] : 0.0;
    for (int j = 0; j < SB; ++j) acc[j] = _mm512_load_pd(t[j]);
  }
}

// The sums of one tile back into N's rows (n <= 8 frames).
template <int SB>
FK_AVX512 void storeSums512(double* N, int ldn, int n, const __m512d* acc) {
  if (SB == 1 && ldn == 1) {
    _mm512_mask_storeu_pd(N, static_cast<__mmask8>((1u << n) - 1), acc[0]);
  } else if (SB == 2 && ldn == 2) {
    const int m = 2 * n;
    _mm512_mask_storeu_pd(
        N, static_cast<__mmask8>(m >= 8 ? 0xFF : (1u << m) - 1),
        _mm512_permutex2var_pd(acc[0], _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), acc[SB - 1]));
    _mm512_mask_storeu_pd(
        N + 8, static_cast<__mmask8>(m <= 8 ? 0 : (1u << (m - 8)) - 1),
        _mm512_permutex2var_pd(acc[0], _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), acc[SB - 1]));
  } else {
    alignas(64) double t[SB][8];
    for (int j = 0; j < SB; ++j) _mm512_store_pd(t[j], acc[j]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < SB; ++j) N[static_cast<size_t>(i) * ldn + j] = t[j][i];
  }
}

// Raw features k0 .. k0 + kn - 1 (kn <= 8) of n <= 8 rows as columns: c[k]
// lane i = X[i * ldx + k0 + k]. The rows are read by masked loads (no entry
// past kn, no row from n on is touched) and the 8 x 8 block transposed by
// unpacks and two-source permutes.
FK_AVX512 void columns512(const double* X, int ldx, int k0, int kn, int n, __m512d* c) {
  const __mmask8 mk = static_cast<__mmask8>(kn == 8 ? 0xFF : (1u << kn) - 1);
  __m512d r[8], t[8], u[8];
  for (int i = 0; i < 8; ++i)
    r[i] = i < n ? _mm512_maskz_loadu_pd(mk, X + static_cast<size_t>(i) * ldx + k0)
                 : _mm512_setzero_pd();
  // Rows zipped in pairs (entries 2m, 2m + 1 of two rows per 128-bit lane),
  // then the lanes gathered by 128-bit shuffles (0x88: lanes 0 and 2 of
  // each source, 0xDD: lanes 1 and 3), twice.
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4)
    for (int h = 0; h < 2; ++h) {
      u[i + h] = _mm512_shuffle_f64x2(t[i + h], t[i + 2 + h], 0x88);
      u[i + 2 + h] = _mm512_shuffle_f64x2(t[i + h], t[i + 2 + h], 0xDD);
    }
  for (int k = 0; k < 4; ++k) {
    c[k] = _mm512_shuffle_f64x2(u[k], u[k + 4], 0x88);
    c[k + 4] = _mm512_shuffle_f64x2(u[k], u[k + 4], 0xDD);
  }
}

// One tile of n <= 8 frames x SB states with the frames in the lanes, in
// AVX-512 registers over the R raw features: N[i * ldn + s] = (from ? N[i *
// ldn + s] : +0) + the sum over k in order of value(X[i * ldx + k]) * W[s *
// R + k]. The raw rows are turned into columns eight raw features at a time
// and used at once. (Two tiles at once, each weight read once for both,
// measured slower: the columns of both no longer stay in registers.)
template <int SB, int Kind>
FK_AVX512 void frameTile512(double* N, int ldn, const double* X, int ldx, const double* W, int R,
                            int n, bool from) {
  __m512d acc[SB];
  loadSums512<SB>(N, ldn, n, from, acc);
  // Raw features k0 .. k0 + kn - 1 (in order) from their columns c.
  auto add = [&](const __m512d* c, int k0, int kn) FK_AVX512_LAMBDA {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k < kn) {
        const __m512d x = Kind == 1 ? _mm512_mul_pd(c[k], c[k]) : c[k];
        for (int j = 0; j < SB; ++j)
          acc[j] = _mm512_add_pd(
              acc[j], _mm512_mul_pd(x, _mm512_set1_pd(W[static_cast<size_t>(j) * R + k0 + k])));
      }
    }
  };
  __m512d c[8];
  if (Kind == 2)
    for (int k = 0; k < 8; ++k) c[k] = _mm512_set1_pd(1.0);
  int k0 = 0;
  for (; k0 + 8 <= R; k0 += 8) {  // whole vectors: no test per raw feature
    if (Kind != 2) columns512(X, ldx, k0, 8, n, c);
    add(c, k0, 8);
  }
  if (k0 < R) {
    if (Kind != 2) columns512(X, ldx, k0, R - k0, n, c);
    add(c, k0, R - k0);
  }
  storeSums512<SB>(N, ldn, n, acc);
}

template <int SB, int Kind>
FK_AVX512 void frameTiles512(double* N, int ldn, const double* X, int ldx, const double* W, int R,
                             int n, bool from) {
  for (int i0 = 0; i0 < n; i0 += 8)
    frameTile512<SB, Kind>(N + static_cast<size_t>(i0) * ldn, ldn,
                           X + static_cast<size_t>(i0) * ldx, ldx, W, R, std::min(8, n - i0), from);
}

template <int SB, int Kind>
FK_AVX512 void frameSome512(int sb, double* N, int ldn, const double* X, int ldx, const double* W,
                            int R, int n, bool from) {
  if (sb == SB)
    frameTiles512<SB, Kind>(N, ldn, X, ldx, W, R, n, from);
  else if constexpr (SB > 1)
    frameSome512<SB - 1, Kind>(sb, N, ldn, X, ldx, W, R, n, from);
}

__attribute__((target("avx512f"))) void frameAvx512(double* N, int ldn, const double* X, int ldx,
                                                    const double* W, int R, int K, int n, int kind,
                                                    bool from) {
  if (kind == 1)
    frameSome512<8, 1>(K, N, ldn, X, ldx, W, R, n, from);
  else if (kind == 2)
    frameSome512<8, 2>(K, N, ldn, X, ldx, W, R, n, from);
  else
    frameSome512<8, 0>(K, N, ldn, X, ldx, W, R, n, from);
}
#pragma GCC diagnostic pop
__attribute__((target("avx512f"))) void stateAvx512(double* N, int ldn, const double* X, int ldx,
                                                    const double* Wt, int ldw, int R, int n,
                                                    int kind) {
  stateAll<V512, 8, 6>(N, ldn, X, ldx, Wt, ldw, R, n, kind);
}
__attribute__((target("avx2"))) void stateAvx2(double* N, int ldn, const double* X, int ldx,
                                               const double* Wt, int ldw, int R, int n, int kind) {
  stateAll<V256, 4, 3>(N, ldn, X, ldx, Wt, ldw, R, n, kind);
}
__attribute__((target("avx512f"))) void gradientAvx512(double* G, const double* XP, int ldp,
                                                       const double* D, int ldd, int S, int R,
                                                       int k0, int k1, int n) {
  gradientAll<V512, 8, 16>(G, XP, ldp, D, ldd, S, R, k0, k1, n);
}
__attribute__((target("avx2"))) void gradientAvx2(double* G, const double* XP, int ldp,
                                                  const double* D, int ldd, int S, int R, int k0,
                                                  int k1, int n) {
  gradientAll<V256, 6, 6>(G, XP, ldp, D, ldd, S, R, k0, k1, n);
}
__attribute__((target("avx512f"))) void forwardAvx512(const double* prev, const double* Et, int K,
                                                      int ld, double* acc) {
  forwardAll<V512>(prev, Et, K, ld, acc);
}
__attribute__((target("avx2"))) void forwardAvx2(const double* prev, const double* Et, int K,
                                                 int ld, double* acc) {
  forwardAll<V256>(prev, Et, K, ld, acc);
}
__attribute__((target("avx512f"))) void backwardAvx512(const double* wv, const double* E, int ld,
                                                       const double* prev, int K, double* betaPrev,
                                                       double* C) {
  backwardAll<V512>(wv, E, ld, prev, K, betaPrev, C);
}
__attribute__((target("avx2"))) void backwardAvx2(const double* wv, const double* E, int ld,
                                                  const double* prev, int K, double* betaPrev,
                                                  double* C) {
  backwardAll<V256>(wv, E, ld, prev, K, betaPrev, C);
}
__attribute__((target("avx512f"))) void expAvx512(const double* x, double m, int n, double* y) {
  expAll<V512>(x, m, n, y);
}
__attribute__((target("avx2"))) void expAvx2(const double* x, double m, int n, double* y) {
  expAll<V256>(x, m, n, y);
}
#endif

void nodePlain(double* NT, int ldn, const double* XT, int ldx, const double* W, int R, int K,
               int tiles) {
  nodeAll<V128, 2>(NT, ldn, XT, ldx, W, R, K, tiles);
}
void statePlain(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw, int R,
                int n, int kind) {
  stateAll<V128, 2, 1>(N, ldn, X, ldx, Wt, ldw, R, n, kind);
}
void gradientPlain(double* G, const double* XP, int ldp, const double* D, int ldd, int S, int R,
                   int k0, int k1, int n) {
  gradientAll<V128, 2, 2>(G, XP, ldp, D, ldd, S, R, k0, k1, n);
}
void forwardPlain(const double* prev, const double* Et, int K, int ld, double* acc) {
  forwardAll<V128>(prev, Et, K, ld, acc);
}
void expPlain(const double* x, double m, int n, double* y) {
  expAll<V128>(x, m, n, y);
}
void backwardPlain(const double* wv, const double* E, int ld, const double* prev, int K,
                   double* betaPrev, double* C) {
  backwardAll<V128>(wv, E, ld, prev, K, betaPrev, C);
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
void statePlain(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw, int R,
                int n, int kind) {
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < ldw; ++s) {
      double acc = N[static_cast<size_t>(i) * ldn + s];
      for (int k = 0; k < R; ++k) {
        const double x = X[static_cast<size_t>(i) * ldx + k];
        const double v = kind == 1 ? x * x : kind == 2 ? 1.0 : x;
        acc += v * Wt[static_cast<size_t>(k) * ldw + s];
      }
      N[static_cast<size_t>(i) * ldn + s] = acc;
    }
}
void gradientPlain(double* G, const double* XP, int ldp, const double* D, int ldd, int S, int R,
                   int k0, int k1, int n) {
  for (int s = 0; s < S; ++s)
    for (int k = k0; k < k1; ++k) {
      double acc = G[static_cast<size_t>(s) * R + k];
      for (int i = 0; i < n; ++i)
        acc += XP[static_cast<size_t>(i) * ldp + k] * D[static_cast<size_t>(i) * ldd + s];
      G[static_cast<size_t>(s) * R + k] = acc;
    }
}

void forwardPlain(const double* prev, const double* Et, int K, int ld, double* acc) {
  for (int b = 0; b < ld; ++b) acc[b] = 0.0;
  for (int a = 0; a < K; ++a) {
    const double p = prev[a];
    if (p == 0.0) continue;
    for (int b = 0; b < ld; ++b) acc[b] += p * Et[static_cast<size_t>(a) * ld + b];
  }
}
void backwardPlain(const double* wv, const double* E, int ld, const double* prev, int K,
                   double* betaPrev, double* C) {
  for (int a = 0; a < ld; ++a) betaPrev[a] = 0.0;
  for (int b = 0; b < K; ++b) {
    const double w = wv[b];
    if (w == 0.0) continue;
    for (int a = 0; a < ld; ++a) {
      betaPrev[a] += E[static_cast<size_t>(b) * ld + a] * w;
      C[static_cast<size_t>(b) * ld + a] += prev[a] * w;
    }
  }
}

void expPlain(const double* x, double m, int n, double* y) {
  for (int i = 0; i < n; ++i) {
    const double d = x[i] - m;
    y[i] = d >= -708.0 ? expCore<double, long long>(d) : std::exp(d);
  }
}

#endif

using NodeFn = void (*)(double*, int, const double*, int, const double*, int, int, int);
using FrameFn = void (*)(double*, int, const double*, int, const double*, int, int, int, int, bool);
using StateFn = void (*)(double*, int, const double*, int, const double*, int, int, int, int);
using GradientFn = void (*)(double*, const double*, int, const double*, int, int, int, int, int,
                            int);
using ForwardFn = void (*)(const double*, const double*, int, int, double*);
using BackwardFn = void (*)(const double*, const double*, int, const double*, int, double*,
                            double*);
using ExpFn = void (*)(const double*, double, int, double*);

struct Kernels {
  NodeFn node;
  FrameFn frame;
  StateFn state;
  GradientFn gradient;
  ForwardFn forward;
  BackwardFn backward;
  ExpFn exp;
  const char* name;
  // Up to this many states the node sums are faster with the frames in the
  // lanes (frameLanes).
  int frameStates;
};

// The versions this build has, best first. Frames in the lanes measured
// with AVX-512 (bench_kernels, and bench_frames per frame of one
// value+gradient at R 10 and 40): faster up to 4 states (the evaluation
// 7-17 % at 1 to 3 states, 0-2 % at 4), even at 5 and slower from 8 on; the
// narrower versions would turn rows into columns at a cost the states in
// the lanes do not pay.
const Kernels kVersions[] = {
#ifdef FK_X86
    {nodeAvx512, frameAvx512, stateAvx512, gradientAvx512, forwardAvx512, backwardAvx512, expAvx512,
     "avx512", 4},
    {nodeAvx2, frameLoops, stateAvx2, gradientAvx2, forwardAvx2, backwardAvx2, expAvx2, "avx2", 0},
#endif
    {nodePlain, frameLoops, statePlain, gradientPlain, forwardPlain, backwardPlain, expPlain,
     "plain", 0},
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
std::atomic<bool> vectorNumerics{true};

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

void frameProducts(double* N, int ldn, const double* X, int ldx, const double* W, int R, int K,
                   int n, int kind, bool from) {
  kernels().frame(N, ldn, X, ldx, W, R, K, n, kind, from);
}

void stateProducts(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw, int R,
                   int n, int kind) {
  kernels().state(N, ldn, X, ldx, Wt, ldw, R, n, kind);
}

void gradientProducts(double* G, const double* XP, int ldp, const double* D, int K, int R, int n) {
  kernels().gradient(G, XP, ldp, D, K, K, R, 0, R, n);
}

void gradientProductsPart(double* G, const double* XP, int ldp, const double* D, int ldd, int S,
                          int R, int k0, int k1, int n) {
  kernels().gradient(G, XP, ldp, D, ldd, S, R, k0, k1, n);
}

void forwardProducts(const double* prev, const double* Et, int K, int ld, double* acc) {
  kernels().forward(prev, Et, K, ld, acc);
}

void backwardProducts(const double* wv, const double* E, int ld, const double* prev, int K,
                      double* betaPrev, double* C) {
  kernels().backward(wv, E, ld, prev, K, betaPrev, C);
}

void backwardProductsPlain(const double* wv, const double* E, int ld, const double* prev, int K,
                           double* betaPrev, double* C) {
  std::fill(betaPrev, betaPrev + K, 0.0);
  for (int b = 0; b < K; ++b) {
    const double wb = wv[b];
    if (wb == 0.0) continue;
    const double* col = E + static_cast<size_t>(b) * ld;
    double* cb = C + static_cast<size_t>(b) * ld;
    for (int a = 0; a < K; ++a) {
      betaPrev[a] += col[a] * wb;
      cb[a] += prev[a] * wb;
    }
  }
}

void expBelow(const double* x, double m, int n, double* y) {
  kernels().exp(x, m, n, y);
}

bool finiteRange(const double* x, size_t n, double& high, double& low) {
  double hi[4] = {x[0], x[0], x[0], x[0]}, lo[4] = {x[0], x[0], x[0], x[0]};
  double z[4] = {0.0, 0.0, 0.0, 0.0};  // x - x: 0, or NaN for a value not finite
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int j = 0; j < 4; ++j) {
      const double v = x[i + j];
      z[j] += v - v;
      hi[j] = hi[j] < v ? v : hi[j];
      lo[j] = v < lo[j] ? v : lo[j];
    }
  for (; i < n; ++i) {
    const double v = x[i];
    z[0] += v - v;
    hi[0] = hi[0] < v ? v : hi[0];
    lo[0] = v < lo[0] ? v : lo[0];
  }
  if ((z[0] + z[1]) + (z[2] + z[3]) != 0.0) return false;
  high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
  return true;
}

void setVectorMath(bool on) {
  vectorNumerics.store(on, std::memory_order_relaxed);
}

bool vectorMath() {
  return vectorNumerics.load(std::memory_order_relaxed);
}

bool frameLanes(int K) {
  return K <= kernels().frameStates;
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
