// The lanes' recursion after Rabiner 1989 (see FastChain.h): scaled forward
// pass, c_t the sum of each forward vector, backward vectors scaled by the
// same c_t, node marginals alpha_t beta_t, summed edge marginals
// sum_t alpha_(t-1)(a) E(a, b) e_t(b) beta_t(b) / c_t. Every operation is
// FastChain's for one chain, lane by lane: the sums in the same order, the
// same refusals (the terms FastChain leaves out for a zero factor add +0
// here, which changes no bit).
#include "inference/LaneChains.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "inference/FastChainKernels.h"
#include "inference/KernelVectors.h"
#include "inference/ScaledChainLimits.h"

namespace {

using scaledchain::kLargestTransitionRange;
using scaledchain::kLn2;
using scaledchain::kNegligibleGap;
using scaledchain::kSmallestNormalLog;
constexpr int kLanes = LaneChains::kLanes;

// What the kernels find of each lane (kLanes each): from these the run
// tells the chains FastChain would refuse. A lane past its chain's end runs
// on factors 1 from normalised values, which meet every check (normalisers
// of at least the table's smallest factor, e^-644 > 1e-280; marginals
// summing to 1; backward values 0), so no check needs the lane's length.
enum LaneStat {
  kNotFinite,   // sum over frames and states of x - x: not 0 where a potential is not finite
  kLowestC,     // smallest normaliser c_t (t >= 1)
  kNotFiniteC,  // sum of c_t - c_t: not 0 where some c_t is not finite
  kDeepGap,     // 1 where a factor underflows by a gap that could matter
  kLowDev,      // smallest and largest node marginal sum less 1
  kHighDev,
  kNotFiniteDev,  // sum of (sum - 1) - (sum - 1)
  kHighBeta,      // largest backward value
  kStats
};

// What a run hands to the kernel of its version.
struct LaneJob {
  int K = 0, T = 0;
  const double* table = nullptr;  // K x K column-major: e^(E - max E)
  const double* on = nullptr;     // (T + 1) x kLanes: 1 where the lane's chain has frame t, else 0
  double* F = nullptr;            // T x K x kLanes node potentials, made node factors
  double safeGap = 0.0;           // deep factors above this gap are refused
  double* sumMax = nullptr;       // kLanes: the sum of the frames' largest potentials
  double* A = nullptr;            // T x K x kLanes forward vectors, then marginals
  double* inv = nullptr;          // T x kLanes: 1 / c_t, 0 past a lane's end
  double* sums = nullptr;         // K x K x kLanes summed edge terms (column-major)
  double* product = nullptr;      // kLanes: the normalisers' product (mantissa in [1, 2))
  long long* exponent = nullptr;  // kLanes: its exponent
  double* stats = nullptr;        // kStats x kLanes: what the checks look at (LaneStat)
  bool marginals = false;
};

}  // namespace

namespace fastkernels {
namespace {

#if !defined(__GNUC__)
// No vector extensions: eight doubles one at a time, with Oct's interface.
struct Scalar8 {
  static constexpr int kParts = 8;
  static constexpr int kLanes = 1;
  double p[8];
  friend Scalar8 operator+(const Scalar8& a, const Scalar8& b) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = a.p[i] + b.p[i];
    return r;
  }
  Scalar8& operator+=(const Scalar8& o) {
    for (int i = 0; i < 8; ++i) p[i] += o.p[i];
    return *this;
  }
  friend Scalar8 lower(const Scalar8& a, const Scalar8& b) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = a.p[i] < b.p[i] ? a.p[i] : b.p[i];
    return r;
  }
  friend Scalar8 exp8(const Scalar8& x) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = expCore<double, long long>(x.p[i]);
    return r;
  }
  friend Scalar8 atLeast(const Scalar8& a, const Scalar8& b) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = a.p[i] < b.p[i] ? b.p[i] : a.p[i];
    return r;
  }
  friend Scalar8 operator*(const Scalar8& a, const Scalar8& b) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = a.p[i] * b.p[i];
    return r;
  }
  friend Scalar8 operator*(const Scalar8& a, double s) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = a.p[i] * s;
    return r;
  }
  friend Scalar8 operator*(double s, const Scalar8& a) {
    Scalar8 r;
    for (int i = 0; i < 8; ++i) r.p[i] = s * a.p[i];
    return r;
  }
};
template <class V8>
inline V8 load8(const double* p) {
  V8 v;
  std::memcpy(v.p, p, sizeof v.p);
  return v;
}
template <class V8>
inline void store8(double* p, const V8& v) {
  std::memcpy(p, v.p, sizeof v.p);
}
#endif

