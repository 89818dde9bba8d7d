// Dense kernels of the fast chain path: the node products of a block of
// frames (potentials = values x weights, gradient += marginals x values),
// register-blocked and compiled for AVX-512, AVX2 and the plain x86-64 (or
// any other) instruction set in one build, each with vectors of its own
// width (8, 4, 2 doubles); the best one the processor runs is picked at the
// first call.
//
// Every output is summed in the same order as the plain loops (over raw
// features for a potential, over frames for a gradient entry), one product
// and one addition at a time (never fused), so all three versions give the
// same bits as each other and as the record sums.
#pragma once

#include <cstddef>

namespace fastkernels {

// NT[s * ldn + f] += sum over k = 0..R-1, in order, of XT[k * ldx + f] *
// W[s * R + k], for s in 0..K-1 and f in 0..8 * tiles - 1. XT may be read
// up to column 8 * tiles - 1 of every row.
void nodeProducts(double* NT, int ldn, const double* XT, int ldx, const double* W, int R, int K,
                  int tiles);

// The node sums of few states (K <= 8) with the frames in the vectors, read
// and written frame-major in place: N[i * ldn + s] = (from ? N[i * ldn + s]
// : +0) + the sum over k = 0..R-1, in order, of v(X[i * ldx + k]) * W[s * R
// + k], for frames i in 0..n-1 and s in 0..K-1 (v as for stateProducts).
// X is read up to entry R - 1 of each row only.
void frameProducts(double* N, int ldn, const double* X, int ldx, const double* W, int R, int K,
                   int n, int kind, bool from);
// True when frameProducts is the faster form of the node sums of K states
// with the kernels in use (stateProducts otherwise): the same bits either way.
bool frameLanes(int K);

// The same sums with the states in the vectors (for few states): N[i * ldn
// + s] += sum over k = 0..R-1, in order, of v(X[i * ldx + k]) * Wt[k * ldw +
// s], for frames i in 0..n-1 and s in 0..ldw-1 (ldw a multiple of 8, ldn >=
// ldw); v(x) = x, x * x or 1 for kind 0, 1, 2.
void stateProducts(double* N, int ldn, const double* X, int ldx, const double* Wt, int ldw, int R,
                   int n, int kind);

// G[s * R + k] += D[i * K + s] * XP[i * ldp + k], added for i = 0..n-1 in
// order, for s in 0..K-1 and k in 0..R-1. Rows ldp >= R apart, each read up
// to entry R8 - 1 (R8: R rounded up to a multiple of 8), the entries from R
// on not used (they may be the next row's).
void gradientProducts(double* G, const double* XP, int ldp, const double* D, int K, int R, int n);
// The part of gradientProducts for S states and raw features k0 .. k1 - 1
// (k0 a multiple of 8): G[s * R + k] += D[i * ldd + s] * XP[i * ldp + k] for
// s in 0..S-1, k in k0..k1-1, frames i = 0..n-1 in order. Each entry gets
// the same bits as from gradientProducts.
void gradientProductsPart(double* G, const double* XP, int ldp, const double* D, int ldd, int S,
                          int R, int k0, int k1, int n);

// Forward step of the scaled recursion: acc[b] = sum over a = 0..K-1 in
// order of prev[a] * Et[a * ld + b] for b = 0..ld-1, terms with prev[a] == 0
// left out. Et: K x K row-major, rows ld apart; ld a multiple of 8.
void forwardProducts(const double* prev, const double* Et, int K, int ld, double* acc);

// Backward step, for a = 0..ld-1: betaPrev[a] = sum over b = 0..K-1 in order
// of E[b * ld + a] * wv[b], and C[b * ld + a] += prev[a] * wv[b], terms with
// wv[b] == 0 left out. E and C: K x K column-major, columns ld apart; ld a
// multiple of 8, less than 2 K; prev readable up to entry ld - 1.
void backwardProducts(const double* wv, const double* E, int ld, const double* prev, int K,
                      double* betaPrev, double* C);
// The same step in plain loops, for chains too narrow for the vector kernel:
// betaPrev[a] for a = 0..K-1 only, the same sums in the same order.
void backwardProductsPlain(const double* wv, const double* E, int ld, const double* prev, int K,
                           double* betaPrev, double* C);

// y[i] = e^(x[i] - m) for i = 0..n-1, where every x[i] - m <= 0 (and is not
// NaN). Degree-13 polynomial after reduction by ln 2: 2 ulp from the
// library's exp at most over the values the tests draw from the whole
// range; from -708 down (subnormal results) the library's exp itself. The
// same bits in every version (and in a build without vector extensions).
// y may be x.
void expBelow(const double* x, double m, int n, double* y);

// high and low = the largest and the smallest of x[0..n-1] (n >= 1), in
// independent parts (no value waits on the one before: a table of K x K
// transitions is read at the core's pace); false when a value is not
// finite. Order does not matter to the maximum of finite values but for the
// sign of a zero, which the callers' tables (sums from +0) never hold.
bool finiteRange(const double* x, size_t n, double& high, double& low);

// Vector numerics (on by default): a frame's exponentials and the
// transition table by expBelow, one logarithm per sequence (of the
// normalisers' product), the labels scored from the potentials. Off (tests
// and benchmarks), the fast path gives the bits of its plain loops:
// exponentials and logarithms by the library, one value at a time, the
// labels scored record by record -- slower, the same to rounding. Either
// way the bits do not depend on the kernel version or the thread count.
void setVectorMath(bool on);
bool vectorMath();

// The instruction set the kernels run with: "avx512", "avx2" or "plain".
const char* kernelTarget();
// Tests and benchmarks: runs the kernels with the named version from now on
// (null: the best one again); false, nothing changed, when this build or
// processor lacks it.
bool selectKernelTarget(const char* name);

}  // namespace fastkernels
