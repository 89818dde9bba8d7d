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

// What a run hands to the kernel of its version.
struct LaneJob {
  int K = 0, T = 0;
  const double* table = nullptr;  // K x K column-major: e^(E - max E)
  const double* len = nullptr;    // kLanes chain lengths (0: unused lane)
  const double* F = nullptr;      // T x K x kLanes node factors
  double* A = nullptr;            // T x K x kLanes forward vectors, then marginals
  double* inv = nullptr;          // T x kLanes: 1 / c_t, 0 past a lane's end
  double* sums = nullptr;         // K x K x kLanes summed edge terms (column-major)
  double* product = nullptr;      // kLanes: the normalisers' product (mantissa in [1, 2))
  long long* exponent = nullptr;  // kLanes: its exponent
  long long* bad = nullptr;       // kLanes: nonzero where the chain is refused
  double belowTolerance = 0.0;    // the double below -1e-6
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

// a where t < len (the lane's chain has frame t), else b.
template <class V8>
FK_INLINE V8 inChain(const V8& t, const V8& len, const V8& a, const V8& b) {
  V8 r;
  for (int i = 0; i < V8::kParts; ++i) r.p[i] = t.p[i] < len.p[i] ? a.p[i] : b.p[i];
  return r;
}

// bad |= the lanes of the chains having frame t where x is outside (lo, hi]
// (or NaN).
template <class V8>
FK_INLINE void refuseOutside(Bits8<V8>& bad, const V8& t, const V8& len, const V8& x, double lo,
                             double hi) {
  using I = typename IntOf<PartOf<V8>>::type;
  const V8 low = splat<V8>(lo), high = splat<V8>(hi);
  for (int i = 0; i < V8::kParts; ++i) {
    const auto inside = (x.p[i] > low.p[i]) & (x.p[i] <= high.p[i]);
    const auto here = t.p[i] < len.p[i];
    bad.p[i] |= (I)(here & ~inside);
  }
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

// Forward pass of every lane: alpha_t = normalised (alpha_(t-1) E) o e_t,
// c_t its sum before normalising.
template <class V8, int K>
FK_INLINE void laneForward(const LaneJob& j) {
  const double* E = j.table;
  const V8 len = load8<V8>(j.len), one = splat<V8>(1.0), zero = splat<V8>(0.0);
  V8 product = one, t = zero;
  Bits8<V8> exponent{}, bad{};
  V8 cur[K];
  for (int f = 0; f < j.T; ++f, t = t + one) {
    const double* e = j.F + static_cast<size_t>(f) * K * kLanes;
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
      refuseOutside(bad, t, len, c, 1e-280, DBL_MAX);
    }
    const V8 r = reciprocal(c);
    double* out = j.A + static_cast<size_t>(f) * K * kLanes;
    for (int b = 0; b < K; ++b) {
      cur[b] = cur[b] * r;
      store8(out + b * kLanes, cur[b]);
    }
    if (j.marginals) store8(j.inv + static_cast<size_t>(f) * kLanes, inChain(t, len, r, zero));
    multiplyScale(product, exponent, inChain(t, len, c, one));
  }
  store8(j.product, product);
  storeBits(j.exponent, exponent);
  storeBits(j.bad, bad);
}

// Backward pass: beta_(t-1) = E (e_t o beta_t / c_t), from beta = 1 at each
// chain's last frame; the marginals overwrite alpha, the summed edge terms
// alpha_(t-1)(a) (e_t o beta_t / c_t)(b) go into sums.
template <class V8, int K>
FK_INLINE void laneBackward(const LaneJob& j) {
  const double* E = j.table;
  const V8 len = load8<V8>(j.len), one = splat<V8>(1.0), zero = splat<V8>(0.0);
  const V8 last = len + splat<V8>(-1.0);
  Bits8<V8> bad{};
  V8 beta[K], sums[K * K];
  for (int s = 0; s < K; ++s) beta[s] = one;
  for (int k = 0; k < K * K; ++k) sums[k] = zero;
  for (int f = j.T - 1; f >= 0; --f) {
    const V8 t = splat<V8>(f);
    // A chain's last frame (and the frames past it) start from beta = 1.
    for (int s = 0; s < K; ++s) beta[s] = inChain(t, last, beta[s], one);
    double* at = j.A + static_cast<size_t>(f) * K * kLanes;
    V8 total = zero;
    for (int s = 0; s < K; ++s) {
      const V8 p = load8<V8>(at + s * kLanes) * beta[s];
      store8(at + s * kLanes, p);
      total = s == 0 ? p : total + p;
    }
    // |total - 1| <= 1e-6, as FastChain checks it.
    refuseOutside(bad, t, len, total + splat<V8>(-1.0), j.belowTolerance, 1e-6);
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
    V8 bMax = zero;
    for (int a = 0; a < K; ++a) bMax = atLeast(bMax, beta[a]);
    refuseOutside(bad, t, len, bMax, -DBL_MAX, 1e280);
  }
  for (int k = 0; k < K * K; ++k) store8(j.sums + k * kLanes, sums[k]);
  Bits8<V8> before;
  std::memcpy(before.p, j.bad, sizeof before.p);
  for (int i = 0; i < V8::kParts; ++i) bad.p[i] |= before.p[i];
  storeBits(j.bad, bad);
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
  eMax = -HUGE_VAL;
  double eMin = HUGE_VAL;
  for (size_t k = 0; k < KK; ++k) {
    if (!std::isfinite(E[k])) return false;
    eMax = std::max(eMax, E[k]);
    eMin = std::min(eMin, E[k]);
  }
  if (!(eMax - eMin <= kLargestTransitionRange)) return false;
  safeGap = -(2.0 * (eMax - eMin) + kNegligibleGap);
  table.resize(KK);
  fastkernels::expBelow(E, eMax, static_cast<int>(KK), table.data());
  return true;
}

bool LaneChains::laneFactors(const Lane& lane, int l, int K, double& sumMax) {
  // FastChain's node factors without a mask (the frame's largest potential
  // taken out, a potential that is not finite or a gap that could matter
  // refused), the differences written into the lane; their exponentials are
  // taken for every lane at once (expBelow gives each value the same bits
  // wherever it lies).
  sumMax = 0.0;
  for (int t = 0; t < lane.T; ++t) {
    const double* x = lane.N + static_cast<size_t>(t) * K;
    double* d = F.data() + static_cast<size_t>(t) * K * kLanes + l;
    double m = x[0], z = 0.0;
    for (int s = 0; s < K; ++s) {
      m = std::max(m, x[s]);
      z += x[s] - x[s];
    }
    if (z != 0.0) return false;
    sumMax += m;
    double low = 0.0;
    for (int s = 0; s < K; ++s) low = std::min(low, d[s * kLanes] = x[s] - m);
    if (low < kSmallestNormalLog)
      for (int s = 0; s < K; ++s)
        if (d[s * kLanes] < kSmallestNormalLog && d[s * kLanes] > safeGap) return false;
  }
  return true;
}

bool LaneChains::run(Lane* lanes, int n, const double* E, int K, bool marginals) {
  for (int l = 0; l < n; ++l) lanes[l].ok = false;
  if (n < 1 || n > kLanes || !serves(K)) return false;
  double eMax = 0.0;
  if (!transitions(E, K, eMax)) return false;
  frames = 0;
  for (int l = 0; l < n; ++l) frames = std::max(frames, lanes[l].T);
  const size_t TK8 = static_cast<size_t>(frames) * K * kLanes;
  // Past a lane's end the factors are 1 (e^0): finite values that the lane
  // never reports.
  F.assign(TK8, 0.0);
  A.resize(TK8);
  inv.resize(static_cast<size_t>(frames) * kLanes);
  sums.resize(static_cast<size_t>(K) * K * kLanes);
  double len[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0}, sumMax[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool factorsOk[kLanes] = {false, false, false, false, false, false, false, false};
  for (int l = 0; l < n; ++l) {
    if (lanes[l].T < 1) continue;
    factorsOk[l] = laneFactors(lanes[l], l, K, sumMax[l]);
    // A refused lane runs on neutral factors (its results are not used).
    if (factorsOk[l])
      len[l] = lanes[l].T;
    else
      for (size_t k = static_cast<size_t>(l); k < TK8; k += kLanes) F[k] = 0.0;
  }
  fastkernels::expBelow(F.data(), 0.0, static_cast<int>(TK8), F.data());

  double product[kLanes];
  long long exponent[kLanes], bad[kLanes];
  LaneJob job;
  job.K = K;
  job.T = frames;
  job.table = table.data();
  job.len = len;
  job.F = F.data();
  job.A = A.data();
  job.inv = inv.data();
  job.sums = sums.data();
  job.product = product;
  job.exponent = exponent;
  job.bad = bad;
  job.marginals = marginals;
  job.belowTolerance = std::nextafter(-1e-6, -1.0);
  fastkernels::lanes(job);

  for (int l = 0; l < n; ++l) {
    Lane& lane = lanes[l];
    if (!factorsOk[l] || bad[l] != 0) continue;
    const double sumLog = std::log(product[l]) + static_cast<double>(exponent[l]) * kLn2;
    lane.logZ = sumMax[l] + (sumLog + eMax * (lane.T - 1));
    if (!std::isfinite(lane.logZ)) continue;
    lane.ok = true;
    if (!marginals) continue;
    for (int t = 0; t < lane.T; ++t) {
      const double* a = A.data() + static_cast<size_t>(t) * K * kLanes + l;
      double* p = lane.P + static_cast<size_t>(t) * K;
      for (int s = 0; s < K; ++s) p[s] = a[s * kLanes];
    }
    const size_t KK = static_cast<size_t>(K) * K;
    for (size_t k = 0; k < KK; ++k) lane.C[k] = sums[k * kLanes + l] * table[k];
  }
  return true;
}
