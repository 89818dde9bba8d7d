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
  // With labels: T x kLanes each, the lane's label at frame t (-1 where it
  // has none: unlabelled, past its end) and the potential of its labelled
  // transition into frame t (0 where none); the lanes' scores go to score.
  const double* label = nullptr;
  const double* edgeScore = nullptr;
  double* score = nullptr;
  int steady = 0;  // frames 0 .. steady - 1 are in every used lane's chain
  bool marginals = false;
  bool observed = false;  // (with labels) marginals stored less the labels' indicators
  // Factors by the two-pass rule (laneFactors), else in the forward pass;
  // deep is set there when some factor falls below the polynomial's range
  // (the run is then made again with careful set).
  bool careful = false;
  bool* deep = nullptr;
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

// x in the lanes where key equals k, else y.
template <class V8>
FK_INLINE V8 pickWhere(const V8& key, const V8& k, const V8& x, const V8& y) {
  V8 r;
  for (int i = 0; i < V8::kParts; ++i) r.p[i] = key.p[i] == k.p[i] ? x.p[i] : y.p[i];
  return r;
}

// The labelled state's potential of one frame (0 where the lane has no
// label): added to the lane's score, it adds what scoreFromPotentials adds
// (a score that starts at +0 never is -0, so + 0 leaves it as it is).
template <class V8, int K>
FK_INLINE V8 labelled(const double* label, const V8* x) {
  const V8 lab = load8<V8>(label);
  V8 sel = splat<V8>(0.0);
  for (int s = 0; s < K; ++s) sel = pickWhere(lab, splat<V8>(s), x[s], sel);
  return sel;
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
  V8 sumMax = zero, lowest = zero, notFinite = zero, score = zero;
  for (int f = 0; f < j.T; ++f) {
    double* e = j.F + static_cast<size_t>(f) * K * kLanes;
    V8 x[K];
    for (int s = 0; s < K; ++s) x[s] = load8<V8>(e + s * kLanes);
    V8 m = x[0];
    for (int s = 1; s < K; ++s) m = atLeast(m, x[s]);
    for (int s = 0; s < K; ++s) notFinite += minus(x[s], x[s]);
    sumMax += m;  // + 0 past a lane's end
    if (j.label != nullptr) score += labelled<V8, K>(j.label + static_cast<size_t>(f) * kLanes, x);
    for (int s = 0; s < K; ++s) {
      const V8 d = minus(x[s], m);
      lowest = lower(d, lowest);
      store8(e + s * kLanes, d);
    }
  }
  store8(j.sumMax, sumMax);
  store8(j.stats + kNotFinite * kLanes, notFinite);
  if (j.label != nullptr) store8(j.score, score);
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
// Fused: each frame's factors taken as laneFactors takes them, in the same
// loop (their exponentials fill the gaps of the recursion's dependent
// steps); false, *j.deep set, when a factor falls below the polynomial's
// range, where only laneFactors' rule gives FastChain's factors.
template <class V8, int K, bool kFused>
FK_INLINE bool laneForward(const LaneJob& j) {
  const double* E = j.table;
  // The job's fields in locals (stores through its pointers would make
  // the compiler read them again at every frame).
  const int T = j.T;
  double* const F = j.F;
  double* const A = j.A;
  double* const inv = j.inv;
  const double* const onRows = j.on;
  const double* const label = j.label;
  const bool marginals = j.marginals;
  const V8 one = splat<V8>(1.0), zero = splat<V8>(0.0), deep = splat<V8>(kSmallestNormalLog);
  V8 product = one, lowC = splat<V8>(HUGE_VAL), notFiniteC = zero;
  V8 sumMax = zero, lowest = zero, notFinite = zero, score = zero;
  Bits8<V8> exponent{};
  if (!kFused) laneFactors<V8, K>(j);
  V8 cur[K];
  for (int b = 0; b < K; ++b) cur[b] = zero;  // set at frame 0
  for (int f = 0; f < T; ++f) {
    double* e = F + static_cast<size_t>(f) * K * kLanes;
    V8 ef[K];
    if (kFused) {
      V8 x[K];
      for (int s = 0; s < K; ++s) x[s] = load8<V8>(e + s * kLanes);
      V8 m = x[0];
      for (int s = 1; s < K; ++s) m = atLeast(m, x[s]);
      for (int s = 0; s < K; ++s) notFinite += minus(x[s], x[s]);
      sumMax += m;  // + 0 past a lane's end
      if (label != nullptr) score += labelled<V8, K>(label + static_cast<size_t>(f) * kLanes, x);
      for (int s = 0; s < K; ++s) {
        const V8 d = minus(x[s], m);
        lowest = lower(d, lowest);
        ef[s] = exp8(atLeast(d, deep));  // exp8(d) where d is not below deep
      }
      if (marginals)
        for (int s = 0; s < K; ++s) store8(e + s * kLanes, ef[s]);
    } else {
      for (int s = 0; s < K; ++s) ef[s] = load8<V8>(e + s * kLanes);
    }
    const V8 on = load8<V8>(onRows + static_cast<size_t>(f) * kLanes);
    V8 c;
    if (f == 0) {
      for (int b = 0; b < K; ++b) cur[b] = ef[b];
      c = cur[0];
      for (int b = 1; b < K; ++b) c += cur[b];
    } else {
      V8 acc[K];
      for (int b = 0; b < K; ++b) acc[b] = cur[0] * E[b * K];
      for (int a = 1; a < K; ++a)
        for (int b = 0; b < K; ++b) acc[b] += cur[a] * E[a + b * K];
      for (int b = 0; b < K; ++b) cur[b] = acc[b] * ef[b];
      c = cur[0];
      for (int b = 1; b < K; ++b) c += cur[b];
      lowC = lower(c, lowC);
      notFiniteC += minus(c, c);
    }
    const V8 r = reciprocal(c);
    for (int b = 0; b < K; ++b) cur[b] = cur[b] * r;
    if (marginals) {
      double* out = A + static_cast<size_t>(f) * K * kLanes;
      for (int b = 0; b < K; ++b) store8(out + b * kLanes, cur[b]);
      store8(inv + static_cast<size_t>(f) * kLanes, r * on);
    }
    multiplyScale(product, exponent, c * on + minus(one, on));
  }
  store8(j.product, product);
  storeBits(j.exponent, exponent);
  store8(j.stats + kLowestC * kLanes, lowC);
  store8(j.stats + kNotFiniteC * kLanes, notFiniteC);
  if (!kFused) return true;
  store8(j.sumMax, sumMax);
  store8(j.stats + kNotFinite * kLanes, notFinite);
  store8(j.stats + kDeepGap * kLanes, zero);
  if (label != nullptr) store8(j.score, score);
  double low[8];
  store8(low, lowest);
  for (int i = 0; i < 8; ++i)
    if (low[i] < kSmallestNormalLog) {
      *j.deep = true;
      return false;
    }
  return true;
}

// The labelled transitions' potentials added to the lanes' scores, after
// their frames' (scoreFromPotentials's order).
template <class V8>
FK_INLINE void laneEdgeScores(const LaneJob& j) {
  if (j.label == nullptr) return;
  V8 score = load8<V8>(j.score);
  for (int f = 1; f < j.T; ++f) score += load8<V8>(j.edgeScore + static_cast<size_t>(f) * kLanes);
  store8(j.score, score);
}

// Backward pass: beta_(t-1) = E (e_t o beta_t / c_t), from beta = 1 at each
// chain's last frame (on[t + 1] = 0 there and past it); the marginals
// overwrite alpha, the summed edge terms alpha_(t-1)(a) (e_t o beta_t /
// c_t)(b) go into sums.
template <class V8, int K>
FK_INLINE void laneBackward(const LaneJob& j) {
  const double* E = j.table;
  // The job's fields in locals (stores through its pointers would make
  // the compiler read them again at every frame).
  const int T = j.T;
  double* const F = j.F;
  double* const A = j.A;
  double* const inv = j.inv;
  const double* const onRows = j.on;
  const double* const label = j.label;
  const bool observed = j.observed;
  const int steady = j.steady;
  const V8 one = splat<V8>(1.0), zero = splat<V8>(0.0), minusOne = splat<V8>(-1.0);
  V8 lowDev = zero, highDev = zero, notFiniteDev = zero, highBeta = zero;
  V8 beta[K], sums[K * K];
  for (int s = 0; s < K; ++s) beta[s] = one;
  for (int k = 0; k < K * K; ++k) sums[k] = zero;
  for (int f = T - 1; f >= 0; --f) {
    if (f + 1 >= steady) {
      // beta back to 1 where a chain ends (while every used lane goes on,
      // keep is 1 in them and beta 1 + 0 its own bits: nothing to do).
      const V8 keep = load8<V8>(onRows + static_cast<size_t>(f + 1) * kLanes);
      const V8 start = minus(one, keep);
      for (int s = 0; s < K; ++s) beta[s] = beta[s] * keep + start;
    }
    double* at = A + static_cast<size_t>(f) * K * kLanes;
    V8 total = zero;
    if (observed) {
      // Stored less the indicator of the frame's label.
      const V8 lab = load8<V8>(label + static_cast<size_t>(f) * kLanes);
      for (int s = 0; s < K; ++s) {
        const V8 p = load8<V8>(at + s * kLanes) * beta[s];
        store8(at + s * kLanes, pickWhere(lab, splat<V8>(s), minus(p, one), p));
        total = s == 0 ? p : total + p;
      }
    } else {
      for (int s = 0; s < K; ++s) {
        const V8 p = load8<V8>(at + s * kLanes) * beta[s];
        store8(at + s * kLanes, p);
        total = s == 0 ? p : total + p;
      }
    }
    const V8 dev = total + minusOne;
    lowDev = lower(dev, lowDev);
    highDev = atLeast(highDev, dev);
    notFiniteDev += minus(dev, dev);
    if (f == 0) break;
    const double* e = F + static_cast<size_t>(f) * K * kLanes;
    const V8 r = load8<V8>(inv + static_cast<size_t>(f) * kLanes);
    V8 wv[K];
    for (int b = 0; b < K; ++b) wv[b] = load8<V8>(e + b * kLanes) * beta[b] * r;
    const double* prevRow = A + static_cast<size_t>(f - 1) * K * kLanes;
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
  if (j.careful)
    laneForward<V8, K, false>(j);
  else if (!laneForward<V8, K, true>(j))
    return;  // to be made again, carefully
  laneEdgeScores<V8>(j);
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

#ifdef FK_LANES_X86
// Lanes i0 .. i7 of a and b side by side (0-7: a's, 8-15: b's).
#if defined(__clang__)
#define FK_SHUFFLE8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
  __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
#define FK_SHUFFLE8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
  __builtin_shuffle(a, b, VI8{i0, i1, i2, i3, i4, i5, i6, i7})
#endif

// 8 x 8 transposes: o[i] = (r[0][i], ..., r[7][i]), in three rounds of
// two-vector shuffles (pairs, then pairs of pairs, then halves).
FK_INLINE void transpose8(const VD8* r, VD8* o) {
  VD8 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = FK_SHUFFLE8(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    t[i + 1] = FK_SHUFFLE8(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = FK_SHUFFLE8(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = FK_SHUFFLE8(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 2] = FK_SHUFFLE8(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 3] = FK_SHUFFLE8(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    o[i] = FK_SHUFFLE8(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    o[i + 4] = FK_SHUFFLE8(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}
#undef FK_SHUFFLE8

// Entries j0 .. j1 - 1 (whole blocks of 8) of the 8 rows into lanes: entry
// j of row l to out[j kLanes + l].
__attribute__((target("avx512f"))) void toLanesAvx512(const double* const* rows, size_t j0,
                                                      size_t j1, double* out) {
  for (size_t j = j0; j < j1; j += 8) {
    VD8 r[8], o[8];
    for (int l = 0; l < 8; ++l) std::memcpy(&r[l], rows[l] + j, sizeof r[l]);
    transpose8(r, o);
    for (int i = 0; i < 8; ++i) std::memcpy(out + (j + i) * kLanes, &o[i], sizeof o[i]);
  }
}

// The other way: in[j kLanes + l] to entry j of row l.
__attribute__((target("avx512f"))) void fromLanesAvx512(const double* in, size_t j0, size_t j1,
                                                        double* const* rows) {
  for (size_t j = j0; j < j1; j += 8) {
    VD8 r[8], o[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], in + (j + i) * kLanes, sizeof r[i]);
    transpose8(r, o);
    for (int l = 0; l < 8; ++l) std::memcpy(rows[l] + j, &o[l], sizeof o[l]);
  }
}
#endif

// Whole blocks of 8 entries of the rows moved by the vector transposes (0
// where no version has them): entries 0 .. the result - 1 are done.
size_t toLanes(const double* const* rows, size_t count, double* out) {
#ifdef FK_LANES_X86
  if (std::strcmp(kernelTarget(), "avx512") == 0) {
    const size_t whole = count / 8 * 8;
    toLanesAvx512(rows, 0, whole, out);
    return whole;
  }
#endif
  (void)rows;
  (void)count;
  (void)out;
  return 0;
}
size_t fromLanes(const double* in, size_t count, double* const* rows) {
#ifdef FK_LANES_X86
  if (std::strcmp(kernelTarget(), "avx512") == 0) {
    const size_t whole = count / 8 * 8;
    fromLanesAvx512(in, 0, whole, rows);
    return whole;
  }
#endif
  (void)in;
  (void)count;
  (void)rows;
  return 0;
}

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
  // FastChain::exponentiateTransitions, without its padded copies. The
  // runs of one evaluation share their transitions: the last table is kept
  // with the potentials it came from and taken again after one comparison.
  const size_t KK = static_cast<size_t>(K) * K;
  if (tableFrom.size() == KK && std::memcmp(tableFrom.data(), E, KK * sizeof(double)) == 0) {
    eMax = tableMax;
    return true;
  }
  tableFrom.clear();
  double eMin = 0.0;
  if (!fastkernels::finiteRange(E, KK, eMax, eMin)) return false;
  if (!(eMax - eMin <= kLargestTransitionRange)) return false;
  safeGap = -(2.0 * (eMax - eMin) + kNegligibleGap);
  table.resize(KK);
  fastkernels::expBelow(E, eMax, static_cast<int>(KK), table.data());
  tableFrom.assign(E, E + KK);
  tableMax = eMax;
  return true;
}

void LaneChains::spread(const Lane* lanes, int n, int K) {
  // Lane l of frame t, state k at (t K + k) kLanes + l: each lane's T x K
  // potentials are one run of entries kLanes apart, potentials 0 after it
  // (unused lanes read zeros). The entries all lanes have go in blocks
  // through the vector transposes where the kernels have them.
  const size_t all = static_cast<size_t>(frames) * K;
  if (zeros.size() < all) zeros.resize(all, 0.0);
  const double* rows[kLanes];
  size_t have[kLanes];
  size_t common = all;
  for (int l = 0; l < kLanes; ++l) {
    rows[l] = l < n ? lanes[l].N : zeros.data();
    have[l] = l < n ? static_cast<size_t>(std::max(0, lanes[l].T)) * K : all;
    common = std::min(common, have[l]);
  }
  const size_t done = fastkernels::toLanes(rows, common, F.data());
  for (int l = 0; l < kLanes; ++l) {
    double* d = F.data() + l;
    const double* x = rows[l];
    for (size_t i = done; i < have[l]; ++i) d[i * kLanes] = x[i];
    for (size_t i = std::max(done, have[l]); i < all; ++i) d[i * kLanes] = 0.0;
  }
}

void LaneChains::spreadLabels(const Lane* lanes, int n, const double* E, int K) {
  // Each lane's label per frame (-1 where it has none) and the potential of
  // its labelled transition into the frame (0 where none), for the kernel's
  // scores (DirectLayout::scoreFromPotentials's terms, which the kernel adds
  // in its order): written lane by lane, then into the lanes by the
  // transposes. On the way, each lane's labelled transitions as runs of one
  // transition (index a + b K, count), in frame order.
  const size_t T8 = static_cast<size_t>(frames);
  rows.resize(2 * kLanes * T8);
  runs.resize(static_cast<size_t>(n) * std::max(1, frames));
  for (int l = 0; l < kLanes; ++l) {
    double* lab = rows.data() + static_cast<size_t>(l) * T8;
    double* es = rows.data() + static_cast<size_t>(kLanes + l) * T8;
    const int* y = l < n ? lanes[l].y : nullptr;
    const int T = y != nullptr ? std::max(0, lanes[l].T) : 0;
    Run* run = l < n ? runs.data() + static_cast<size_t>(l) * std::max(1, frames) : nullptr;
    // The current run in registers (a count in memory would make each frame
    // wait for the last one's store).
    int count = 0, prev = -1, at = -1, times = 0;
    for (int t = 0; t < T; ++t) {
      const int s = y[t];
      const bool in = s >= 0 && s < K;
      lab[t] = in ? s : -1.0;
      double e = 0.0;
      if (in && prev >= 0) {
        const int k = prev + s * K;
        e = E[k];
        if (k != at) {
          if (times > 0) run[count++] = Run{at, times};
          at = k;
          times = 0;
        }
        ++times;
      }
      es[t] = e;
      prev = in ? s : -1;
    }
    if (times > 0) run[count++] = Run{at, times};
    if (l < n) runCount[l] = count;
    for (size_t t = static_cast<size_t>(T); t < T8; ++t) {
      lab[t] = -1.0;
      es[t] = 0.0;
    }
  }
  const double* from[kLanes];
  for (int part = 0; part < 2; ++part) {
    double* to = part == 0 ? label.data() : edgeScore.data();
    for (int l = 0; l < kLanes; ++l)
      from[l] = rows.data() + static_cast<size_t>(part * kLanes + l) * T8;
    const size_t done = fastkernels::toLanes(from, T8, to);
    for (int l = 0; l < kLanes; ++l)
      for (size_t t = done; t < T8; ++t) to[t * kLanes + l] = from[l][t];
  }
}

namespace {

// C(k) less n, as n subtractions of 1 in a row give it, taken many at a
// time where each of them would be exact. For 1 <= v < 2^52, v - 1 is exact
// (v a multiple of its unit in the last place, which divides 1), so are
// v - 1 - 1 ... down to v - floor(v), and so is v - j in one step. For
// -2^52 < v <= -1 with |v| in [2^(e-1), 2^e), v - j is exact while |v| + j
// <= 2^e (the same binade, or its upper end). Elsewhere, one rounded step.
inline void takeOnes(double* C, int k, int n) {
  double v = C[k];
  constexpr double kBig = 4503599627370496.0;  // 2^52
  if (!(v < kBig && v > -kBig)) {
    for (int i = 0; i < n; ++i) v -= 1.0;  // not finite or huge: one by one
    C[k] = v;
    return;
  }
  if (v >= 1.0) {
    // Down to v - floor(v) in [0, 1) at most, exactly.
    const double whole = std::floor(v);
    if (whole >= n) {
      C[k] = v - n;
      return;
    }
    v -= whole;
    n -= static_cast<int>(whole);
  }
  for (; n > 0 && v > -1.0; --n) v -= 1.0;  // at most two steps to v <= -1
  while (n > 0) {
    // |v| in [2^(e-1), 2^e): the exact steps up to 2^e at once (2^e from
    // v's exponent field), then one step as it comes (across 2^e: rounded).
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t top = (((bits >> 52) & 0x7ff) + 1) << 52;
    double twoE = 0.0;
    std::memcpy(&twoE, &top, sizeof twoE);
    const double room = twoE + v;  // 2^e - |v|, exact
    const int exact = room >= n ? n : static_cast<int>(room);
    v -= exact;
    n -= exact;
    if (n > 0) {
      v -= 1.0;
      --n;
    }
  }
  C[k] = v;
}

}  // namespace

bool LaneChains::run(Lane* lanes, int n, const double* E, int K, bool marginals, bool observed) {
  for (int l = 0; l < n; ++l) lanes[l].ok = false;
  if (n < 1 || n > kLanes || !serves(K)) return false;
  double eMax = 0.0;
  if (!transitions(E, K, eMax)) return false;
  frames = 0;
  int steady = lanes[0].T;
  bool labels = false;
  int length[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int l = 0; l < n; ++l) {
    length[l] = std::max(0, lanes[l].T);
    frames = std::max(frames, length[l]);
    steady = std::min(steady, length[l]);
    labels |= lanes[l].y != nullptr;
  }
  const size_t TK8 = static_cast<size_t>(frames) * K * kLanes;
  // Each lane's potentials, lane by lane ([t][s][lane]); past a lane's end
  // (and in unused lanes) potentials 0, whose factors 1 keep the lane's
  // values finite (never reported).
  if (F.size() < TK8) F.resize(TK8);
  if (marginals) {
    if (A.size() < TK8) A.resize(TK8);
    inv.resize(static_cast<size_t>(frames) * kLanes);
  }
  sums.resize(static_cast<size_t>(K) * K * kLanes);
  on.resize(static_cast<size_t>(frames + 1) * kLanes);
  for (int t = 0; t <= frames; ++t)
    for (int l = 0; l < kLanes; ++l) on[static_cast<size_t>(t) * kLanes + l] = t < length[l];
  spread(lanes, n, K);
  if (labels) {
    label.resize(static_cast<size_t>(frames) * kLanes);
    edgeScore.resize(static_cast<size_t>(frames) * kLanes);
    spreadLabels(lanes, n, E, K);
  }

  double product[kLanes], score[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
  long long exponent[kLanes];
  double sumMax[kLanes];
  // Neutral where a pass does not run.
  double stats[kStats * kLanes];
  for (int i = 0; i < kStats * kLanes; ++i) stats[i] = i / kLanes == kLowestC ? HUGE_VAL : 0.0;
  bool deep = false;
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
  job.label = labels ? label.data() : nullptr;
  job.edgeScore = labels ? edgeScore.data() : nullptr;
  job.score = score;
  job.steady = steady;
  job.observed = marginals && observed && labels;
  job.deep = &deep;
  fastkernels::lanes(job);
  if (deep) {
    // A factor below the fused pass's range: the run again, with the
    // factors taken by the two-pass rule.
    spread(lanes, n, K);
    job.careful = true;
    fastkernels::lanes(job);
  }

  for (int l = 0; l < n; ++l) {
    Lane& lane = lanes[l];
    lane.score = score[l];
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
    if (!observed || lane.y == nullptr) continue;
    // Less the labelled transitions, one 1 at a time in frame order.
    const Run* run = runs.data() + static_cast<size_t>(l) * std::max(1, frames);
    for (int r = 0; r < runCount[l]; ++r) takeOnes(lane.C, run[r].k, run[r].n);
  }
  if (!marginals) return true;
  // The marginals back to each chain (T x K frame-major: entry i of the
  // lane's run; less the labels' indicators when observed), the entries
  // every taken lane has in blocks through the vector transposes (the other
  // lanes' into scratch).
  const size_t all = static_cast<size_t>(frames) * K;
  if (scratch.size() < all) scratch.resize(all);
  double* rows[kLanes];
  size_t have[kLanes];
  size_t common = all;
  for (int l = 0; l < kLanes; ++l) {
    const bool taken = l < n && lanes[l].ok;
    rows[l] = taken ? lanes[l].P : scratch.data();
    have[l] = taken ? static_cast<size_t>(lanes[l].T) * K : 0;
    if (taken) common = std::min(common, have[l]);
  }
  const size_t done = fastkernels::fromLanes(A.data(), common, rows);
  for (int l = 0; l < n; ++l) {
    if (!lanes[l].ok) continue;
    const double* a = A.data() + l;
    double* p = rows[l];
    for (size_t i = done; i < have[l]; ++i) p[i] = a[i * kLanes];
  }
  return true;
}
