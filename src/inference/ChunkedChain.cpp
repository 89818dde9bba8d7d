#include "inference/ChunkedChain.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "inference/FastChainKernels.h"
#include "inference/FrameTasks.h"
#include "inference/ScaledChainLimits.h"

namespace {

using scaledchain::kLn2;
using scaledchain::takeExponent;

// Frames whose node factors are taken at once in a pass without marginals.
constexpr int kFactorPiece = 64;
// The warm-ups normalise their vector every this many steps (and at their
// end): a step's factors are at most 1, so the sum grows at most K-fold a
// step in between; a sum below 1e-280 at a normalisation leaves the chunk
// without a guess (it runs from the true vector).
constexpr int kNormalisedEvery = 8;

std::atomic<long long> totalRuns(0), totalChunks(0), totalForward(0), totalBackward(0),
    totalInOrder(0);

// Runs f(c) for c = 0 .. n - 1, on the lent threads when there are some;
// every chunk writes outputs of its own.
template <class F>
void forChunks(int n, const F& f) {
  FrameTasks* tasks = FrameTasks::current();
  if (tasks != nullptr && n >= 2)
    tasks->run(n, [&](int c) { f(c); });
  else
    for (int c = 0; c < n; ++c) f(c);
}

// The forward step of FastChain's recursion: cur = (E^T prev) o e, its sum
// returned (cur not normalised). acc: ld entries of scratch.
inline double stepForward(const ChainTables& tb, const double* prev, const double* e, double* acc,
                          double* cur) {
  const int K = tb.K;
  if (tb.vectorSteps) {
    fastkernels::forwardProducts(prev, tb.expEt, K, tb.ld, acc);
  } else {
    std::fill(acc, acc + K, 0.0);
    for (int a = 0; a < K; ++a) {
      const double al = prev[a];
      if (al == 0.0) continue;
      const double* row = tb.expEt + static_cast<size_t>(a) * tb.ld;
      for (int b = 0; b < K; ++b) acc[b] += al * row[b];
    }
  }
  double c = 0.0;
  for (int b = 0; b < K; ++b) c += (cur[b] = acc[b] * e[b]);
  return c;
}

// The backward step of a warm-up: prev = E (e o beta), wv scratch.
inline void stepBack(const ChainTables& tb, const double* beta, const double* e, double* wv,
                     double* prev) {
  const int K = tb.K;
  for (int b = 0; b < K; ++b) wv[b] = e[b] * beta[b];
  if (tb.vectorSteps) {
    // E's columns are the rows of its transpose: the forward step's kernel.
    fastkernels::forwardProducts(wv, tb.expE, K, tb.ld, prev);
  } else {
    std::fill(prev, prev + K, 0.0);
    for (int b = 0; b < K; ++b) {
      const double* col = tb.expE + static_cast<size_t>(b) * tb.ld;
      for (int a = 0; a < K; ++a) prev[a] += wv[b] * col[a];
    }
  }
}

inline bool normalise(double* x, int K) {
  double sum = 0.0;
  for (int s = 0; s < K; ++s) sum += x[s];
  if (!(sum > 1e-280) || !std::isfinite(sum)) return false;
  const double inv = 1.0 / sum;
  for (int s = 0; s < K; ++s) x[s] *= inv;
  return true;
}

inline double dot(const double* x, const double* y, int K) {
  double sum = 0.0;
  for (int s = 0; s < K; ++s) sum += x[s] * y[s];
  return sum;
}

// guess agrees with truth / scale in every component, to kAgreement
// relative (exact zeros where the truth is zero).
inline bool agrees(const double* guess, const double* truth, double scale, int K) {
  for (int s = 0; s < K; ++s) {
    const double t = truth[s] / scale;
    if (!(std::fabs(guess[s] - t) <= ChunkedChain::kAgreement * t)) return false;
  }
  return true;
}

}  // namespace

ChunkedChain::Totals ChunkedChain::totals() {
  return Totals{totalRuns.load(), totalChunks.load(), totalForward.load(), totalBackward.load(),
                totalInOrder.load()};
}

