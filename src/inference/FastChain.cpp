#include "inference/FastChain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "data/DataSequence.h"
#include "features/FeatureGenerator.h"
#include "inference/ChunkedChain.h"
#include "inference/FastChainKernels.h"
#include "inference/FrameTasks.h"
#include "inference/PotentialSums.h"
#include "inference/ScaledChainLimits.h"
#include "model/Model.h"

namespace {

// Value a node record of the kind gives raw value x.
inline double valueOf(DirectLayout::Kind kind, double x) {
  return kind == DirectLayout::SQUARE ? x * x : kind == DirectLayout::ONE ? 1.0 : x;
}

}  // namespace

bool DirectLayout::build(const FeatureGenerator* fGen, DataSequence* seq, Model* model,
                         int seqLabel) {
  nodes.clear();
  edges.clear();
  K = model ? model->getNumberOfStates() : 0;
  const Matrix<double>* raw = seq ? seq->getPrecomputedFeatures() : nullptr;
  T = raw ? raw->getWidth() : 0;
  R = raw ? raw->getHeight() : 0;
  if (!fGen || K <= 0 || T <= 0) return false;
  const Vector<double>* w = model->getWeights(seqLabel);
  if (!w) return false;
  const long long nbWeights = w->getLength();
  const long long KK = static_cast<long long>(K) * K;

  const int L = model->getNumberOfSequenceLabels();
  for (const FeatureType* type : fGen->getListFeatureTypes()) {
    // Each type says how it scores this label; the term must hold every
    // record (none cut at the block's end) and its weights must exist.
    const DirectTerm term = type->directTerm(K, L, seqLabel);
    Kind kind = WINDOW;
    long long size = 0;  // ids the term reads from its offset
    switch (term.kind) {
      case DirectTerm::NOTHING:
        continue;
      case DirectTerm::WINDOW:
      case DirectTerm::SQUARE:
      case DirectTerm::ONE:
        if (R == 0) continue;  // no raw features: the type lists nothing
        kind = term.kind == DirectTerm::WINDOW   ? WINDOW
               : term.kind == DirectTerm::SQUARE ? SQUARE
                                                 : ONE;
        size = KK / K * R * (2LL * term.window + 1);
        break;
      case DirectTerm::INDICATOR:
        kind = LABEL_EDGE;
        size = K;
        break;
      case DirectTerm::EDGE:
        size = KK;
        break;
      default:
        return false;
    }
    if (size > term.listed || term.offset + size > nbWeights) return false;
    if (term.kind == DirectTerm::EDGE)
      edges.push_back(EdgeTerm{static_cast<int>(term.offset), static_cast<int>(term.globalBase)});
    else
      nodes.push_back(NodeTerm{kind, term.window, static_cast<int>(term.offset),
                               static_cast<int>(term.globalBase), term.shared});
  }
  return true;
}

namespace {

// Frames per block of the node products: the values of a block (R per
// frame) stay within 32 kB, between 8 and 256 frames, a multiple of 8.
int framesPerBlock(int R) {
  const int n = 4096 / std::max(1, R);
  return std::max(8, std::min(256, n / 8 * 8));
}

int roundUp8(int n) {
  return (n + 7) / 8 * 8;
}

// Work of one task when the frame loops of a sequence are shared out: about
// this many multiply-adds (tens of microseconds, well above the cost of
// handing a task to a thread). Fixed, so the split never depends on the
// thread count (nor do the results, which never depend on the split).
constexpr long long kTaskWork = 1LL << 17;

// Up to this many states, the node potentials are summed with the states in
// the vector lanes (frame rows read in place, the weights transposed once per
// call), in blocks of kStateBlock frames; above, the frames are in the lanes.
constexpr int kStateLanes = 16;
constexpr int kStateBlock = 64;

// Blocks of B frames per task for perFrame multiply-adds per frame.
int chunkBlocks(int B, long long perFrame) {
  const long long blockWork = std::max(1LL, static_cast<long long>(B) * perFrame);
  return static_cast<int>(std::max(1LL, (kTaskWork + blockWork - 1) / blockWork));
}

// A per-state indicator's record values (1) times its weights wl, added to
// the rows of nb frames (ld apart) of K states.
void addIndicator(double* rows, int ld, int nb, int K, const double* wl) {
  for (int f = 0; f < nb; ++f) {
    double* row = rows + static_cast<size_t>(f) * ld;
    for (int s = 0; s < K; ++s) row[s] += 1.0 * wl[s];
  }
}

// The gradient of a per-state indicator: each state's derivative summed over
// the frames in frame order (D: T x K frame-major), added into gl[0..K).
void addStateSums(const double* D, int T, int K, double* gl) {
  for (int s = 0; s < K; ++s) {
    double sum = 0.0;
    for (int t = 0; t < T; ++t) sum += D[static_cast<size_t>(t) * K + s];
    gl[s] += sum;
  }
}

}  // namespace

void DirectLayout::nodePotentials(const double* w, const Matrix<double>& raw, double* N) const {
  nodeTerms(w, raw, nullptr, 0, static_cast<int>(nodes.size()), N);
}

void DirectLayout::nodePotentialsBefore(const double* w, const Matrix<double>& raw, int lastTerm,
                                        double* N) const {
  nodeTerms(w, raw, nullptr, 0, lastTerm, N);
}

