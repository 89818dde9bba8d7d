#include "inference/MultiChain.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "inference/FastChainKernels.h"
#include "inference/KernelVectors.h"
#include "inference/ScaledChainLimits.h"

// Products and sums stay separate instructions in every version (no fused
// multiply-add), so the versions agree bit for bit.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using Pass = MultiChain::Pass;

// From this many states on, vector numerics take the exponentials in one
// vector call (as FastChain does).
constexpr int kVectorExp = 4;

using scaledchain::kLargestTransitionRange;
using scaledchain::kLn2;
using scaledchain::kNegligibleGap;
using scaledchain::kSmallestNormalLog;
using scaledchain::takeExponent;

#if defined(__GNUC__)

using fastkernels::load8;
using fastkernels::Oct;
using fastkernels::store8;
using fastkernels::V128;
using fastkernels::V256;
using fastkernels::V512;

// v with the lanes whose entry of allowed (8 ints) is 0 set to +0.
template <class N, class NI>
FK_INLINE Oct<N, NI> keepAllowed(const Oct<N, NI>& v, const int* allowed) {
  using V8 = Oct<N, NI>;
  typedef int Ints __attribute__((vector_size(sizeof(N) / 2)));
  V8 r;
  for (int i = 0; i < V8::kParts; ++i) {
    Ints a;
    std::memcpy(&a, allowed + i * V8::kLanes, sizeof a);
    const NI wide = __builtin_convertvector(a, NI);
    r.p[i] = wide != 0 ? v.p[i] : N{};
  }
  return r;
}

// Chain y's node factors at frame t into v (NV vectors; padding 0): the
// forbidden states' factors +0.
template <class V8, int NV>
FK_INLINE void chainFactors(const Pass& p, int t, int y, V8* v) {
  const double* e = p.e + static_cast<size_t>(t) * p.K;
  const double* f = p.f + static_cast<size_t>(y) * p.ld;
  const MultiChain::MaskView& mv = p.masks[y];
  for (int j = 0; j < NV; ++j) v[j] = load8<V8>(e + 8 * j) * load8<V8>(f + 8 * j);
  if (mv.data == nullptr) return;
  const int* column = t < mv.safe ? mv.data + static_cast<size_t>(t) * mv.stride
                                  : mv.tail + static_cast<size_t>(t - mv.safe) * mv.stride;
  for (int j = 0; j < NV; ++j) v[j] = keepAllowed(v[j], column + 8 * j);
}

// The larger of a and b in each lane (b where a > b fails).
template <class N, class NI>
FK_INLINE Oct<N, NI> larger(const Oct<N, NI>& a, const Oct<N, NI>& b) {
  Oct<N, NI> r;
  for (int i = 0; i < Oct<N, NI>::kParts; ++i) r.p[i] = a.p[i] > b.p[i] ? a.p[i] : b.p[i];
  return r;
}

// x with lanes i and i ^ D swapped.
template <size_t D, class N, class NI, size_t... I>
FK_INLINE N swapLanes(const N& x, std::index_sequence<I...>) {
#if defined(__clang__)
  return __builtin_shufflevector(x, x, static_cast<int>(I ^ D)...);
#else
  return __builtin_shuffle(x, NI{static_cast<long long>(I ^ D)...});
#endif
}

// The largest lane of x by halving: lane i against lane i + D, D = D0, D0 /
// 2, ..., 1, within the register.
template <size_t D, class N, class NI>
FK_INLINE double largestWithin(const N& x) {
  if constexpr (D == 0) {
    return x[0];
  } else {
    constexpr size_t n = sizeof(N) / sizeof(double);
    const N s = swapLanes<D, N, NI>(x, std::make_index_sequence<n>{});
    return largestWithin<D / 2, N, NI>(x > s ? x : s);
  }
}

// The largest of v's lanes, by halving in the registers (not through
// memory: a scalar load of a vector just stored waits for the store):
// lanes 4 apart, then 2, then 1, the same pairs in every version.
template <class N, class NI>
FK_INLINE double largestLane(const Oct<N, NI>& v) {
  using V8 = Oct<N, NI>;
  N m[V8::kParts];
  for (int i = 0; i < V8::kParts; ++i) m[i] = v.p[i];
  for (int n = V8::kParts / 2; n >= 1; n /= 2)
    for (int i = 0; i < n; ++i) m[i] = m[i] > m[i + n] ? m[i] : m[i + n];
  return largestWithin<V8::kLanes / 2, N, NI>(m[0]);
}

// The first n lanes of v (NV vectors) into p, one by one: rows of alpha are
// K entries apart, so whole vectors would overwrite the next row.
template <class V8, int NV>
FK_INLINE void storeLanes(double* p, const V8* v, int n) {
  for (int b = 0; b < n; ++b) p[b] = v[b / 8][b % 8];
}

// c_t of chain y into its sum of logarithms: one log per frame, or with
// vector numerics into one of four products (frames t mod 4) kept as
// mantissa x 2^exponent.
FK_INLINE void addLog(const Pass& p, int t, int y, double c) {
  if (p.exps == nullptr) {
    p.logs[y] += std::log(c);
    return;
  }
  double& q = p.logs[static_cast<size_t>(p.L) + 4 * static_cast<size_t>(y) + t % 4];
  q *= c;
  p.exps[y] += takeExponent(q);
}