void ChunkedChain::sizeFor(int frames, int K, int ld, bool marginals) {
  nChunks = (frames + kChunkFrames - 1) / kChunkFrames;
  chunkState.resize(static_cast<size_t>(nChunks));
  for (int c = 0; c < nChunks; ++c) {
    Chunk& ch = chunkState[static_cast<size_t>(c)];
    ch = Chunk{};
    ch.t0 = c * kChunkFrames;
    ch.t1 = std::min(frames, ch.t0 + kChunkFrames);
  }
  // Slots of whole cache lines apart, so that chunks on different threads
  // never write the same line.
  ldv = static_cast<size_t>(ld + 7) / 8 * 8 + 8;
  vectors.resize(static_cast<size_t>(nChunks) * kVectors * ldv);
  factorSize = (static_cast<size_t>(kFactorPiece) * K + 7) / 8 * 8 + 8;
  factorWork.resize(static_cast<size_t>(nChunks) * factorSize);
  if (marginals) {
    edgeSize = (static_cast<size_t>(K) * ld + 7) / 8 * 8 + 8;
    edgeSums.resize(static_cast<size_t>(nChunks) * edgeSize);
  }
}

bool ChunkedChain::chunkFactors(int c, double& sumMax) {
  const Chunk& ch = chunkState[static_cast<size_t>(c)];
  return (*nodeFactors)(ch.t0, ch.t1 - ch.t0, expNode + static_cast<size_t>(ch.t0) * tab->K,
                        sumMax);
}

void ChunkedChain::forwardWarmUp(int c) {
  // From a uniform vector before frame s up to frame t0 - 1, on node factors
  // of its own; beside it the probe, from all weight on state 0 (a corner of
  // the cone of start vectors, the uniform one inside it). Where the two
  // agree, the chain has forgotten its start within the warm-up there: the
  // chunk runs from its guess at once.
  Chunk& ch = chunkState[static_cast<size_t>(c)];
  const int K = tab->K;
  double* acc = vec(c, kAcc);
  double* a = vec(c, kRoll0);
  double* b = vec(c, kRoll1);
  double* probeAcc = vec(c, kProbeAcc);
  double* pa = vec(c, kProbe0);
  double* pb = vec(c, kProbe1);
  double* e0 = factorScratch(c);
  const int s = std::max(0, ch.t0 - kWarmUp);
  std::fill(a, a + K, 1.0);
  std::fill(pa, pa + K, 0.0);
  pa[0] = 1.0;
  double unused = 0.0;
  bool probe = true;
  for (int p0 = s; p0 < ch.t0; p0 += kFactorPiece) {
    const int n = std::min(kFactorPiece, ch.t0 - p0);
    if (!(*nodeFactors)(p0, n, e0, unused)) return;
    for (int t = p0; t < p0 + n; ++t) {
      const double* e = e0 + static_cast<size_t>(t - p0) * K;
      const bool end = t + 1 == ch.t0;
      if (t == 0)
        std::copy(e, e + K, b);
      else
        stepForward(*tab, a, e, acc, b);
      if (probe) {
        if (t == 0)
          std::copy(e, e + K, pb);
        else
          stepForward(*tab, pa, e, probeAcc, pb);
        if ((t - s) % kNormalisedEvery == kNormalisedEvery - 1 || end) probe = normalise(pb, K);
        std::swap(pa, pb);
      }
      if (((t - s) % kNormalisedEvery == kNormalisedEvery - 1 || end) && !normalise(b, K)) return;
      std::swap(a, b);
    }
  }
  std::copy(a, a + K, vec(c, kForwardGuess));
  ch.forwardGuess = true;
  ch.forwardSpeculate = probe && agrees(pa, a, 1.0, K);
}

void ChunkedChain::backwardWarmUp(int c) {
  // From ones at frame u (the true end when u is the last frame) down to
  // frame t1 - 1, on node factors of its own; beside it the probe, from all
  // weight on one state at frame u.
  Chunk& ch = chunkState[static_cast<size_t>(c)];
  const int K = tab->K;
  double* acc = vec(c, kAcc);
  double* a = vec(c, kRoll0);
  double* b = vec(c, kRoll1);
  double* probeAcc = vec(c, kProbeAcc);
  double* pa = vec(c, kProbe0);
  double* pb = vec(c, kProbe1);
  double* e0 = factorScratch(c);
  const int u = std::min(T - 1, ch.t1 - 1 + kWarmUp);
  std::fill(a, a + K, 1.0);
  double unused = 0.0;
  bool probe = true;
  for (int hi = u + 1; hi > ch.t1; hi -= kFactorPiece) {
    const int lo = std::max(ch.t1, hi - kFactorPiece);
    if (!(*nodeFactors)(lo, hi - lo, e0, unused)) return;
    for (int t = hi - 1; t >= lo; --t) {
      const double* e = e0 + static_cast<size_t>(t - lo) * K;
      const bool end = t == ch.t1;
      stepBack(*tab, a, e, acc, b);
      if (probe) {
        if (t == u) {
          // The probe's start: all weight on the frame's best state (an
          // allowed one).
          int best = 0;
          for (int k = 1; k < K; ++k)
            if (e[k] > e[best]) best = k;
          std::fill(pa, pa + K, 0.0);
          pa[best] = 1.0;
        }
        stepBack(*tab, pa, e, probeAcc, pb);
        if ((u - t) % kNormalisedEvery == kNormalisedEvery - 1 || end) probe = normalise(pb, K);
        std::swap(pa, pb);
      }
      if (((u - t) % kNormalisedEvery == kNormalisedEvery - 1 || end) && !normalise(b, K)) return;
      std::swap(a, b);
    }
  }
  std::copy(a, a + K, vec(c, kBackwardGuess));
  ch.backwardGuess = true;
  ch.backwardSpeculate = probe && agrees(pa, a, 1.0, K);
}