int DirectLayout::sharedPrefix(const DirectLayout& other, const double* w,
                               const double* otherW) const {
  if (K != other.K || R != other.R || T != other.T) return 0;
  int n = 0;
  const int common = static_cast<int>(std::min(nodes.size(), other.nodes.size()));
  while (n < common) {
    const NodeTerm &a = nodes[static_cast<size_t>(n)], &b = other.nodes[static_cast<size_t>(n)];
    if (!a.shared || !b.shared || a.kind != b.kind || a.window != b.window ||
        a.globalBase != b.globalBase)
      break;
    const size_t size = a.kind == LABEL_EDGE ? K : static_cast<size_t>(R) * K * (2 * a.window + 1);
    if (std::memcmp(w + a.offset, otherW + b.offset, size * sizeof(double)) != 0) break;
    ++n;
  }
  return n;
}

void DirectLayout::nodePotentialsAfter(const double* w, const Matrix<double>& raw,
                                       const double* start, int firstTerm, double* N) const {
  nodeTerms(w, raw, start, firstTerm, static_cast<int>(nodes.size()), N);
}

void DirectLayout::nodeTerms(const double* w, const Matrix<double>& raw, const double* start,
                             int firstTerm, int lastTerm, double* N) const {
  const bool statesInLanes = K <= kStateLanes;
  // Up to a few states the kernels may take the frames in the lanes instead
  // (fastkernels::frameLanes), with the weights as they are.
  if (statesInLanes && !fastkernels::frameLanes(K)) transposeWeights(w, firstTerm, lastTerm);
  const int B = statesInLanes ? kStateBlock : framesPerBlock(R);
  const int nBlocks = (T + B - 1) / B;
  FrameTasks* tasks = FrameTasks::current();
  if (tasks != nullptr) {
    long long perFrame = 0;  // multiply-adds per frame
    for (int i = firstTerm; i < lastTerm; ++i) {
      const NodeTerm& term = nodes[static_cast<size_t>(i)];
      perFrame +=
          term.kind == LABEL_EDGE ? K : static_cast<long long>(R) * K * (2 * term.window + 1);
    }
    const int per = chunkBlocks(B, perFrame);
    const int chunks = (nBlocks + per - 1) / per;
    if (chunks >= 2) {
      // Chunks of whole blocks: each frame's potentials are summed by one
      // task exactly as below, in scratch of that task's thread.
      tasks->run(chunks, [&](int c) {
        thread_local std::vector<double> ownNode, ownValue;
        for (int b = c * per, end = std::min(nBlocks, b + per); b < end; ++b)
          blockTerms(w, raw, start, firstTerm, lastTerm, N, b * B, std::min(B, T - b * B), ownNode,
                     ownValue);
      });
      return;
    }
  }
  for (int b = 0; b < nBlocks; ++b)
    blockTerms(w, raw, start, firstTerm, lastTerm, N, b * B, std::min(B, T - b * B), nodeBlock,
               valueBlock);
}

void DirectLayout::transposeWeights(const double* w, int firstTerm, int lastTerm) const {
  // The transposed blocks are kept with a copy of the weights they came
  // from (R, K and the blocks in order): a sequence of the same shape scored
  // with the same weights, as every sequence of one evaluation is, reuses
  // them after one comparison.
  const int ldw = roundUp8(K);
  size_t size = 0;
  bool same = stateShape[0] == R && stateShape[1] == K;
  for (int i = firstTerm; i < lastTerm; ++i) {
    const NodeTerm& term = nodes[static_cast<size_t>(i)];
    if (term.kind == LABEL_EDGE) continue;
    const size_t block = static_cast<size_t>(2 * term.window + 1) * R * K;
    same = same && size + block <= stateSource.size() &&
           std::memcmp(stateSource.data() + size, w + term.offset, block * sizeof(double)) == 0;
    size += block;
  }
  // Nothing to transpose (label edges only): the kept blocks stay for the
  // next call that needs them.
  if (size == 0 || (same && size == stateSource.size())) return;
  stateShape[0] = R;
  stateShape[1] = K;
  stateSource.resize(size);
  stateWeights.resize(size / static_cast<size_t>(K) * ldw);
  double* src = stateSource.data();
  double* out = stateWeights.data();
  for (int i = firstTerm; i < lastTerm; ++i) {
    const NodeTerm& term = nodes[static_cast<size_t>(i)];
    if (term.kind == LABEL_EDGE) continue;
    const size_t block = static_cast<size_t>(2 * term.window + 1) * R * K;
    std::copy(w + term.offset, w + term.offset + block, src);
    src += block;
    for (int p = 0; p <= 2 * term.window; ++p) {
      const double* wp = w + term.offset + static_cast<size_t>(R) * K * p;
      for (int k = 0; k < R; ++k, out += ldw) {
        for (int s = 0; s < K; ++s) out[s] = wp[static_cast<size_t>(s) * R + k];
        std::fill(out + K, out + ldw, 0.0);
      }
    }
  }
}