// acc += row x w (NV vectors); with skip, nothing when w is 0 (a forbidden
// state: the same bits, row x w being +0).
template <class V8, int NV>
FK_INLINE void addRow(double w, const double* row, V8* acc, bool skip) {
  if (skip && w == 0.0) return;
  for (int j = 0; j < NV; ++j) acc[j] += load8<V8>(row + 8 * j) * w;
}

// acc += sum over a = A... in order of (lane a of v) x row a (rows ld apart).
template <class V8, int NV, size_t... A>
FK_INLINE void addRows(const V8* v, const double* rows, int ld, V8* acc, bool skip,
                       std::index_sequence<A...>) {
  (..., addRow<V8, NV>(v[A / 8][A % 8], rows + A * static_cast<size_t>(ld), acc, skip));
}

// acc = sum over a = 0, A... + 1 in order of (lane a of v) x row a (rows ld
// apart), zero entries of v included: the first product itself in place of
// 0 + it, the same bits as addRows from zeros (every term is +0 or more).
template <class V8, int NV, size_t... A>
FK_INLINE void sumRows(const V8* v, const double* rows, int ld, V8* acc,
                       std::index_sequence<A...>) {
  const double v0 = v[0][0];
  for (int j = 0; j < NV; ++j) acc[j] = load8<V8>(rows + 8 * j) * v0;
  (..., addRow<V8, NV>(v[(A + 1) / 8][(A + 1) % 8], rows + (A + 1) * static_cast<size_t>(ld), acc,
                       false));
}

// The sum of lane 0 and the lanes A... + 1 of v, in order.
template <class V8, size_t... A>
FK_INLINE double sumLanes(const V8* v, std::index_sequence<A...>) {
  // From lane 0 itself: the entries are +0 or more, so 0 + lane 0 is lane 0.
  double c = v[0][0];
  (..., (c += v[(A + 1) / 8][(A + 1) % 8]));
  return c;
}

// forwardPass for K states known at compile time: the same sums (a zero
// entry of u adds +0 instead of being left out: the same bits), u kept as
// whole vectors and its entries taken from the registers.
template <class V8, int K>
FK_INLINE bool forwardFixed(const Pass& pass, bool keep) {
  // A copy of its own: the stores of the passes cannot reach it, so its
  // fields stay in registers.
  const Pass p = pass;
  constexpr int NV = (K + 7) / 8;
  const int L = p.L, ld = p.ld;
  for (int t = 0; t < p.T; ++t) {
    for (int y = 0; y < L; ++y) {
      V8 cur[NV];
      chainFactors<V8, NV>(p, t, y, cur);
      double* u = p.roll + static_cast<size_t>(y) * ld;
      if (t > 0) {
        const double* Et = p.trans + static_cast<size_t>(y) * 2 * K * ld;
        const double invPrev = p.inv[static_cast<size_t>(t - 1) * L + y];
        V8 prev[NV], acc[NV];
        for (int j = 0; j < NV; ++j) {
          prev[j] = load8<V8>(u + 8 * j);
          acc[j] = V8{};
        }
        // Masked chains leave out the rows of their forbidden states (most
        // of them, for ldcrf's allowed paths).
        addRows<V8, NV>(prev, Et, ld, acc, p.masks[y].data != nullptr,
                        std::make_index_sequence<K>{});
        for (int j = 0; j < NV; ++j) cur[j] = acc[j] * cur[j] * invPrev;
      }
      for (int j = 0; j < NV; ++j) store8(u + 8 * j, cur[j]);
      const double c = sumLanes(cur, std::make_index_sequence<K - 1>{});
      if (!(c > 1e-280) || !std::isfinite(c)) return false;
      const double inv = 1.0 / c;
      addLog(p, t, y, c);
      p.inv[static_cast<size_t>(t) * L + y] = inv;
      if (keep) {
        double* at = p.alpha + (static_cast<size_t>(t) * L + y) * K;
        V8 a[NV];
        for (int j = 0; j < NV; ++j) a[j] = cur[j] * inv;
        storeLanes<V8, NV>(at, a, K);
      }
    }
  }
  return true;
}

// betaPrev += column c x (lane c of w) and Cs column c += pv x (lane c of
// w), for c = C... in order.
template <class V8, int NV, size_t... C>
FK_INLINE void backRows(const V8* w, const double* cols, double* Cs, int ld, const V8* pv, V8* sum,
                        bool skip, std::index_sequence<C...>) {
  auto step = [&](double wc, size_t c) __attribute__((always_inline)) {
    if (skip && wc == 0.0) return;  // a forbidden state: the same bits
    const double* col = cols + c * static_cast<size_t>(ld);
    double* cs = Cs + c * static_cast<size_t>(ld);
    for (int j = 0; j < NV; ++j) {
      sum[j] += load8<V8>(col + 8 * j) * wc;
      store8(cs + 8 * j, load8<V8>(cs + 8 * j) + pv[j] * wc);
    }
  };
  (..., step(w[C / 8][C % 8], C));
}

// 1 + C... (the columns after the first).
template <size_t... C>
constexpr std::index_sequence<(C + 1)...> afterFirst(std::index_sequence<C...>) {
  return {};
}

// backRows over all K columns, zero weights included (no branch on the
// mask), sum from the first column's product itself (every term is +0 or
// more: the same bits as from zeros).
template <class V8, int NV, int K>
FK_INLINE void backSums(const V8* w, const double* cols, double* Cs, int ld, const V8* pv,
                        V8* sum) {
  const double w0 = w[0][0];
  for (int j = 0; j < NV; ++j) {
    sum[j] = load8<V8>(cols + 8 * j) * w0;
    store8(Cs + 8 * j, load8<V8>(Cs + 8 * j) + pv[j] * w0);
  }
  backRows<V8, NV>(w, cols, Cs, ld, pv, sum, false, afterFirst(std::make_index_sequence<K - 1>{}));
}