void ChunkedChain::forwardChunk(int c, const double* start) {
  Chunk& ch = chunkState[static_cast<size_t>(c)];
  ch.forwardOk = false;
  const int K = tab->K;
  const bool oneLog = fastkernels::vectorMath();
  double* acc = vec(c, kAcc);
  double* roll[2] = {vec(c, kRoll0), vec(c, kRoll1)};
  double product = 1.0, sumLog = 0.0;
  long long exponent = 0;
  // Without marginals, the chunk's own sum of the maxima (its factors are
  // taken here, piece by piece).
  double sumMax = 0.0;
  const double* prev = start;
  for (int p0 = ch.t0; p0 < ch.t1; p0 += kFactorPiece) {
    const int n = std::min(kFactorPiece, ch.t1 - p0);
    const double* e0;
    if (withMarginals) {
      e0 = expNode + static_cast<size_t>(p0) * K;
    } else {
      double* e = factorScratch(c);
      if (!(*nodeFactors)(p0, n, e, sumMax)) return;
      e0 = e;
    }
    for (int t = p0; t < p0 + n; ++t) {
      const double* e = e0 + static_cast<size_t>(t - p0) * K;
      double* cur = withMarginals ? forward + static_cast<size_t>(t) * K : roll[t % 2];
      double sum = 0.0;
      if (t == 0) {
        for (int b = 0; b < K; ++b) sum += (cur[b] = e[b]);
      } else {
        sum = stepForward(*tab, prev, e, acc, cur);
        if (!(sum > 1e-280) || !std::isfinite(sum)) return;
      }
      const double inv = 1.0 / sum;
      for (int b = 0; b < K; ++b) cur[b] *= inv;
      if (withMarginals) norms[static_cast<size_t>(t)] = sum;
      if (oneLog) {
        product *= sum;
        exponent += takeExponent(product);
      } else {
        sumLog += std::log(sum);
      }
      prev = cur;
    }
  }
  if (!withMarginals) {
    std::copy(prev, prev + K, vec(c, kForwardLast));
    ch.sumMax = sumMax;
  }
  ch.logSum = oneLog ? std::log(product) + static_cast<double>(exponent) * kLn2 : sumLog;
  ch.forwardOk = true;
}

void ChunkedChain::backwardChunk(int c, const double* start, const double* before) {
  Chunk& ch = chunkState[static_cast<size_t>(c)];
  ch.backwardOk = false;
  if (out == expNode) ch.factorsInPlace = false;
  const int K = tab->K, ld = tab->ld;
  double* beta = vec(c, kRoll0);
  double* betaPrev = vec(c, kRoll1);
  double* wv = vec(c, kWv);
  std::copy(start, start + K, beta);
  double* Cs = edgeSum(c);
  std::fill(Cs, Cs + static_cast<size_t>(K) * ld, 0.0);
  for (int t = ch.t1 - 1; t >= ch.t0; --t) {
    const double* at = forward + static_cast<size_t>(t) * K;
    double* pt = out + static_cast<size_t>(t) * K;
    // The step's weights first: pt may be where e_t lies.
    if (t > 0) {
      const double* e = expNode + static_cast<size_t>(t) * K;
      const double inv = 1.0 / norms[static_cast<size_t>(t)];
      for (int b = 0; b < K; ++b) wv[b] = e[b] * beta[b] * inv;
    }
    double total = 0.0;
    for (int s = 0; s < K; ++s) total += (pt[s] = at[s] * beta[s]);
    if (!(std::fabs(total - 1.0) <= 1e-6)) return;
    if (t == 0) break;
    const double* prev = t == ch.t0 ? before : forward + static_cast<size_t>(t - 1) * K;
    if (tab->vectorSteps) {
      fastkernels::backwardProducts(wv, tab->expE, ld, prev, K, betaPrev, Cs);
    } else {
      fastkernels::backwardProductsPlain(wv, tab->expE, ld, prev, K, betaPrev, Cs);
    }
    if (edgeMatrices) {
      double* xi = (*edgeMatrices)[static_cast<size_t>(t - 1)].getValues();
      for (int b = 0; b < K; ++b)
        for (int a = 0; a < K; ++a)
          xi[a + static_cast<size_t>(b) * K] =
              prev[a] * tab->expE[a + static_cast<size_t>(b) * ld] * wv[b];
    }
    double bMax = 0.0;
    for (int a = 0; a < K; ++a) bMax = std::max(bMax, betaPrev[a]);
    if (!(bMax <= 1e280)) return;
    std::swap(beta, betaPrev);
  }
  // beta_(t0 - 1), the true end of the chunk before.
  if (c > 0) std::copy(beta, beta + K, vec(c, kBackwardOut));
  ch.backwardOk = true;
}