void DirectLayout::blockStates(const double* w, const Matrix<double>& raw, const double* start,
                               int firstTerm, int lastTerm, double* N, int b0, int nb,
                               std::vector<double>& nodeScratch) const {
  // NP (nb x ldw, frame-major): the block's potentials, the states padded
  // to whole vectors, summed term by term in list order (from the sums of
  // the first terms when start is given), each term's window positions in
  // order; a position outside the sequence has no record and adds nothing.
  const double* x0 = raw.getValues();
  if (fastkernels::frameLanes(K)) {
    // Few states: the frames in the vector lanes, the block's rows of N
    // summed in place in the same order (a first sum from +0 where nothing
    // is there yet), the weights read as they are.
    double* NB = N + static_cast<size_t>(b0) * K;
    const size_t size = static_cast<size_t>(nb) * K;
    bool have = start != nullptr;
    if (have && start != N)
      std::copy(start + static_cast<size_t>(b0) * K, start + b0 * K + size, NB);
    auto zeroes = [&] {
      if (!have) std::memset(NB, 0, size * sizeof(double));  // all-zero bits: +0.0
      have = true;
    };
    for (int i = firstTerm; i < lastTerm; ++i) {
      const NodeTerm& term = nodes[static_cast<size_t>(i)];
      if (term.kind == LABEL_EDGE) {
        zeroes();
        addIndicator(NB, K, nb, K, w + term.offset);
        continue;
      }
      const int W = term.window;
      const int kind = term.kind == SQUARE ? 1 : term.kind == ONE ? 2 : 0;
      for (int p = 0; p <= 2 * W; ++p) {
        const int t0 = std::max(b0, W - p), t1 = std::min(b0 + nb, T + W - p);
        if (t0 >= t1) continue;
        if (t0 != b0 || t1 != b0 + nb) zeroes();
        const long long f0 = t0 - W + p;
        fastkernels::frameProducts(N + static_cast<size_t>(t0) * K, K, x0 + f0 * R, R,
                                   w + term.offset + static_cast<size_t>(R) * K * p, R, K, t1 - t0,
                                   kind, have);
        have = true;
      }
    }
    zeroes();
    return;
  }
  const int ldw = roundUp8(K);
  // Zeroed as bytes (all-zero bits are +0.0): a few frames' rows of a few
  // states are copied in and out by plain loops, not one library call per
  // row (short sequences pay these per sequence).
  const size_t size = static_cast<size_t>(nb) * ldw;
  if (nodeScratch.size() < size) nodeScratch.resize(size);
  double* NP = nodeScratch.data();
  std::memset(NP, 0, size * sizeof(double));
  if (start != nullptr)
    for (int f = 0; f < nb; ++f) {
      const double* from = start + static_cast<size_t>(b0 + f) * K;
      double* to = NP + static_cast<size_t>(f) * ldw;
      for (int s = 0; s < K; ++s) to[s] = from[s];
    }
  const double* wt = stateWeights.data();
  for (int i = firstTerm; i < lastTerm; ++i) {
    const NodeTerm& term = nodes[static_cast<size_t>(i)];
    if (term.kind == LABEL_EDGE) {
      addIndicator(NP, ldw, nb, K, w + term.offset);
      continue;
    }
    const int W = term.window;
    const int kind = term.kind == SQUARE ? 1 : term.kind == ONE ? 2 : 0;
    for (int p = 0; p <= 2 * W; ++p, wt += static_cast<size_t>(R) * ldw) {
      // Frames t of the block whose raw frame t - W + p lies in the sequence.
      const int t0 = std::max(b0, W - p), t1 = std::min(b0 + nb, T + W - p);
      if (t0 >= t1) continue;
      fastkernels::stateProducts(NP + static_cast<size_t>(t0 - b0) * ldw, ldw,
                                 x0 + static_cast<size_t>(t0 - W + p) * R, R, wt, ldw, R, t1 - t0,
                                 kind);
    }
  }
  for (int f = 0; f < nb; ++f) {
    const double* from = NP + static_cast<size_t>(f) * ldw;
    double* to = N + static_cast<size_t>(b0 + f) * K;
    for (int s = 0; s < K; ++s) to[s] = from[s];
  }
}

void DirectLayout::blockTerms(const double* w, const Matrix<double>& raw, const double* start,
                              int firstTerm, int lastTerm, double* N, int b0, int nb,
                              std::vector<double>& nodeScratch,
                              std::vector<double>& valueScratch) const {
  if (K <= kStateLanes) {
    blockStates(w, raw, start, firstTerm, lastTerm, N, b0, nb, nodeScratch);
    return;
  }
  const double* x0 = raw.getValues();
  {
    const int tiles = (nb + 7) / 8, ldn = 8 * tiles;
    // NT (K x ldn, state-major): the block's potentials, summed term by term
    // in list order as the records list them (from the sums of the first
    // terms when start is given).
    const size_t size = static_cast<size_t>(K) * ldn;
    if (nodeScratch.size() < size) nodeScratch.resize(size);
    double* NT = nodeScratch.data();
    std::memset(NT, 0, size * sizeof(double));  // all-zero bits: +0.0
    if (start != nullptr)
      for (int f = 0; f < nb; ++f)
        for (int s = 0; s < K; ++s)
          NT[static_cast<size_t>(s) * ldn + f] = start[static_cast<size_t>(b0 + f) * K + s];
    for (size_t i = static_cast<size_t>(firstTerm); i < static_cast<size_t>(lastTerm); ++i) {
      const NodeTerm& term = nodes[i];
      if (term.kind == LABEL_EDGE) {
        const double* wl = w + term.offset;
        for (int s = 0; s < K; ++s) {
          double* row = NT + static_cast<size_t>(s) * ldn;
          for (int f = 0; f < nb; ++f) row[f] += 1.0 * wl[s];
        }
        continue;
      }
      // XT (R x ldx): values of raw frames b0 - W .. b0 + ldn + W - 1, one
      // row per raw feature, zero outside the sequence. A frame whose
      // window position p falls outside the sequence adds 0 x weight, which
      // leaves its potential's bits as they are (the sum never is -0).
      const int W = term.window, ldx = ldn + 2 * W;
      valueScratch.resize(static_cast<size_t>(R) * ldx);
      double* XT = valueScratch.data();
      const int cFirst = std::max(0, W - b0), cEnd = std::min(ldx, T - b0 + W);
      for (int k = 0; k < R; ++k) {
        double* row = XT + static_cast<size_t>(k) * ldx;
        const double* x = x0 + k;  // raw feature k of frame f at f R
        for (int c = 0; c < cFirst; ++c) row[c] = 0.0;
        for (int c = cFirst; c < cEnd; ++c)
          row[c] = valueOf(term.kind, x[static_cast<size_t>(b0 - W + c) * R]);
        for (int c = std::max(cFirst, cEnd); c < ldx; ++c) row[c] = 0.0;
      }
      for (int p = 0; p <= 2 * W; ++p) {
        if (std::abs(W - p) >= T) continue;  // a position no frame of the sequence has
        const double* wp = w + term.offset + static_cast<size_t>(R) * K * p;
        fastkernels::nodeProducts(NT, ldn, XT + p, ldx, wp, R, K, tiles);
      }
    }
    for (int f = 0; f < nb; ++f) {
      double* n = N + static_cast<size_t>(b0 + f) * K;
      for (int s = 0; s < K; ++s) n[s] = NT[static_cast<size_t>(s) * ldn + f];
    }
  }
}