// backwardPass for K states known at compile time (the same bits).
template <class V8, int K>
FK_INLINE bool backwardFixed(const Pass& pass) {
  // A copy of its own: the stores of the passes cannot reach it, so its
  // fields stay in registers.
  const Pass p = pass;
  constexpr int NV = (K + 7) / 8;
  const int L = p.L, ld = p.ld;
  for (int y = 0; y < L; ++y) {
    double* b = p.beta + static_cast<size_t>(y) * ld;
    std::fill(b, b + ld, 0.0);
    std::fill(b, b + K, 1.0);
  }
  for (int t = p.T - 1; t >= 0; --t) {
    for (int y = 0; y < L; ++y) {
      double* at = p.alpha + (static_cast<size_t>(t) * L + y) * K;
      double* beta = p.beta + static_cast<size_t>(y) * ld;
      V8 bt[NV], pt[NV];
      for (int j = 0; j < NV; ++j) {
        bt[j] = load8<V8>(beta + 8 * j);
        pt[j] = load8<V8>(at + 8 * j) * bt[j];
      }
      storeLanes<V8, NV>(at, pt, K);
      const double total = sumLanes(pt, std::make_index_sequence<K - 1>{});
      if (!(std::fabs(total - 1.0) <= 1e-6)) return false;
      if (t == 0) continue;
      V8 f[NV], w[NV], sum[NV], pv[NV];
      chainFactors<V8, NV>(p, t, y, f);
      const double inv = p.inv[static_cast<size_t>(t) * L + y];
      const double* prev = at - static_cast<size_t>(L) * K;
      for (int j = 0; j < NV; ++j) {
        w[j] = f[j] * bt[j] * inv;
        sum[j] = V8{};
        pv[j] = load8<V8>(prev + 8 * j);
      }
      const double* Ec =
          p.trans + static_cast<size_t>(y) * 2 * K * ld + static_cast<size_t>(K) * ld;
      backRows<V8, NV>(w, Ec, p.Cs + static_cast<size_t>(y) * K * ld, ld, pv, sum,
                       p.masks[y].data != nullptr, std::make_index_sequence<K>{});
      V8 top = sum[0];
      for (int j = 1; j < NV; ++j) top = larger(top, sum[j]);
      const double bMax = largestLane(top);
      if (!(bMax <= 1e280)) return false;
      for (int j = 0; j < NV; ++j) store8(beta + 8 * j, sum[j]);
    }
  }
  return true;
}

// forwardFixed for LF chains, LF known at compile time (the same bits):
// every chain's u and 1 / c_t stay in registers from frame to frame, so
// the chains' recursions overlap, and the forward vectors go to alpha as
// whole vectors (what they write past a row belongs to rows written after
// it, or to alpha's slack).
template <class V8, int K, int LF>
FK_INLINE bool forwardChains(const Pass& pass, bool keep) {
  const Pass p = pass;
  constexpr int NV = (K + 7) / 8;
  const int ld = p.ld;
  V8 u[LF][NV];
  double invPrev[LF];
  for (int t = 0; t < p.T; ++t) {
    for (int y = 0; y < LF; ++y) {
      V8 cur[NV];
      chainFactors<V8, NV>(p, t, y, cur);
      if (t > 0) {
        const double* Et = p.trans + static_cast<size_t>(y) * 2 * K * ld;
        // Every row, forbidden states' too: no branch on the mask.
        V8 acc[NV];
        sumRows<V8, NV>(u[y], Et, ld, acc, std::make_index_sequence<K - 1>{});
        for (int j = 0; j < NV; ++j) cur[j] = acc[j] * cur[j] * invPrev[y];
      }
      for (int j = 0; j < NV; ++j) u[y][j] = cur[j];
      const double c = sumLanes(cur, std::make_index_sequence<K - 1>{});
      if (!(c > 1e-280) || !std::isfinite(c)) return false;
      const double inv = 1.0 / c;
      addLog(p, t, y, c);
      p.inv[static_cast<size_t>(t) * LF + y] = inv;
      invPrev[y] = inv;
      if (keep) {
        double* at = p.alpha + (static_cast<size_t>(t) * LF + y) * K;
        for (int j = 0; j < NV; ++j) store8(at + 8 * j, cur[j] * inv);
      }
    }
  }
  return true;
}

// Row y's K entries of frame block `frame` (LF rows of K), from v: whole
// vectors where they end inside the block (the next row, loaded already,
// writes its own entries after), lane by lane where they would reach the
// next frame's block (its marginals are final).
template <class V8, int NV, int K, int LF>
FK_INLINE void storeRow(double* frame, int y, const V8* v) {
  double* row = frame + y * K;
  for (int j = 0; j < NV; ++j) {
    if (y * K + 8 * j + 8 <= LF * K) {
      store8(row + 8 * j, v[j]);
    } else {
      for (int b = 8 * j; b < K; ++b) row[b] = v[j][b % 8];
    }
  }
}