// The part types of a vector of eight (native vectors or doubles) and
// their integer twins.
template <class V8>
using PartOf = typename std::remove_reference<decltype(V8{}.p[0])>::type;
template <class P>
struct IntOf {
  typedef long long type;
};
#if defined(__GNUC__)
template <>
struct IntOf<VD8> {
  typedef VI8 type;
};
template <>
struct IntOf<VD4> {
  typedef VI4 type;
};
template <>
struct IntOf<VD2> {
  typedef VI2 type;
};
#endif

// Eight 64-bit integers, as parts of V8's width.
template <class V8>
struct Bits8 {
  typename IntOf<PartOf<V8>>::type p[V8::kParts];
};

template <class V8>
FK_INLINE V8 splat(double x) {
  double v[8] = {x, x, x, x, x, x, x, x};
  return load8<V8>(v);
}

// 1 / c, lane by lane.
template <class V8>
FK_INLINE V8 reciprocal(const V8& c) {
  V8 r;
  for (int i = 0; i < V8::kParts; ++i) r.p[i] = 1.0 / c.p[i];
  return r;
}

template <class V8>
FK_INLINE V8 minus(const V8& a, const V8& b) {
  V8 r;
  for (int i = 0; i < V8::kParts; ++i) r.p[i] = a.p[i] - b.p[i];
  return r;
}

// product *= c, then product written as m 2^e with m in [1, 2): product
// becomes m, e is added to exponent (scaledchain::takeExponent, lane by lane).
template <class V8>
FK_INLINE void multiplyScale(V8& product, Bits8<V8>& exponent, const V8& c) {
  using I = typename IntOf<PartOf<V8>>::type;
  for (int i = 0; i < V8::kParts; ++i) {
    auto x = product.p[i] * c.p[i];
    I bits;
    std::memcpy(&bits, &x, sizeof bits);
    const I e = ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & static_cast<long long>(0x800fffffffffffffULL)) | (0x3ffLL << 52);
    std::memcpy(&x, &bits, sizeof x);
    product.p[i] = x;
    exponent.p[i] += e;
  }
}

template <class V8>
FK_INLINE void storeBits(long long* out, const Bits8<V8>& b) {
  std::memcpy(out, b.p, 8 * sizeof(long long));
}