// Weights are row-major by previous state, E is column-major: with K = 3, the step from state 1 to
// state 2 reads we[5] and adds to E[7].
void DirectLayout::edgePotentials(const double* w, double* E) const {
  const size_t KK = static_cast<size_t>(K) * K;
  std::fill(E, E + KK, 0.0);
  for (const EdgeTerm& term : edges) {
    const double* we = w + term.offset;
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < K; ++j)
        E[i + static_cast<size_t>(j) * K] += 1.0 * we[static_cast<size_t>(K) * i + j];
  }
}

// Unnormalised log score of the path y, which needs T entries. It sums the weights nodePotentials
// and edgePotentials would use for these labels. A label outside 0 .. K - 1 adds no node score and
// drops the transitions on both sides: y = (1, -1, 0) scores two nodes and no transition.
double DirectLayout::scoreLabels(const double* w, const Matrix<double>& raw, const int* y) const {
  double score = 0.0;
  const double* x0 = raw.getValues();
  for (int t = 0; t < T; ++t) {
    const int s = y[t];
    if (s < 0 || s >= K) continue;
    for (const NodeTerm& term : nodes) {
      if (term.kind == LABEL_EDGE) {
        score += w[term.offset + s] * 1.0;
        continue;
      }
      const int W = term.window;
      for (int p = 0; p <= 2 * W; ++p) {
        const int f = t - W + p;
        if (f < 0 || f >= T) continue;
        const double* x = x0 + static_cast<size_t>(f) * R;
        const double* ws =
            w + term.offset + static_cast<size_t>(R) * (static_cast<size_t>(K) * p + s);
        for (int k = 0; k < R; ++k) score += ws[k] * valueOf(term.kind, x[k]);
      }
    }
  }
  for (int t = 1; t < T; ++t) {
    const int a = y[t - 1], b = y[t];
    if (a < 0 || a >= K || b < 0 || b >= K) continue;
    for (const EdgeTerm& term : edges) score += w[term.offset + K * a + b] * 1.0;
  }
  return score;
}

double DirectLayout::scoreAsFromPotentials(const double* w, const Matrix<double>& raw,
                                           const int* y) const {
  // Each labelled frame's potential summed as nodePotentials sums it (from
  // 0, terms in list order, window positions in order, a position outside
  // the sequence adding nothing, raw features in order), then each labelled
  // transition's as edgePotentials does.
  const double* x0 = raw.getValues();
  double score = 0.0;
  for (int t = 0; t < T; ++t) {
    const int s = y[t];
    if (s < 0 || s >= K) continue;
    double n = 0.0;
    for (const NodeTerm& term : nodes) {
      if (term.kind == LABEL_EDGE) {
        n += 1.0 * w[term.offset + s];
        continue;
      }
      const int W = term.window;
      for (int p = 0; p <= 2 * W; ++p) {
        const int f = t - W + p;
        if (f < 0 || f >= T) continue;
        const double* x = x0 + static_cast<size_t>(f) * R;
        const double* ws =
            w + term.offset + static_cast<size_t>(R) * (static_cast<size_t>(K) * p + s);
        for (int k = 0; k < R; ++k) n += valueOf(term.kind, x[k]) * ws[k];
      }
    }
    score += n;
  }
  for (int t = 1; t < T; ++t) {
    const int a = y[t - 1], b = y[t];
    if (a < 0 || a >= K || b < 0 || b >= K) continue;
    double e = 0.0;
    for (const EdgeTerm& term : edges) e += 1.0 * w[term.offset + static_cast<size_t>(K) * a + b];
    score += e;
  }
  return score;
}

double DirectLayout::scoreFromPotentials(const double* N, const double* E, const int* y) const {
  double score = 0.0;
  for (int t = 0; t < T; ++t) {
    const int s = y[t];
    if (s >= 0 && s < K) score += N[static_cast<size_t>(t) * K + s];
  }
  for (int t = 1; t < T; ++t) {
    const int a = y[t - 1], b = y[t];
    if (a >= 0 && a < K && b >= 0 && b < K) score += E[a + static_cast<size_t>(b) * K];
  }
  return score;
}