// backwardChains's edge-marginal step for the block of frames t1 down to
// t0 (w_t of frame t in w[t1 - t]): Cs(a, c) += alpha_(t-1)(a) w_t(c) in the
// frames' order, a group of columns at a time in registers.
template <class V8, int K, int LF, int kBlock>
FK_INLINE void blockEdgeSums(const Pass& p, int t0, int t1,
                             const double (*w)[LF][8 * ((K + 7) / 8)]) {
  constexpr int NV = (K + 7) / 8;
  constexpr size_t kFrame = static_cast<size_t>(LF) * K;
  constexpr int kGroup = 8 / V8::kParts;  // columns of Cs in registers together
  const int ld = p.ld;
  const int tLow = std::max(t0, 1);
  for (int y = 0; y < LF; ++y) {
    double* Cs = p.Cs + static_cast<size_t>(y) * K * ld;
    for (int c0 = 0; c0 < K; c0 += kGroup) {
      const int n = std::min(kGroup, K - c0);
      V8 acc[kGroup][NV];
      for (int c = 0; c < n; ++c)
        for (int j = 0; j < NV; ++j)
          acc[c][j] = load8<V8>(Cs + static_cast<size_t>(c0 + c) * ld + 8 * j);
      for (int t = t1; t >= tLow; --t) {
        const double* prev = p.alpha + static_cast<size_t>(t - 1) * kFrame + y * K;
        const double* wt = w[t1 - t][y] + c0;
        V8 pv[NV];
        for (int j = 0; j < NV; ++j) pv[j] = load8<V8>(prev + 8 * j);
        for (int c = 0; c < n; ++c)
          for (int j = 0; j < NV; ++j) acc[c][j] += pv[j] * wt[c];
      }
      for (int c = 0; c < n; ++c)
        for (int j = 0; j < NV; ++j)
          store8(Cs + static_cast<size_t>(c0 + c) * ld + 8 * j, acc[c][j]);
    }
  }
}

// backwardFixed for LF chains, LF known at compile time (the same bits),
// by blocks of frames: first the recursion over the block (every chain's
// beta in registers), then the block's sums of edge marginals with their
// columns in registers (not read and written back at every frame), then
// the block's marginals (a frame's rows of alpha read before they are
// written). Every sum keeps its order.
template <class V8, int K, int LF>
FK_INLINE bool backwardChains(const Pass& pass) {
  const Pass p = pass;
  constexpr int NV = (K + 7) / 8;
  constexpr size_t kFrame = static_cast<size_t>(LF) * K;
  constexpr int kBlock = 32;  // frames per block
  const int ld = p.ld;
  alignas(64) double ones[8 * NV];
  for (int b = 0; b < 8 * NV; ++b) ones[b] = b < K ? 1.0 : 0.0;
  V8 beta[LF][NV];
  for (int y = 0; y < LF; ++y)
    for (int j = 0; j < NV; ++j) beta[y][j] = load8<V8>(ones + 8 * j);
  alignas(64) double wKept[kBlock][LF][8 * NV];  // the block's w_t
  alignas(64) double bKept[kBlock][LF][8 * NV];  // the block's beta_t
  for (int t1 = p.T - 1; t1 >= 0; t1 -= kBlock) {
    const int t0 = std::max(0, t1 - kBlock + 1);
    // The recursion over the block's frames: w_t and beta_(t-1).
    for (int t = t1; t >= t0; --t) {
      const int b = t1 - t;
      for (int y = 0; y < LF; ++y)
        for (int j = 0; j < NV; ++j) store8(bKept[b][y] + 8 * j, beta[y][j]);
      if (t == 0) continue;
      for (int y = 0; y < LF; ++y) {
        V8 f[NV], w[NV], sum[NV];
        chainFactors<V8, NV>(p, t, y, f);
        const double inv = p.inv[static_cast<size_t>(t) * LF + y];
        for (int j = 0; j < NV; ++j) {
          w[j] = f[j] * beta[y][j] * inv;
          store8(wKept[b][y] + 8 * j, w[j]);
        }
        const double* Ec =
            p.trans + static_cast<size_t>(y) * 2 * K * ld + static_cast<size_t>(K) * ld;
        sumRows<V8, NV>(w, Ec, ld, sum, std::make_index_sequence<K - 1>{});
        V8 top = sum[0];
        for (int j = 1; j < NV; ++j) top = larger(top, sum[j]);
        const double bMax = largestLane(top);
        if (!(bMax <= 1e280)) return false;
        for (int j = 0; j < NV; ++j) beta[y][j] = sum[j];
      }
    }
    // Cs(a, c) += alpha_(t-1)(a) w_t(c) over the block's frames (alpha_(t-1)
    // is not yet a marginal: the block's frames become marginals below, the
    // frame before the block with the next block).
    blockEdgeSums<V8, K, LF, kBlock>(p, t0, t1, wKept);
    // The block's marginals.
    for (int t = t1; t >= t0; --t) {
      double* frame = p.alpha + static_cast<size_t>(t) * kFrame;
      V8 a[LF][NV];
      for (int y = 0; y < LF; ++y)
        for (int j = 0; j < NV; ++j) a[y][j] = load8<V8>(frame + y * K + 8 * j);
      V8 pt[LF][NV];
      for (int y = 0; y < LF; ++y) {
        for (int j = 0; j < NV; ++j) pt[y][j] = a[y][j] * load8<V8>(bKept[t1 - t][y] + 8 * j);
        storeRow<V8, NV, K, LF>(frame, y, pt[y]);
        const double total = sumLanes(pt[y], std::make_index_sequence<K - 1>{});
        if (!(std::fabs(total - 1.0) <= 1e-6)) return false;
      }
      if (LF >= 2 && p.diff != nullptr) {
        // Rows K apart, written downwards: whole vectors inside the row only.
        // diff may be the node factors themselves: the recursion has read
        // those of the block's frames, and the whole vectors the next blocks
        // read from earlier frames reach these rows only in lanes past K,
        // whose factors are multiplied by the padding's zeros and never used.
        double* d = p.diff + static_cast<size_t>(t) * K;
        for (int j = 0; j < NV; ++j) {
          const V8 v = pt[0][j] + pt[LF - 1][j] * -1.0;  // a - b as a + (-b): the same bits
          if (8 * j + 8 <= K) {
            store8(d + 8 * j, v);
          } else {
            for (int b = 8 * j; b < K; ++b) d[b] = v[b % 8];
          }
        }
      }
    }
  }
  return true;
}