// Node factors of every lane, in place of its potentials: FastChain's
// (e^(x - m_t) for the frame's largest potential m_t, summed into sumMax),
// the exponentials by expBelow's rule (the polynomial from -708 up, the
// library's exp below, where the run also looks for the underflowing gaps
// that FastChain refuses).
template <class V8, int K>
FK_INLINE void laneFactors(const LaneJob& j) {
  const V8 zero = splat<V8>(0.0);
  V8 sumMax = zero, lowest = zero, notFinite = zero;
  for (int f = 0; f < j.T; ++f) {
    double* e = j.F + static_cast<size_t>(f) * K * kLanes;
    V8 x[K];
    for (int s = 0; s < K; ++s) x[s] = load8<V8>(e + s * kLanes);
    V8 m = x[0];
    for (int s = 1; s < K; ++s) m = atLeast(m, x[s]);
    for (int s = 0; s < K; ++s) notFinite += minus(x[s], x[s]);
    sumMax += m;  // + 0 past a lane's end
    for (int s = 0; s < K; ++s) {
      const V8 d = minus(x[s], m);
      lowest = lower(d, lowest);
      store8(e + s * kLanes, d);
    }
  }
  store8(j.sumMax, sumMax);
  store8(j.stats + kNotFinite * kLanes, notFinite);
  double low[8], gapBad[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  store8(low, lowest);
  bool below = false;
  for (int i = 0; i < 8; ++i) below |= low[i] < kSmallestNormalLog;
  const size_t n = static_cast<size_t>(j.T) * K * kLanes;
  const V8 deep = splat<V8>(kSmallestNormalLog);
  for (size_t k = 0; k < n; k += 8) {
    const V8 d = load8<V8>(j.F + k);
    if (!below) {
      store8(j.F + k, exp8(d));
      continue;
    }
    double dd[8], out[8];
    store8(dd, d);
    store8(out, exp8(atLeast(d, deep)));
    for (int i = 0; i < 8; ++i) {
      if (!(dd[i] >= kSmallestNormalLog)) out[i] = std::exp(dd[i]);
      if (dd[i] < kSmallestNormalLog && dd[i] > j.safeGap) gapBad[i] = 1.0;
    }
    std::memcpy(j.F + k, out, sizeof out);
  }
  std::memcpy(j.stats + kDeepGap * kLanes, gapBad, sizeof gapBad);
}

// Forward pass of every lane: alpha_t = normalised (alpha_(t-1) E) o e_t,
// c_t its sum before normalising. on[t] is 1 in the lanes whose chain has
// frame t, else 0: past a chain's end, c_t counts as 1 and 1 / c_t as 0.
template <class V8, int K>
FK_INLINE void laneForward(const LaneJob& j) {
  const double* E = j.table;
  const V8 one = splat<V8>(1.0), zero = splat<V8>(0.0);
  V8 product = one, lowC = splat<V8>(HUGE_VAL), notFiniteC = zero;
  Bits8<V8> exponent{};
  laneFactors<V8, K>(j);
  V8 cur[K];
  for (int f = 0; f < j.T; ++f) {
    const double* e = j.F + static_cast<size_t>(f) * K * kLanes;
    const V8 on = load8<V8>(j.on + static_cast<size_t>(f) * kLanes);
    V8 c;
    if (f == 0) {
      for (int b = 0; b < K; ++b) cur[b] = load8<V8>(e + b * kLanes);
      c = cur[0];
      for (int b = 1; b < K; ++b) c += cur[b];
    } else {
      V8 acc[K];
      for (int b = 0; b < K; ++b) acc[b] = cur[0] * E[b * K];
      for (int a = 1; a < K; ++a)
        for (int b = 0; b < K; ++b) acc[b] += cur[a] * E[a + b * K];
      for (int b = 0; b < K; ++b) cur[b] = acc[b] * load8<V8>(e + b * kLanes);
      c = cur[0];
      for (int b = 1; b < K; ++b) c += cur[b];
      lowC = lower(c, lowC);
      notFiniteC += minus(c, c);
    }
    const V8 r = reciprocal(c);
    double* out = j.A + static_cast<size_t>(f) * K * kLanes;
    for (int b = 0; b < K; ++b) {
      cur[b] = cur[b] * r;
      store8(out + b * kLanes, cur[b]);
    }
    if (j.marginals) store8(j.inv + static_cast<size_t>(f) * kLanes, r * on);
    multiplyScale(product, exponent, c * on + minus(one, on));
  }
  store8(j.product, product);
  storeBits(j.exponent, exponent);
  store8(j.stats + kLowestC * kLanes, lowC);
  store8(j.stats + kNotFiniteC * kLanes, notFiniteC);
}

// Backward pass: beta_(t-1) = E (e_t o beta_t / c_t), from beta = 1 at each
// chain's last frame (on[t + 1] = 0 there and past it); the marginals
// overwrite alpha, the summed edge terms alpha_(t-1)(a) (e_t o beta_t /
// c_t)(b) go into sums.
template <class V8, int K>
FK_INLINE void laneBackward(const LaneJob& j) {
  const double* E = j.table;
  const V8 one = splat<V8>(1.0), zero = splat<V8>(0.0), minusOne = splat<V8>(-1.0);
  V8 lowDev = zero, highDev = zero, notFiniteDev = zero, highBeta = zero;
  V8 beta[K], sums[K * K];
  for (int s = 0; s < K; ++s) beta[s] = one;
  for (int k = 0; k < K * K; ++k) sums[k] = zero;
  for (int f = j.T - 1; f >= 0; --f) {
    const V8 keep = load8<V8>(j.on + static_cast<size_t>(f + 1) * kLanes);
    const V8 start = minus(one, keep);
    for (int s = 0; s < K; ++s) beta[s] = beta[s] * keep + start;
    double* at = j.A + static_cast<size_t>(f) * K * kLanes;
    V8 total = zero;
    for (int s = 0; s < K; ++s) {
      const V8 p = load8<V8>(at + s * kLanes) * beta[s];
      store8(at + s * kLanes, p);
      total = s == 0 ? p : total + p;
    }
    const V8 dev = total + minusOne;
    lowDev = lower(dev, lowDev);
    highDev = atLeast(highDev, dev);
    notFiniteDev += minus(dev, dev);
    if (f == 0) break;
    const double* e = j.F + static_cast<size_t>(f) * K * kLanes;
    const V8 r = load8<V8>(j.inv + static_cast<size_t>(f) * kLanes);
    V8 wv[K];
    for (int b = 0; b < K; ++b) wv[b] = load8<V8>(e + b * kLanes) * beta[b] * r;
    const double* prevRow = j.A + static_cast<size_t>(f - 1) * K * kLanes;
    V8 prev[K];
    for (int a = 0; a < K; ++a) prev[a] = load8<V8>(prevRow + a * kLanes);
    for (int a = 0; a < K; ++a) beta[a] = E[a] * wv[0];
    for (int b = 1; b < K; ++b)
      for (int a = 0; a < K; ++a) beta[a] += E[a + b * K] * wv[b];
    for (int b = 0; b < K; ++b)
      for (int a = 0; a < K; ++a) sums[a + b * K] += prev[a] * wv[b];
    for (int a = 0; a < K; ++a) highBeta = atLeast(highBeta, beta[a]);
  }
  for (int k = 0; k < K * K; ++k) store8(j.sums + k * kLanes, sums[k]);
  store8(j.stats + kLowDev * kLanes, lowDev);
  store8(j.stats + kHighDev * kLanes, highDev);
  store8(j.stats + kNotFiniteDev * kLanes, notFiniteDev);
  store8(j.stats + kHighBeta * kLanes, highBeta);
}

template <class V8, int K>
FK_INLINE void laneRun(const LaneJob& j) {
  laneForward<V8, K>(j);
  if (j.marginals) laneBackward<V8, K>(j);
}

template <class V8>
FK_INLINE void laneRunAny(const LaneJob& j) {
  switch (j.K) {
#define FK_LANES_K(k)  \
  case k:              \
    laneRun<V8, k>(j); \
    break;
    FK_LANES_K(1)
    FK_LANES_K(2)
    FK_LANES_K(3)
    FK_LANES_K(4)
    FK_LANES_K(5)
    FK_LANES_K(6)
    FK_LANES_K(7)
    FK_LANES_K(8)
    FK_LANES_K(9)
    FK_LANES_K(10)
    FK_LANES_K(11)
    FK_LANES_K(12)
    FK_LANES_K(13)
    FK_LANES_K(14)
    FK_LANES_K(15)
    FK_LANES_K(16)
#undef FK_LANES_K
    default:
      break;
  }
}

#if defined(__GNUC__)
#if defined(__x86_64__) || defined(__i386__)
#define FK_LANES_X86 1
__attribute__((target("avx512f"))) void lanesAvx512(const LaneJob& j) {
  laneRunAny<V512>(j);
}
__attribute__((target("avx2"))) void lanesAvx2(const LaneJob& j) {
  laneRunAny<V256>(j);
}
#endif
void lanesPlain(const LaneJob& j) {
  laneRunAny<V128>(j);
}
#else
void lanesPlain(const LaneJob& j) {
  laneRunAny<Scalar8>(j);
}
#endif

// The version the other kernels run with (FastChainKernels.h).
void lanes(const LaneJob& j) {
#ifdef FK_LANES_X86
  const char* target = kernelTarget();
  if (std::strcmp(target, "avx512") == 0) return lanesAvx512(j);
  if (std::strcmp(target, "avx2") == 0) return lanesAvx2(j);
#endif
  lanesPlain(j);
}

}  // namespace
}  // namespace fastkernels