void ChunkedChain::chunkTask(int c) {
  Chunk& ch = chunkState[static_cast<size_t>(c)];
  const int K = tab->K;
  if (withMarginals) {
    // Summed here, not in the chunk's record (which shares its cache line
    // with other chunks').
    double sumMax = 0.0;
    ch.factorsOk = chunkFactors(c, sumMax);
    ch.sumMax = sumMax;
    if (!ch.factorsOk) return;
    ch.factorsInPlace = true;
  }
  if (c > 0) {
    forwardWarmUp(c);
    if (!ch.forwardSpeculate) return;
  }
  forwardChunk(c, c == 0 ? nullptr : vec(c, kForwardGuess));
  if (!withMarginals || !ch.forwardOk) return;
  double* start = vec(c, kBackwardGuess);
  if (c + 1 == nChunks) {
    std::fill(start, start + K, 1.0);
  } else {
    backwardWarmUp(c);
    if (!ch.backwardSpeculate) return;
    // Scaled to <alpha, beta> = 1 at the chunk's last frame.
    const double d = dot(forward + static_cast<size_t>(ch.t1 - 1) * K, start, K);
    if (!(d > 1e-280) || !std::isfinite(d)) {
      ch.backwardGuess = false;
      return;
    }
    const double inv = 1.0 / d;
    for (int s = 0; s < K; ++s) start[s] *= inv;
  }
  backwardChunk(c, start, c == 0 ? nullptr : vec(c, kForwardGuess));
}