// Forward pass, per chain: u_0 = factors_0 and u_t = ((u_(t-1) Et) o
// factors_t) / c_(t-1) (rows of Et added in ascending order, zero entries
// of u left out), c_t the sum of u_t's states in ascending order; alpha_t =
// u_t / c_t when keep. u_t is the scaled forward vector alpha_t c_t of the
// usual recursion, computed from u_(t-1) rather than from alpha_(t-1), so
// that the division by c_(t-1) runs beside the product instead of before
// it. False when some c_t is not finite or below 1e-280.
template <class V8, int NV>
FK_INLINE bool forwardPass(const Pass& pass, bool keep) {
  // A copy of its own: the stores of the passes cannot reach it, so its
  // fields stay in registers.
  const Pass p = pass;
  const int K = p.K, L = p.L, ld = p.ld;
  for (int t = 0; t < p.T; ++t) {
    for (int y = 0; y < L; ++y) {
      V8 cur[NV];
      chainFactors<V8, NV>(p, t, y, cur);
      double* u = p.roll + static_cast<size_t>(y) * ld;
      if (t > 0) {
        const double* Et = p.trans + static_cast<size_t>(y) * 2 * K * ld;
        const double invPrev = p.inv[static_cast<size_t>(t - 1) * L + y];
        V8 acc[NV];
        for (int j = 0; j < NV; ++j) acc[j] = V8{};
        for (int a = 0; a < K; ++a) {
          const double ua = u[a];
          if (ua == 0.0) continue;
          const double* row = Et + static_cast<size_t>(a) * ld;
          for (int j = 0; j < NV; ++j) acc[j] += load8<V8>(row + 8 * j) * ua;
        }
        for (int j = 0; j < NV; ++j) cur[j] = acc[j] * cur[j] * invPrev;
      }
      // Stored entry by entry: the next step reads them one at a time, and a
      // scalar load of a vector just stored waits for the store (no
      // forwarding), on the recursion's path.
      double c = 0.0;
      for (int b = 0; b < K; ++b) c += (u[b] = cur[b / 8][b % 8]);
      if (!(c > 1e-280) || !std::isfinite(c)) return false;
      const double inv = 1.0 / c;
      addLog(p, t, y, c);
      p.inv[static_cast<size_t>(t) * L + y] = inv;
      if (keep) {
        double* at = p.alpha + (static_cast<size_t>(t) * L + y) * K;
        V8 a[NV];
        for (int j = 0; j < NV; ++j) a[j] = cur[j] * inv;
        storeLanes<V8, NV>(at, a, K);
      }
    }
  }
  return true;
}

// Backward pass: node marginals over alpha, w_t = factors o beta_t / c_t,
// beta_(t-1) = Ec_y w_t (columns in ascending order, zero weights left out)
// and Cs_y(a, b) += alpha_(t-1)(a) w_t(b). False when a frame's marginals do
// not sum to 1 or a backward value exceeds 1e280.
template <class V8, int NV>
FK_INLINE bool backwardPass(const Pass& pass) {
  // A copy of its own: the stores of the passes cannot reach it, so its
  // fields stay in registers.
  const Pass p = pass;
  const int K = p.K, L = p.L, ld = p.ld;
  for (int y = 0; y < L; ++y) {
    double* b = p.beta + static_cast<size_t>(y) * ld;
    std::fill(b, b + ld, 0.0);
    std::fill(b, b + K, 1.0);
  }
  alignas(64) double wv[8 * NV];
  for (int t = p.T - 1; t >= 0; --t) {
    for (int y = 0; y < L; ++y) {
      double* at = p.alpha + (static_cast<size_t>(t) * L + y) * K;
      double* beta = p.beta + static_cast<size_t>(y) * ld;
      V8 bt[NV], pt[NV];
      for (int j = 0; j < NV; ++j) {
        bt[j] = load8<V8>(beta + 8 * j);
        pt[j] = load8<V8>(at + 8 * j) * bt[j];
      }
      storeLanes<V8, NV>(at, pt, K);
      // Lanes read from the registers: a scalar load of a vector just
      // stored waits for the store (no forwarding), on the recursion's path.
      double total = 0.0;
      for (int s = 0; s < K; ++s) total += pt[s / 8][s % 8];
      if (!(std::fabs(total - 1.0) <= 1e-6)) return false;
      if (t == 0) continue;
      V8 f[NV];
      chainFactors<V8, NV>(p, t, y, f);
      const double inv = p.inv[static_cast<size_t>(t) * L + y];
      V8 wvec[NV];
      for (int j = 0; j < NV; ++j) wvec[j] = f[j] * bt[j] * inv;
      for (int c = 0; c < K; ++c) wv[c] = wvec[c / 8][c % 8];
      const double* prev = at - static_cast<size_t>(L) * K;
      const double* Ec =
          p.trans + static_cast<size_t>(y) * 2 * K * ld + static_cast<size_t>(K) * ld;
      double* Cs = p.Cs + static_cast<size_t>(y) * K * ld;
      V8 sum[NV], pv[NV];
      for (int j = 0; j < NV; ++j) {
        sum[j] = V8{};
        pv[j] = load8<V8>(prev + 8 * j);
      }
      for (int c = 0; c < K; ++c) {
        const double w = wv[c];
        if (w == 0.0) continue;
        const double* col = Ec + static_cast<size_t>(c) * ld;
        double* cs = Cs + static_cast<size_t>(c) * ld;
        for (int j = 0; j < NV; ++j) {
          sum[j] += load8<V8>(col + 8 * j) * w;
          store8(cs + 8 * j, load8<V8>(cs + 8 * j) + pv[j] * w);
        }
      }
      V8 top = sum[0];
      for (int j = 1; j < NV; ++j) top = larger(top, sum[j]);
      const double bMax = largestLane(top);
      if (!(bMax <= 1e280)) return false;
      for (int j = 0; j < NV; ++j) store8(beta + 8 * j, sum[j]);
    }
  }
  return true;
}