bool LaneChains::serves(int K) {
  return K >= 1 && K <= kMaxStates && fastkernels::vectorMath();
}

bool LaneChains::transitions(const double* E, int K, double& eMax) {
  // FastChain::exponentiateTransitions, without its padded copies.
  const size_t KK = static_cast<size_t>(K) * K;
  double eMin = 0.0;
  if (!fastkernels::finiteRange(E, KK, eMax, eMin)) return false;
  if (!(eMax - eMin <= kLargestTransitionRange)) return false;
  safeGap = -(2.0 * (eMax - eMin) + kNegligibleGap);
  table.resize(KK);
  fastkernels::expBelow(E, eMax, static_cast<int>(KK), table.data());
  return true;
}

void LaneChains::scores(Lane* lanes, int n, const double* E, int K) const {
  // DirectLayout::scoreFromPotentials of each lane given labels (the node
  // terms in frame order, then the edge terms), the lanes' sums side by
  // side.
  double score[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int t = 0; t < frames; ++t) {
    const double* x = F.data() + static_cast<size_t>(t) * K * kLanes;
    for (int l = 0; l < n; ++l) {
      const int* y = lanes[l].y;
      if (y == nullptr || t >= lanes[l].T || y[t] < 0 || y[t] >= K) continue;
      score[l] += x[y[t] * kLanes + l];
    }
  }
  for (int t = 1; t < frames; ++t)
    for (int l = 0; l < n; ++l) {
      const int* y = lanes[l].y;
      if (y == nullptr || t >= lanes[l].T) continue;
      const int a = y[t - 1], b = y[t];
      if (a >= 0 && a < K && b >= 0 && b < K) score[l] += E[a + static_cast<size_t>(b) * K];
    }
  for (int l = 0; l < n; ++l) lanes[l].score = score[l];
}