void DirectLayout::addNodeGradient(const double* D, const Matrix<double>& raw, double* g,
                                   bool sharedTerms, bool labelTerms) const {
  // Every entry receives its frames in order whichever task makes its sums,
  // so the entries can be shared out: groups of at least 16 states per
  // window term, each over every raw feature. Groups of raw features are
  // not made: a part narrower than the kernel's tiles of raw features runs
  // slower than the whole term on one thread (measured on a 100,000-frame
  // sequence at R 40, K 10: every split was slower than none).
  struct Part {
    const NodeTerm* term;
    int s0, s1;
  };
  FrameTasks* tasks = FrameTasks::current();
  if (ChunkedChain::applies(T)) {
    chunkedGradient(D, raw, g, sharedTerms, labelTerms);
    return;
  }
  thread_local std::vector<Part> parts;
  parts.clear();
  for (const NodeTerm& term : nodes) {
    if (term.shared ? !sharedTerms : !labelTerms) continue;
    if (term.kind == LABEL_EDGE) {
      addStateSums(D, T, K, g + term.globalBase);
      continue;
    }
    const long long work = static_cast<long long>(T) * R * K * (2 * term.window + 1);
    const int sGroups = std::max(1, K / 16);
    if (tasks == nullptr || sGroups < 2 || work < 2 * kTaskWork) {
      termGradient(term, D, raw, g, 0, K, 0, R, valueBlock);
      continue;
    }
    // Fixed by the shape alone: every task reads the frames' derivative rows
    // whole, so more state groups would multiply the memory read.
    for (int a = 0; a < sGroups; ++a)
      parts.push_back(Part{&term, K * a / sGroups, K * (a + 1) / sGroups});
  }
  if (parts.empty()) return;
  // The tasks only read the list (this thread's own, untouched until they
  // end; named by reference, as a thread-local name means each thread's own).
  const std::vector<Part>& list = parts;
  tasks->run(static_cast<int>(list.size()), [&](int i) {
    thread_local std::vector<double> own;
    const Part& part = list[static_cast<size_t>(i)];
    termGradient(*part.term, D, raw, g, part.s0, part.s1, 0, R, own);
  });
}

void DirectLayout::chunkedGradient(const double* D, const Matrix<double>& raw, double* g,
                                   bool sharedTerms, bool labelTerms) const {
  // Chunks of ChunkedChain's frames, longer where a term has so many weights
  // that the chunks' sums would take more than an eighth of D's memory.
  // Fixed by the shape alone, so the same bits with or without threads.
  struct Part {
    const NodeTerm* term;
    int t0, t1;      // its frames
    size_t at;       // first entry of its sums in the scratch
    size_t entries;  // the term's weights
  };
  thread_local std::vector<Part> parts;
  thread_local std::vector<double> sums;
  parts.clear();
  size_t size = 0;
  for (const NodeTerm& term : nodes) {
    if (term.shared ? !sharedTerms : !labelTerms) continue;
    if (term.kind == LABEL_EDGE) {
      addStateSums(D, T, K, g + term.globalBase);
      continue;
    }
    const long long entries = static_cast<long long>(R) * K * (2 * term.window + 1);
    const long long most = std::max(1LL, static_cast<long long>(T) * K / (8 * entries));
    const long long L = std::max<long long>(ChunkedChain::kChunkFrames, (T + most - 1) / most);
    for (long long t0 = 0; t0 < T; t0 += L) {
      parts.push_back(Part{&term, static_cast<int>(t0),
                           static_cast<int>(std::min<long long>(T, t0 + L)), size,
                           static_cast<size_t>(entries)});
      size += static_cast<size_t>(entries);
    }
  }
  if (parts.empty()) return;
  sums.assign(size, 0.0);
  // The lists are this thread's own, untouched until the tasks end (named by
  // reference, as a thread-local name means each thread's own).
  const std::vector<Part>& list = parts;
  double* const out = sums.data();
  auto part = [&](int i, std::vector<double>& scratch) {
    const Part& p = list[static_cast<size_t>(i)];
    NodeTerm local = *p.term;
    local.globalBase = 0;
    termGradient(local, D, raw, out + p.at, 0, K, 0, R, scratch, p.t0, p.t1);
  };
  FrameTasks* tasks = FrameTasks::current();
  if (tasks != nullptr && list.size() >= 2) {
    tasks->run(static_cast<int>(list.size()), [&](int i) {
      thread_local std::vector<double> own;
      part(i, own);
    });
  } else {
    for (size_t i = 0; i < list.size(); ++i) part(static_cast<int>(i), valueBlock);
  }
  for (const Part& p : list) {
    double* gt = g + p.term->globalBase;
    const double* from = out + p.at;
    for (size_t k = 0; k < p.entries; ++k) gt[k] += from[k];
  }
}