// The states up to this many have kernels of their own (K known at
// compile time); more take the loops over K.
constexpr int kFixedStates = 16;

template <class V8, int K>
FK_INLINE bool forwardUpTo(const Pass& p, bool keep) {
  if constexpr (K > 1) {
    if (p.K == K) {
      if (p.L == 2) return forwardChains<V8, K, 2>(p, keep);
      return forwardFixed<V8, K>(p, keep);
    }
    return forwardUpTo<V8, K - 1>(p, keep);
  }
  return forwardPass<V8, 1>(p, keep);
}

template <class V8, int K>
FK_INLINE bool backwardUpTo(const Pass& p) {
  if constexpr (K > 1) {
    if (p.K == K) {
      if (p.L == 2) return backwardChains<V8, K, 2>(p);
      return backwardFixed<V8, K>(p);
    }
    return backwardUpTo<V8, K - 1>(p);
  }
  return backwardPass<V8, 1>(p);
}

template <class V8>
FK_INLINE bool forwardAll(const Pass& p) {
  const bool keep = p.alpha != nullptr;
  if (p.K <= kFixedStates) return forwardUpTo<V8, kFixedStates>(p, keep);
  switch (p.ld / 8) {
    case 3:
      return forwardPass<V8, 3>(p, keep);
    default:
      return forwardPass<V8, 4>(p, keep);
  }
}

template <class V8>
FK_INLINE bool backwardAll(const Pass& p) {
  if (p.K <= kFixedStates) return backwardUpTo<V8, kFixedStates>(p);
  switch (p.ld / 8) {
    case 3:
      return backwardPass<V8, 3>(p);
    default:
      return backwardPass<V8, 4>(p);
  }
}

// Each version with vectors of its own width: 8, 4 and 2 doubles.
#if defined(__x86_64__) || defined(__i386__)
#define MC_X86 1
__attribute__((target("avx512f"))) bool forwardAvx512(const Pass& p) {
  return forwardAll<V512>(p);
}
__attribute__((target("avx2"))) bool forwardAvx2(const Pass& p) {
  return forwardAll<V256>(p);
}
__attribute__((target("avx512f"))) bool backwardAvx512(const Pass& p) {
  return backwardAll<V512>(p);
}
__attribute__((target("avx2"))) bool backwardAvx2(const Pass& p) {
  return backwardAll<V256>(p);
}
#endif
bool forwardPlain(const Pass& p) {
  return forwardAll<V128>(p);
}
bool backwardPlain(const Pass& p) {
  return backwardAll<V128>(p);
}

#else
#error "MultiChain needs the GNU vector extensions"
#endif

// The version the fast-chain kernels run with (fastkernels::kernelTarget).
bool forwardKernel(const Pass& p) {
#ifdef MC_X86
  const char* target = fastkernels::kernelTarget();
  if (std::strcmp(target, "avx512") == 0) return forwardAvx512(p);
  if (std::strcmp(target, "avx2") == 0) return forwardAvx2(p);
#endif
  return forwardPlain(p);
}

bool backwardKernel(const Pass& p) {
#ifdef MC_X86
  const char* target = fastkernels::kernelTarget();
  if (std::strcmp(target, "avx512") == 0) return backwardAvx512(p);
  if (std::strcmp(target, "avx2") == 0) return backwardAvx2(p);
#endif
  return backwardPlain(p);
}

}  // namespace

bool MultiChain::negligibleUnderflow(int T, int K, int L, double lowest) const {
  double lowestBias = 0.0;
  for (double g : biasGap) lowestBias = std::min(lowestBias, g);
  if (lowest + lowestBias >= kSmallestNormalLog) return true;  // no factor underflows
  for (int t = 0; t < T; ++t) {
    const double* d = factors + static_cast<size_t>(t) * K;
    double low = 0.0;
    for (int s = 0; s < K; ++s) low = std::min(low, d[s]);
    if (low + lowestBias >= kSmallestNormalLog) continue;
    for (int y = 0; y < L; ++y) {
      const double* gap = biasGap.data() + static_cast<size_t>(y) * K;
      const MaskView& mv = maskOf[static_cast<size_t>(y)];
      const int* allowed = mv.data == nullptr ? nullptr
                           : t < mv.safe      ? mv.data + static_cast<size_t>(t) * mv.stride
                                         : mv.tail + static_cast<size_t>(t - mv.safe) * mv.stride;
      double best = -HUGE_VAL;
      for (int s = 0; s < K; ++s)
        if (allowed == nullptr || allowed[s] != 0) best = std::max(best, d[s] + gap[s]);
      const double reach = 2.0 * eRange[static_cast<size_t>(y)] + kNegligibleGap;
      for (int s = 0; s < K; ++s) {
        if (allowed != nullptr && allowed[s] == 0) continue;
        const double g = d[s] + gap[s];
        if (g < kSmallestNormalLog && best - g < reach) return false;
      }
    }
  }
  return true;
}