bool ChunkedChain::run(const ChainTables& tables, const Factors& factors, int frames,
                       bool marginals, double eMax, std::vector<double>& expN,
                       std::vector<double>& alpha, std::vector<double>& scale, double& logZ,
                       double* P, double* C, std::vector<Matrix<double>>* edgeBeliefs,
                       bool& forwardSound) {
  forwardSound = false;
  forwardAgain = backwardAgain = forwardInOrder = backwardInOrder = 0;
  const int K = tables.K, ld = tables.ld;
  tab = &tables;
  nodeFactors = &factors;
  T = frames;
  withMarginals = marginals;
  expNode = marginals ? expN.data() : nullptr;
  forward = marginals ? alpha.data() : nullptr;
  norms = marginals ? scale.data() : nullptr;
  out = P != nullptr ? P : expNode;
  edgeMatrices = edgeBeliefs;
  sizeFor(T, K, ld, marginals);
  const int n = nChunks;
  totalRuns += 1;
  totalChunks += n;

  // With threads: 1. every chunk at once (factors, guesses, both passes),
  // then 2. and 3. the checks in order. On one thread the chunks go in
  // order, each guess checked before its chunk runs (the truth is known by
  // then): the same decisions and so the same bits, without running a chunk
  // whose guess is then not kept.
  FrameTasks* tasks = FrameTasks::current();
  const bool atOnce = tasks != nullptr && n >= 2;
  if (atOnce) {
    forChunks(n, [&](int c) { chunkTask(c); });
    if (marginals)
      for (const Chunk& ch : chunkState)
        if (!ch.factorsOk) return false;
  }

  // 2. In chunk order, each forward guess against the true vector; a chunk
  // that does not agree runs again from it (and so does its backward pass).
  bool good = true;
  for (int c = 0; c < n && good; ++c) {
    Chunk& ch = chunkState[static_cast<size_t>(c)];
    if (!atOnce && marginals) {
      double sumMax = 0.0;
      ch.factorsOk = ch.factorsInPlace = chunkFactors(c, sumMax);
      ch.sumMax = sumMax;
      if (!ch.factorsOk) return false;
    }
    if (c == 0) {
      if (!atOnce) forwardChunk(0, nullptr);
    } else {
      const double* truth =
          marginals ? forward + static_cast<size_t>(ch.t0 - 1) * K : vec(c - 1, kForwardLast);
      const double* guess = vec(c, kForwardGuess);
      bool kept;
      if (atOnce) {
        kept = ch.forwardSpeculate && ch.forwardOk && agrees(guess, truth, 1.0, K);
      } else {
        forwardWarmUp(c);
        kept = ch.forwardSpeculate && agrees(guess, truth, 1.0, K);
        if (kept) {
          forwardChunk(c, guess);
          kept = ch.forwardOk;
        }
      }
      if (!kept) {
        // Its guess not taken (not kept, or the probe said it would not be).
        ++(ch.forwardSpeculate ? forwardAgain : forwardInOrder);
        double unused = 0.0;
        if (marginals && !ch.factorsInPlace) {
          ch.factorsInPlace = chunkFactors(c, unused);
          if (!ch.factorsInPlace) return false;
        }
        forwardChunk(c, truth);
        ch.backwardStale = true;
      }
    }
    good = ch.forwardOk;
  }
  totalForward += forwardAgain;
  totalInOrder += forwardInOrder;
  if (!good) return false;
  double sumMax = 0.0, sumLog = 0.0;
  for (const Chunk& ch : chunkState) {
    sumMax += ch.sumMax;
    sumLog += ch.logSum;
  }
  logZ = sumMax + (sumLog + eMax * (T - 1));
  if (!std::isfinite(logZ)) return false;
  forwardSound = true;
  if (!marginals) return true;

  // 3. In reverse chunk order, each backward guess against the next chunk's
  // first backward vector stepped back (the last chunk's start is exact).
  for (int c = n - 1; c >= 0 && good; --c) {
    Chunk& ch = chunkState[static_cast<size_t>(c)];
    const bool last = c + 1 == n;
    const double* truth = last ? nullptr : vec(c + 1, kBackwardOut);
    double* guess = vec(c, kBackwardGuess);
    const double* alphaEnd = forward + static_cast<size_t>(ch.t1 - 1) * K;
    bool kept = !ch.backwardStale;
    if (kept && !atOnce) {
      // As chunkTask starts the pass.
      if (last) {
        std::fill(guess, guess + K, 1.0);
      } else {
        backwardWarmUp(c);
        const double d = ch.backwardSpeculate ? dot(alphaEnd, guess, K) : 0.0;
        kept = d > 1e-280 && std::isfinite(d);
        const double inv = 1.0 / d;
        for (int s = 0; kept && s < K; ++s) guess[s] *= inv;
        ch.backwardGuess = kept;
      }
    }
    // Whether the chunk's backward pass was (or, in order, would be) run
    // from its guess.
    const bool speculated = kept && (last || (ch.backwardSpeculate && ch.backwardGuess));
    if (kept && !last) {
      const double d = dot(alphaEnd, truth, K);
      kept = speculated && d > 0.0 && std::isfinite(d) && agrees(guess, truth, d, K);
    }
    if (kept && !atOnce) backwardChunk(c, guess, c == 0 ? nullptr : vec(c, kForwardGuess));
    kept = kept && ch.backwardOk;
    if (!kept) {
      ++(speculated ? backwardAgain : backwardInOrder);
      if (last) {
        std::fill(guess, guess + K, 1.0);
        truth = guess;
      }
      // The marginals overwrote the chunk's node factors: taken again.
      double unused = 0.0;
      if (out == expNode && !ch.factorsInPlace && !chunkFactors(c, unused)) return false;
      backwardChunk(c, truth, c == 0 ? nullptr : forward + static_cast<size_t>(ch.t0 - 1) * K);
    }
    good = ch.backwardOk;
  }
  totalBackward += backwardAgain;
  totalInOrder += backwardInOrder;
  if (!good) return false;

  // 4. The summed edge marginals, chunk by chunk in order, times the
  // transition factors.
  for (int b = 0; b < K; ++b)
    for (int a = 0; a < K; ++a) {
      const size_t k = a + static_cast<size_t>(b) * ld;
      double sum = 0.0;
      for (int c = 0; c < n; ++c) sum += edgeSum(c)[k];
      C[a + static_cast<size_t>(b) * K] = sum * tables.expE[k];
    }
  // Without P the marginals are where the node factors were; the chain
  // hands them out from alpha.
  if (P == nullptr) alpha.swap(expN);
  return true;
}