void DirectLayout::termGradient(const NodeTerm& term, const double* D, const Matrix<double>& raw,
                                double* g, int s0, int s1, int k0, int k1,
                                std::vector<double>& valueScratch, int tBegin, int tEnd) const {
  if (tEnd < 0) tEnd = T;
  if (s0 >= s1 || k0 >= k1 || tBegin >= tEnd) return;
  const double* x0 = raw.getValues();
  // Squared and constant terms: XP (frames x ldp, frame-major), the values
  // of the raw frames b0 - W .. b0 + nb + W - 1 of a block, rows padded
  // with zeros to a multiple of 8. Each gradient entry receives its frames
  // in order, block after block.
  const int W = term.window, ldp = roundUp8(R), B = framesPerBlock(R);
  auto products = [&](double* gp, const double* rows0, int ld, const double* d, int n) {
    if (s0 == 0 && s1 == K && k0 == 0 && k1 == R)
      fastkernels::gradientProducts(gp, rows0, ld, d, K, R, n);
    else
      fastkernels::gradientProductsPart(gp + static_cast<size_t>(s0) * R, rows0, ld, d + s0, K,
                                        s1 - s0, R, k0, k1, n);
  };
  if (term.kind == WINDOW) {
    // The raw rows read in place (R apart; the kernels read each row up to
    // entry ldp - 1, into the next row), but for the last frames, whose
    // rows would be read past the end: those from a copy padded with zeros.
    const long long size = static_cast<long long>(T) * R;
    const int first = size >= ldp ? static_cast<int>((size - ldp) / R + 1) : 0;  // copied from here
    valueScratch.assign(static_cast<size_t>(T - first) * ldp, 0.0);
    for (int f = first; f < T; ++f)
      std::copy(x0 + static_cast<size_t>(f) * R, x0 + static_cast<size_t>(f + 1) * R,
                valueScratch.data() + static_cast<size_t>(f - first) * ldp);
    // Blocks of frames, whose rows stay in the cache while the kernels go
    // over them once for each group of entries; every entry adds its frames
    // in order, block after block.
    for (int b0 = tBegin; b0 < tEnd; b0 += B)
      for (int p = 0; p <= 2 * W; ++p) {
        // Frames t of the block whose raw frame t - W + p lies in the sequence.
        const int tFirst = std::max(b0, W - p),
                  tLast = std::min({tEnd - 1, b0 + B - 1, T - 1 + W - p});
        if (tFirst > tLast) continue;
        double* gp = g + term.globalBase + static_cast<size_t>(R) * K * p;
        const int tMid = std::min(tLast, first - 1 + W - p);  // last frame read in place
        if (tMid >= tFirst)
          products(gp, x0 + static_cast<size_t>(tFirst - W + p) * R, R,
                   D + static_cast<size_t>(tFirst) * K, tMid - tFirst + 1);
        const int tRest = std::max(tFirst, tMid + 1);
        if (tRest <= tLast)
          products(gp, valueScratch.data() + static_cast<size_t>(tRest - W + p - first) * ldp, ldp,
                   D + static_cast<size_t>(tRest) * K, tLast - tRest + 1);
      }
    return;
  }
  for (int b0 = tBegin; b0 < tEnd; b0 += B) {
    const int nb = std::min(B, tEnd - b0), rows = nb + 2 * W;
    valueScratch.resize(static_cast<size_t>(rows) * ldp);
    double* XP = valueScratch.data();
    for (int c = 0; c < rows; ++c) {
      const int f = b0 - W + c;
      double* v = XP + static_cast<size_t>(c) * ldp;
      if (f < 0 || f >= T) {
        std::fill(v, v + ldp, 0.0);
        continue;
      }
      const double* x = x0 + static_cast<size_t>(f) * R;
      for (int k = 0; k < R; ++k) v[k] = valueOf(term.kind, x[k]);
      std::fill(v + R, v + ldp, 0.0);
    }
    for (int p = 0; p <= 2 * W; ++p) {
      const int tFirst = std::max(b0, W - p), tLast = std::min(b0 + nb - 1, T - 1 + W - p);
      if (tFirst > tLast) continue;
      double* gp = g + term.globalBase + static_cast<size_t>(R) * K * p;
      // Row tFirst - b0 + p of the block: raw frame tFirst - W + p (inside the sequence).
      products(gp, XP + static_cast<size_t>(tFirst - b0 + p) * ldp, ldp,
               D + static_cast<size_t>(tFirst) * K, tLast - tFirst + 1);
    }
  }
}

// A block ending exactly at F fits. Sizes are computed in 64 bits so that a large window cannot
// wrap around.
bool DirectLayout::fitsGradient(long long F) const {
  for (const NodeTerm& term : nodes) {
    const long long size =
        term.kind == LABEL_EDGE ? K : static_cast<long long>(K) * R * (2LL * term.window + 1);
    if (term.globalBase < 0 || term.globalBase + size > F) return false;
  }
  for (const EdgeTerm& term : edges)
    if (term.globalBase < 0 || term.globalBase + static_cast<long long>(K) * K > F) return false;
  return true;
}

// C already holds the sum over all transitions, so one pass per term is enough. Indices are
// swapped back from column-major to the row-major weight order.
void DirectLayout::addEdgeGradient(const double* C, double* g) const {
  for (const EdgeTerm& term : edges) {
    double* ge = g + term.globalBase;
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < K; ++j)
        ge[static_cast<size_t>(K) * i + j] += C[i + static_cast<size_t>(j) * K];
  }
}