void MultiChain::viewMask(const Matrix<int>& sm, int T, int K, int NV, MaskView& view,
                          std::vector<int>& own) {
  const int height = sm.getHeight();
  if (height >= K && sm.getWidth() >= T) {
    // The matrix itself; its last columns through a copy padded with zeros.
    const long long length = static_cast<long long>(height) * sm.getWidth();
    const long long reach = 8LL * NV;
    long long safe = length >= reach ? (length - reach) / height + 1 : 0;
    safe = std::min<long long>(safe, T);
    view.data = sm.getValues();
    view.stride = height;
    view.safe = static_cast<int>(safe);
    const size_t first = static_cast<size_t>(safe) * height;
    const size_t rest = static_cast<size_t>(T - safe) * height;
    own.assign(rest + static_cast<size_t>(reach), 0);
    std::copy(sm.getValues() + first, sm.getValues() + first + rest, own.begin());
    view.tail = own.data();
    return;
  }
  // A matrix short of states or frames: a whole copy (K x T), the entries it
  // lacks forbidding nothing.
  own.assign(static_cast<size_t>(T) * K + 8 * NV, 0);
  std::fill(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(T) * K, 1);
  const int rows = std::min(K, height), columns = std::min(T, sm.getWidth());
  for (int t = 0; t < columns; ++t)
    for (int s = 0; s < rows; ++s)
      own[static_cast<size_t>(t) * K + s] = sm.getValues()[static_cast<size_t>(t) * height + s];
  view.data = own.data();
  view.stride = K;
  view.safe = T;
  view.tail = nullptr;
}