bool LaneChains::run(Lane* lanes, int n, const double* E, int K, bool marginals) {
  for (int l = 0; l < n; ++l) lanes[l].ok = false;
  if (n < 1 || n > kLanes || !serves(K)) return false;
  double eMax = 0.0;
  if (!transitions(E, K, eMax)) return false;
  frames = 0;
  for (int l = 0; l < n; ++l) frames = std::max(frames, lanes[l].T);
  const size_t TK8 = static_cast<size_t>(frames) * K * kLanes;
  // Each lane's potentials, lane by lane ([t][s][lane]); past a lane's end
  // (and in unused lanes) potentials 0, whose factors 1 keep the lane's
  // values finite (never reported).
  F.resize(TK8);
  inv.resize(static_cast<size_t>(frames) * kLanes);
  A.resize(TK8);
  sums.resize(static_cast<size_t>(K) * K * kLanes);
  on.assign(static_cast<size_t>(frames + 1) * kLanes, 0.0);
  double sumMax[kLanes];
  int length[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int l = 0; l < n; ++l) {
    length[l] = std::max(0, lanes[l].T);
    for (int t = 0; t < length[l]; ++t) on[static_cast<size_t>(t) * kLanes + l] = 1.0;
  }
  for (int t = 0; t < frames; ++t) {
    double* d = F.data() + static_cast<size_t>(t) * K * kLanes;
    for (int l = 0; l < kLanes; ++l) {
      if (t < length[l]) {
        const double* x = lanes[l].N + static_cast<size_t>(t) * K;
        for (int k = 0; k < K; ++k) d[k * kLanes + l] = x[k];
      } else {
        for (int k = 0; k < K; ++k) d[k * kLanes + l] = 0.0;
      }
    }
  }
  scores(lanes, n, E, K);

  double product[kLanes];
  long long exponent[kLanes];
  // Neutral where a pass does not run.
  double stats[kStats * kLanes];
  for (int i = 0; i < kStats * kLanes; ++i) stats[i] = i / kLanes == kLowestC ? HUGE_VAL : 0.0;
  LaneJob job;
  job.K = K;
  job.T = frames;
  job.table = table.data();
  job.on = on.data();
  job.F = F.data();
  job.A = A.data();
  job.inv = inv.data();
  job.sums = sums.data();
  job.product = product;
  job.exponent = exponent;
  job.stats = stats;
  job.marginals = marginals;
  job.safeGap = safeGap;
  job.sumMax = sumMax;
  fastkernels::lanes(job);

  for (int l = 0; l < n; ++l) {
    Lane& lane = lanes[l];
    // FastChain's refusals: a potential that is not finite, a deep gap, a
    // normaliser at or below 1e-280 or not finite, node marginals whose sum
    // is more than 1e-6 from 1, a backward value above 1e280.
    auto stat = [&](LaneStat k) { return stats[k * kLanes + l]; };
    if (lanes[l].T < 1 || stat(kNotFinite) != 0.0 || stat(kDeepGap) != 0.0 ||
        !(stat(kLowestC) > 1e-280) || stat(kNotFiniteC) != 0.0 || stat(kLowDev) < -1e-6 ||
        stat(kHighDev) > 1e-6 || stat(kNotFiniteDev) != 0.0 || stat(kHighBeta) > 1e280)
      continue;
    const double sumLog = std::log(product[l]) + static_cast<double>(exponent[l]) * kLn2;
    lane.logZ = sumMax[l] + (sumLog + eMax * (lane.T - 1));
    if (!std::isfinite(lane.logZ)) continue;
    lane.ok = true;
    if (!marginals) continue;
    const size_t KK = static_cast<size_t>(K) * K;
    for (size_t k = 0; k < KK; ++k) lane.C[k] = sums[k * kLanes + l] * table[k];
  }
  if (marginals) {
    // The marginals back to each chain, frame by frame (each frame's lanes
    // read together, each chain's rows written in order).
    for (int t = 0; t < frames; ++t) {
      const double* a = A.data() + static_cast<size_t>(t) * K * kLanes;
      for (int l = 0; l < n; ++l) {
        if (!lanes[l].ok || t >= lanes[l].T) continue;
        double* p = lanes[l].P + static_cast<size_t>(t) * K;
        for (int k = 0; k < K; ++k) p[k] = a[k * kLanes + l];
      }
    }
  }
  return true;
}