namespace {

// From this many states on, the K x K steps of the recursion run in the
// vector kernels (the same sums); fewer states stay in the inline loops.
constexpr int kVectorStates = 4;
// Frames whose node factors are taken at once in a pass without marginals.
constexpr int kFactorChunk = 64;

using scaledchain::kLargestTransitionRange;
using scaledchain::kLn2;
using scaledchain::kNegligibleGap;
using scaledchain::kSmallestNormalLog;
using scaledchain::takeExponent;

// Underflowing node factors: see ScaledChainLimits.h (safeGap is the run's
// -(2 range + kNegligibleGap)).

// Node factors of n frames from frame t0 on: e(t, s) = e^(N(t, s) - m_t)
// for the allowed states (0 for the forbidden ones), m_t being the largest
// potential of an allowed state at t, added to sumMax in frame order. The
// exponentials of all n frames are taken in one call. False when a
// potential is not finite, a frame allows no state, or an allowed state's
// factor underflows by a gap that could matter (between kSmallestNormalLog
// and safeGap).
inline bool nodeFactors(const double* N, const Matrix<int>* mask, int t0, int n, int K, double* e,
                        double& sumMax, double safeGap) {
  for (int i = 0; mask == nullptr && i < n; ++i) {
    // Every state allowed: the largest potential, and x - x (NaN for an
    // infinite or NaN x, else 0) summed to find a value that is not finite.
    const double* x = N + static_cast<size_t>(i) * K;
    double* d = e + static_cast<size_t>(i) * K;
    double m = x[0], z = 0.0;
    for (int s = 0; s < K; ++s) {
      m = std::max(m, x[s]);
      z += x[s] - x[s];
    }
    if (z != 0.0) return false;
    sumMax += m;
    double low = 0.0;
    for (int s = 0; s < K; ++s) low = std::min(low, d[s] = x[s] - m);
    if (low < kSmallestNormalLog)
      for (int s = 0; s < K; ++s)
        if (d[s] < kSmallestNormalLog && d[s] > safeGap) return false;
  }
  for (int i = 0; mask != nullptr && i < n; ++i) {
    const double* x = N + static_cast<size_t>(i) * K;
    double* d = e + static_cast<size_t>(i) * K;
    double m = -HUGE_VAL;
    bool any = false;
    for (int s = 0; s < K; ++s) {
      if (!std::isfinite(x[s])) return false;
      if (potentials::forbidden(mask, s, t0 + i)) continue;
      any = true;
      m = std::max(m, x[s]);
    }
    if (!any) return false;
    sumMax += m;
    double low = 0.0;
    for (int s = 0; s < K; ++s) low = std::min(low, d[s] = x[s] - m);
    if (low < kSmallestNormalLog)
      for (int s = 0; s < K; ++s)
        if (d[s] < kSmallestNormalLog && d[s] > safeGap && !potentials::forbidden(mask, s, t0 + i))
          return false;
  }
  const size_t nK = static_cast<size_t>(n) * K;
  if (fastkernels::vectorMath()) {
    fastkernels::expBelow(e, 0.0, static_cast<int>(nK), e);
  } else {
    for (size_t k = 0; k < nK; ++k) e[k] = std::exp(e[k]);
  }
  if (mask != nullptr)
    for (int i = 0; i < n; ++i)
      for (int s = 0; s < K; ++s)
        if (potentials::forbidden(mask, s, t0 + i)) e[static_cast<size_t>(i) * K + s] = 0.0;
  return true;
}

}  // namespace

inline bool FastChain::exponentiateTransitions(const double* E, int K, double& eMax) {
  const size_t KK = static_cast<size_t>(K) * K;
  double eMin = 0.0;
  if (!fastkernels::finiteRange(E, KK, eMax, eMin)) return false;
  if (!(eMax - eMin <= kLargestTransitionRange)) return false;
  safeGap = -(2.0 * (eMax - eMin) + kNegligibleGap);
  // Rows of expEt and columns of expE are ld apart, the padding zero.
  std::fill(expE.begin(), expE.end(), 0.0);
  std::fill(expEt.begin(), expEt.end(), 0.0);
  expTable.resize(KK);
  if (fastkernels::vectorMath()) {
    fastkernels::expBelow(E, eMax, static_cast<int>(KK), expTable.data());
  } else {
    for (size_t k = 0; k < KK; ++k) expTable[k] = std::exp(E[k] - eMax);
  }
  for (int a = 0; a < K; ++a)
    for (int b = 0; b < K; ++b) {
      const double v = expTable[a + static_cast<size_t>(b) * K];
      expE[a + static_cast<size_t>(b) * ld] = v;
      expEt[static_cast<size_t>(a) * ld + b] = v;
    }
  return true;
}

inline bool FastChain::scaledForward(const double* N, int T, int K, const Matrix<int>* mask,
                                     bool marginals, double eMax, double& logZ) {
  // sum_t log c_t: one log per frame; with vector numerics, the product of
  // the normalisers as mantissa x 2^exponent (the mantissa brought back to
  // [1, 2) after every factor: c_t > 1e-280 cannot take it below the normal
  // range) and one log at the end.
  const bool oneLog = fastkernels::vectorMath();
  double sumMax = 0.0, sumLog = 0.0, product = 1.0;
  long long exponent = 0;
  double* acc = forwardWork.data();
  double* roll = acc + ld;                              // 2 ld: previous / current forward vector
  double* chunkE = roll + 2 * static_cast<size_t>(ld);  // kFactorChunk x K node factors
  const int chunk = marginals ? T : kFactorChunk;
  for (int t0 = 0; t0 < T; t0 += chunk) {
    const int n = std::min(chunk, T - t0);
    double* eBase = marginals ? expN.data() + static_cast<size_t>(t0) * K : chunkE;
    if (!nodeFactors(N + static_cast<size_t>(t0) * K, mask, t0, n, K, eBase, sumMax, safeGap))
      return false;
    for (int t = t0; t < t0 + n; ++t) {
      const double* e = eBase + static_cast<size_t>(t - t0) * K;

      double* cur = marginals ? alpha.data() + static_cast<size_t>(t) * K
                              : roll + (t % 2) * static_cast<size_t>(ld);
      double c = 0.0;
      if (t == 0) {
        for (int b = 0; b < K; ++b) c += (cur[b] = e[b]);
      } else {
        const double* prev = marginals ? alpha.data() + static_cast<size_t>(t - 1) * K
                                       : roll + ((t - 1) % 2) * static_cast<size_t>(ld);
        if (K >= kVectorStates) {
          fastkernels::forwardProducts(prev, expEt.data(), K, ld, acc);
        } else {
          std::fill(acc, acc + K, 0.0);
          for (int a = 0; a < K; ++a) {
            const double al = prev[a];
            if (al == 0.0) continue;
            const double* row = expEt.data() + static_cast<size_t>(a) * ld;
            for (int b = 0; b < K; ++b) acc[b] += al * row[b];
          }
        }
        for (int b = 0; b < K; ++b) c += (cur[b] = acc[b] * e[b]);
        if (!(c > 1e-280) || !std::isfinite(c)) return false;
      }
      const double inv = 1.0 / c;
      for (int b = 0; b < K; ++b) cur[b] *= inv;
      if (marginals) scale[static_cast<size_t>(t)] = c;
      if (oneLog) {
        product *= c;
        exponent += takeExponent(product);
      } else {
        sumLog += std::log(c);
      }
    }
  }
  if (oneLog) sumLog = std::log(product) + static_cast<double>(exponent) * kLn2;
  logZ = sumMax + (sumLog + eMax * (T - 1));
  return std::isfinite(logZ);
}