bool MultiChain::run(double* N, int T, int K, const Chain* chains, int L, bool marginals,
                     double* logZ, double* const* C, double* difference) {
  forwardSound = false;
  if (T <= 0 || K <= 0 || K > kMaxStates || L <= 0) return false;
  chainCount = L;
  stateCount = K;
  ld = (K + 7) / 8 * 8;
  const size_t TK = static_cast<size_t>(T) * K, KL = static_cast<size_t>(K) * ld;

  // Shared node factors in place of N: e^(N - m_t), m_t over every state;
  // sum of the m_t. The logarithms N - m_t first (the underflow test reads
  // them), and the lowest of them (no frame needs that test above it).
  // N - m_t is finite exactly where every N(t, .) is (an infinite or NaN
  // entry makes it NaN or infinite), so the test runs on the differences.
  factors = N;
  double sumMax = 0.0, lowest = 0.0;
  bool finite = true;
  for (int t = 0; t < T; ++t) {
    // Per frame, chains of their own (the frames overlap): the largest and
    // the smallest potential (the smallest difference is the smallest less
    // m_t: rounding keeps the order), the differences' test.
    double* x = N + static_cast<size_t>(t) * K;
    double m = x[0], low = x[0];
    for (int s = 1; s < K; ++s) {
      m = m < x[s] ? x[s] : m;
      low = x[s] < low ? x[s] : low;
    }
    sumMax += m;
    bool frameFinite = true;
    for (int s = 0; s < K; ++s) {
      const double d = x[s] - m;
      x[s] = d;
      frameFinite &= std::fabs(d) <= DBL_MAX;
    }
    finite &= frameFinite;
    low -= m;
    lowest = low < lowest ? low : lowest;
  }
  if (!finite) return false;

  // Per chain: bias factors, mask factors, transition tables.
  int masked = 0;
  for (int y = 0; y < L; ++y) masked += chains[y].mask != nullptr ? 1 : 0;
  if (static_cast<int>(maskCopies.size()) < masked) maskCopies.resize(static_cast<size_t>(masked));
  maskOf.assign(static_cast<size_t>(L), MaskView{});
  chainF.assign(static_cast<size_t>(L) * ld, 0.0);
  biasGap.assign(static_cast<size_t>(L) * K, 0.0);
  trans.assign(static_cast<size_t>(L) * 2 * KL + 8, 0.0);
  eMax.assign(static_cast<size_t>(L), 0.0);
  eRange.assign(static_cast<size_t>(L), 0.0);
  fMax.assign(static_cast<size_t>(L), 0.0);
  int nextCopy = 0;
  for (int y = 0; y < L; ++y) {
    const Chain& ch = chains[y];
    double* f = chainF.data() + static_cast<size_t>(y) * ld;
    double* gap = biasGap.data() + static_cast<size_t>(y) * K;
    if (ch.bias != nullptr) {
      double top = -HUGE_VAL;
      for (int s = 0; s < K; ++s) {
        if (!std::isfinite(ch.bias[s])) return false;
        top = std::max(top, ch.bias[s]);
      }
      fMax[static_cast<size_t>(y)] = top;
      for (int s = 0; s < K; ++s) f[s] = std::exp(gap[s] = ch.bias[s] - top);
    } else {
      std::fill(f, f + K, 1.0);
    }
    if (ch.mask != nullptr)
      viewMask(*ch.mask, T, K, ld / 8, maskOf[static_cast<size_t>(y)],
               maskCopies[static_cast<size_t>(nextCopy++)]);
    double* Et = trans.data() + static_cast<size_t>(y) * 2 * KL;
    if (y > 0 && ch.E == chains[y - 1].E) {
      // The previous chain's table (ldcrf's two chains share theirs).
      std::copy(Et - 2 * KL, Et, Et);
      eMax[static_cast<size_t>(y)] = eMax[static_cast<size_t>(y) - 1];
      eRange[static_cast<size_t>(y)] = eRange[static_cast<size_t>(y) - 1];
      continue;
    }
    const size_t KK = static_cast<size_t>(K) * K;
    double top = -HUGE_VAL, bottom = HUGE_VAL;
    for (size_t k = 0; k < KK; ++k) {
      if (!std::isfinite(ch.E[k])) return false;
      top = std::max(top, ch.E[k]);
      bottom = std::min(bottom, ch.E[k]);
    }
    eMax[static_cast<size_t>(y)] = top;
    eRange[static_cast<size_t>(y)] = top - bottom;
    if (!(top - bottom <= kLargestTransitionRange)) return false;
    // e^(E - max E) as FastChain takes it: by the library, or with vector
    // numerics by the vector exponential.
    double table[kMaxStates * kMaxStates];
    if (fastkernels::vectorMath())
      fastkernels::expBelow(ch.E, top, static_cast<int>(KK), table);
    else
      for (size_t k = 0; k < KK; ++k) table[k] = std::exp(ch.E[k] - top);
    double* Ec = Et + KL;
    for (int a = 0; a < K; ++a)
      for (int b = 0; b < K; ++b) {
        const double v = table[a + static_cast<size_t>(b) * K];
        Et[static_cast<size_t>(a) * ld + b] = v;
        Ec[static_cast<size_t>(b) * ld + a] = v;
      }
  }
  if (!negligibleUnderflow(T, K, L, lowest)) return false;
  if (K >= kVectorExp && fastkernels::vectorMath())
    fastkernels::expBelow(N, 0.0, static_cast<int>(TK), N);
  else
    for (size_t k = 0; k < TK; ++k) N[k] = std::exp(N[k]);
  std::fill(N + TK, N + TK + kSlack, 0.0);

  // alpha: rows of K entries, whole vectors read past the last one.
  if (marginals) alpha.resize(static_cast<size_t>(T) * L * K + kSlack);
  inverse.resize(static_cast<size_t>(T) * L);
  const bool oneLog = fastkernels::vectorMath();
  logBuf.assign(5 * static_cast<size_t>(L), 1.0);
  std::fill(logBuf.begin(), logBuf.begin() + L, 0.0);
  exponents.assign(static_cast<size_t>(L), 0);
  edgeSums.assign(static_cast<size_t>(L) * KL, 0.0);
  betaBuf.resize(static_cast<size_t>(L) * ld);
  rollBuf.resize(static_cast<size_t>(L) * ld);
  // The difference written by the backward pass of two chains (from 2
  // states); otherwise from the marginals after it.
  double* const kernelDiff = L == 2 && K >= 2 && K <= kFixedStates ? difference : nullptr;
  const Pass pass{T,
                  K,
                  L,
                  ld,
                  N,
                  maskOf.data(),
                  chainF.data(),
                  trans.data(),
                  marginals ? alpha.data() : nullptr,
                  inverse.data(),
                  logBuf.data(),
                  oneLog ? exponents.data() : nullptr,
                  rollBuf.data(),
                  edgeSums.data(),
                  betaBuf.data(),
                  kernelDiff};
  if (!forwardKernel(pass)) return false;
  for (int y = 0; y < L; ++y) {
    // sum_t log c_t: the logs' sum, or the product of the four products.
    double sumLog = logBuf[static_cast<size_t>(y)];
    if (oneLog) {
      const double* q = logBuf.data() + L + 4 * static_cast<size_t>(y);
      long long exponent = exponents[static_cast<size_t>(y)];
      double all = q[0];
      for (int j = 1; j < 4; ++j) {
        all *= q[j];
        exponent += takeExponent(all);
      }
      sumLog = std::log(all) + static_cast<double>(exponent) * kLn2;
    }
    const double fm = fMax[static_cast<size_t>(y)];
    const double nodes = chains[y].bias != nullptr ? sumMax + fm * T : sumMax;
    logZ[y] = nodes + (sumLog + eMax[static_cast<size_t>(y)] * (T - 1));
    if (!std::isfinite(logZ[y])) return false;
  }
  forwardSound = true;
  if (!marginals) return true;
  if (!backwardKernel(pass)) return false;
  if (difference != nullptr && L >= 2 && pass.diff == nullptr)
    for (int t = 0; t < T; ++t) {
      const double *all = this->marginals(t, 0), *fit = this->marginals(t, 1);
      double* d = difference + static_cast<size_t>(t) * K;
      for (int s = 0; s < K; ++s) d[s] = all[s] - fit[s];
    }
  for (int y = 0; y < L; ++y) {
    const double* Cs = edgeSums.data() + static_cast<size_t>(y) * KL;
    const double* Ec = trans.data() + static_cast<size_t>(y) * 2 * KL + KL;
    double* out = C[y];
    for (int b = 0; b < K; ++b)
      for (int a = 0; a < K; ++a)
        out[a + static_cast<size_t>(b) * K] =
            Cs[static_cast<size_t>(b) * ld + a] * Ec[static_cast<size_t>(b) * ld + a];
  }
  return true;
}
