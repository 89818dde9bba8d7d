// Vectors of eight doubles for the kernel versions (AVX-512, AVX2, plain),
// each built with its own native width, and the vector exponential they
// share. Internal to the kernel files of this folder; every function is
// inlined into the version that calls it, so each version compiles them
// for its own instruction set.
#pragma once

#include <cstring>

// Products and sums stay separate instructions (no fused multiply-add), so
// the versions agree bit for bit: for the rest of every file that includes
// this one.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__GNUC__)
#define FK_INLINE __attribute__((always_inline)) inline
// The vectors never cross a call: every helper is inlined into the versions.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define FK_INLINE inline
#endif

namespace fastkernels {

// e^x for x <= 0, x >= -708 (the callers take the smaller ones), on a
// double or on a native vector (V, with I its 64-bit integer vector): the
// same operations either way, so the same bits. x = k ln 2 + r with
// |r| <= ln 2 / 2 (ln 2 in two parts, Cody and Waite), e^r by its Taylor
// polynomial of degree 13 (truncation below 2e-18 relative) in Estrin's
// form (few dependent steps), times 2^k made from its bits.
template <class V, class I>
FK_INLINE V expCore(const V& x) {
  const double log2e = 1.4426950408889634, ln2hi = 6.93147180369123816490e-01,
               ln2lo = 1.90821492927058770002e-10, shifter = 6755399441055744.0;  // 1.5 x 2^52
  // x / ln 2 + 1.5 x 2^52 holds the nearest integer k in its low bits.
  const V shifted = x * log2e + shifter;
  const V kd = shifted - shifter;
  const V r = (x - kd * ln2hi) - kd * ln2lo;
  const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const V q0 = r + 1.0, q1 = r * (1.0 / 6) + 0.5;
  const V q2 = r * (1.0 / 120) + 1.0 / 24, q3 = r * (1.0 / 5040) + 1.0 / 720;
  const V q4 = r * (1.0 / 362880) + 1.0 / 40320, q5 = r * (1.0 / 39916800) + 1.0 / 3628800;
  const V q6 = r * (1.0 / 6227020800) + 1.0 / 479001600;
  const V s0 = q1 * r2 + q0, s1 = q3 * r2 + q2, s2 = q5 * r2 + q4;
  const V u0 = s1 * r4 + s0, u1 = q6 * r4 + s2;
  const V p = u1 * r8 + u0;
  I k, base;
  const V shifterV = V{} + shifter;
  std::memcpy(&k, &shifted, sizeof k);
  std::memcpy(&base, &shifterV, sizeof base);
  const I bits = (k - base + 1023) << 52;
  V scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

#if defined(__GNUC__)

// Native vectors of 8, 4 and 2 doubles (AVX-512, AVX2, SSE2 or any other
// 128-bit set) and their 64-bit integer twins.
typedef double VD8 __attribute__((vector_size(64)));
typedef double VD4 __attribute__((vector_size(32)));
typedef double VD2 __attribute__((vector_size(16)));
typedef long long VI8 __attribute__((vector_size(64)));
typedef long long VI4 __attribute__((vector_size(32)));
typedef long long VI2 __attribute__((vector_size(16)));

// Eight doubles as 64 / sizeof(N) native vectors N (integer twin NI): the
// kernels are written once over this type and built with the native width
// of each version, so no value is wider than the version's registers (GCC
// keeps a 64-byte vector in memory where no register is that wide). Every
// operation works lane by lane: the same bits whatever the width.
template <class N, class NI>
struct Oct {
  static constexpr int kParts = static_cast<int>(64 / sizeof(N));
  static constexpr int kLanes = 8 / kParts;
  N p[kParts];

  // Lane i (0..7).
  FK_INLINE double operator[](int i) const { return p[i / kLanes][i % kLanes]; }

  FK_INLINE Oct& operator+=(const Oct& o) {
    for (int i = 0; i < kParts; ++i) p[i] += o.p[i];
    return *this;
  }
  FK_INLINE friend Oct operator+(const Oct& a, const Oct& b) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] + b.p[i];
    return r;
  }
  FK_INLINE friend Oct operator*(const Oct& a, const Oct& b) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] * b.p[i];
    return r;
  }
  FK_INLINE friend Oct operator*(const Oct& a, double s) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] * s;
    return r;
  }
  FK_INLINE friend Oct operator*(double s, const Oct& a) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = s * a.p[i];
    return r;
  }
  FK_INLINE friend Oct operator-(const Oct& a, double s) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] - s;
    return r;
  }
  // The smaller of a and b in each lane (b where a is not smaller).
  FK_INLINE friend Oct lower(const Oct& a, const Oct& b) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] < b.p[i] ? a.p[i] : b.p[i];
    return r;
  }
  // a, or b in the lanes where a is below b.
  FK_INLINE friend Oct atLeast(const Oct& a, const Oct& b) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = a.p[i] < b.p[i] ? b.p[i] : a.p[i];
    return r;
  }
  FK_INLINE friend Oct exp8(const Oct& x) {
    Oct r;
    for (int i = 0; i < kParts; ++i) r.p[i] = expCore<N, NI>(x.p[i]);
    return r;
  }
};

using V512 = Oct<VD8, VI8>;  // one AVX-512 register
using V256 = Oct<VD4, VI4>;  // two AVX2 registers
using V128 = Oct<VD2, VI2>;  // four SSE2 (or other 128-bit) registers

// Unaligned load and store, one native vector at a time (a copy of the
// whole would go through memory).
template <class V8>
FK_INLINE V8 load8(const double* p) {
  V8 v;
  for (int i = 0; i < V8::kParts; ++i) std::memcpy(&v.p[i], p + i * V8::kLanes, sizeof v.p[i]);
  return v;
}
template <class V8>
FK_INLINE void store8(double* p, const V8& v) {
  for (int i = 0; i < V8::kParts; ++i) std::memcpy(p + i * V8::kLanes, &v.p[i], sizeof v.p[i]);
}

#endif  // __GNUC__

}  // namespace fastkernels