inline bool FastChain::scaledBackward(int T, int K, double* P, double* C,
                                      std::vector<Matrix<double>>* edgeBeliefs) {
  const size_t KL = static_cast<size_t>(K) * ld;
  double* beta = backwardWork.data();
  double* betaPrev = beta + ld;
  double* wv = betaPrev + ld;
  std::fill(beta, beta + K, 1.0);
  // The summed edge marginals, columns ld apart (in C itself when ld == K).
  double* Cs = C;
  if (ld != K) {
    edgeSums.resize(KL);
    Cs = edgeSums.data();
  }
  std::fill(Cs, Cs + KL, 0.0);
  for (int t = T - 1; t >= 0; --t) {
    const double* at = alpha.data() + static_cast<size_t>(t) * K;
    double* pt = P + static_cast<size_t>(t) * K;
    double total = 0.0;
    for (int s = 0; s < K; ++s) total += (pt[s] = at[s] * beta[s]);
    if (!(std::fabs(total - 1.0) <= 1e-6)) return false;
    if (t == 0) break;
    const double* e = expN.data() + static_cast<size_t>(t) * K;
    const double inv = 1.0 / scale[static_cast<size_t>(t)];
    for (int b = 0; b < K; ++b) wv[b] = e[b] * beta[b] * inv;
    const double* prev = alpha.data() + static_cast<size_t>(t - 1) * K;
    if (K >= kVectorStates) {
      fastkernels::backwardProducts(wv, expE.data(), ld, prev, K, betaPrev, Cs);
    } else {
      fastkernels::backwardProductsPlain(wv, expE.data(), ld, prev, K, betaPrev, Cs);
    }
    if (edgeBeliefs) {
      double* xi = (*edgeBeliefs)[static_cast<size_t>(t - 1)].getValues();
      for (int b = 0; b < K; ++b)
        for (int a = 0; a < K; ++a)
          xi[a + static_cast<size_t>(b) * K] =
              prev[a] * expE[a + static_cast<size_t>(b) * ld] * wv[b];
    }
    double bMax = 0.0;
    for (int a = 0; a < K; ++a) bMax = std::max(bMax, betaPrev[a]);
    if (!(bMax <= 1e280)) return false;
    std::swap(beta, betaPrev);
  }
  for (int b = 0; b < K; ++b)
    for (int a = 0; a < K; ++a)
      C[a + static_cast<size_t>(b) * K] =
          Cs[a + static_cast<size_t>(b) * ld] * expE[a + static_cast<size_t>(b) * ld];
  return true;
}

bool FastChain::run(const double* N, const double* E, int T, int K, const Matrix<int>* mask,
                    bool marginals, double& logZ, double* P, double* C,
                    std::vector<Matrix<double>>* edgeBeliefs) {
  forwardSound = false;
  if (T <= 0 || K <= 0) return false;
  lastT = T;
  lastK = K;
  const size_t TK = static_cast<size_t>(T) * K;
  if (marginals) {
    expN.resize(TK);
    alpha.resize(TK);
    scale.resize(static_cast<size_t>(T));
  }
  // The vector kernels work on whole vectors of 8 states: ld states apart,
  // the padding read (as 0 or as values of the next row) and never used.
  ld = K >= kVectorStates ? (K + 7) / 8 * 8 : K;
  const size_t KL = static_cast<size_t>(K) * ld;
  expE.resize(KL + 8);
  expEt.resize(KL + 8);
  forwardWork.resize(3 * static_cast<size_t>(ld) + static_cast<size_t>(kFactorChunk) * K + 8);
  backwardWork.resize(3 * static_cast<size_t>(ld) + 8);
  double eMax = 0.0;
  if (!exponentiateTransitions(E, K, eMax)) return false;
  if (ChunkedChain::applies(T)) {
    // Long chains: in fixed chunks of frames, on the threads lent to this one.
    const ChainTables tables{expE.data(), expEt.data(), K, ld, K >= kVectorStates};
    const ChunkedChain::Factors factors = [&](int t0, int n, double* e, double& sumMax) {
      return nodeFactors(N + static_cast<size_t>(t0) * K, mask, t0, n, K, e, sumMax, safeGap);
    };
    return chunked.run(tables, factors, T, marginals, eMax, expN, alpha, scale, logZ, P, C,
                       edgeBeliefs, forwardSound);
  }
  if (!scaledForward(N, T, K, mask, marginals, eMax, logZ)) return false;
  forwardSound = true;
  if (!marginals) return true;
  // The marginals overwrite alpha_t (not needed once P_t is known) when P is null.
  return scaledBackward(T, K, P != nullptr ? P : alpha.data(), C, edgeBeliefs);
}
