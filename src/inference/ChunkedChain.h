// The scaled forward-backward of one long chain in fixed chunks of frames
// that run at once on the threads lent to the calling thread (FrameTasks.h).
//
// Normalised forward vectors of a chain with positive transition factors
// forget their start exponentially fast (the steps contract the Hilbert
// projective metric), and so do the backward vectors. Each chunk's forward
// pass therefore starts from a guess of the vector before its first frame:
// kWarmUp frames run forward from a uniform vector up to that frame; its
// backward pass likewise from kWarmUp frames run backward from ones past its
// end. Every chunk runs at once its node factors, both warm-ups and both
// passes (the backward one on the forward vectors the chunk has just made,
// still in its core's cache; its first edge term on the forward guess).
// Then, in chunk order, each forward guess is compared with the true vector
// (the previous chunk's last forward vector), and in reverse chunk order
// each backward guess with the next chunk's first backward vector stepped
// back one frame: a chunk whose guess agrees with the truth to kAgreement in
// every component (as rounding leaves two runs of the same recursion) is
// kept, any other is run again from the true vector, as the sequential
// recursion would run it (a chunk whose forward pass ran again runs its
// backward pass again too). Beside each warm-up a probe runs from half as
// far back: where probe and warm-up disagree, the chain still remembers its
// start there and the guess would not be kept, so the chunk's pass waits
// for the true vector and runs in order (a chunk whose forward pass does so
// runs its backward pass in order too). Without threads the chunks go in order and each
// guess is checked before its chunk runs (the truth is known by then): the
// same decisions, so the same bits, and no chunk run in vain. Which chunks
// are kept depends on the data alone, so the results are the same bits on
// any number of threads; a chain that mixes slowly only costs the runs
// again (on threads: a chunk whose guess is not kept runs twice, the second
// time in order).
#pragma once

#include <functional>
#include <vector>

#include "data/Matrix.h"

// The exponentiated transition table a FastChain run steps with.
struct ChainTables {
  const double* expE;   // K x K column-major, columns ld apart: e^(E - max E)
  const double* expEt;  // its transpose, row-major, rows ld apart
  int K;                // states
  int ld;               // distance of the columns (a multiple of 8 when vectorSteps)
  bool vectorSteps;     // the steps in the vector kernels (else inline loops)
};

class ChunkedChain {
 public:
  // Frames per chunk and of each warm-up: fixed, never derived from the
  // thread count.
  static constexpr int kChunkFrames = 4096;
  static constexpr int kWarmUp = 256;
  // Largest relative difference, per component, of a kept guess from the
  // true vector.
  static constexpr double kAgreement = 1e-13;
  // Chains of at least this many frames take the chunked form.
  static bool applies(long long T) { return T >= 2LL * kChunkFrames; }

  // Node factors of frames t0 .. t0 + n - 1 into e (n x K frame-major),
  // their frames' maxima added to sumMax in frame order; false when the
  // short form would refuse them.
  using Factors = std::function<bool(int t0, int n, double* e, double& sumMax)>;

  // FastChain::run's work on its buffers (see FastChain.h): log Z and, with
  // marginals, the node marginals into P (or, P null, into alpha) and the
  // summed edge marginals into C (K x K column-major), every edge matrix
  // into edgeBeliefs when given. expN, alpha (T x K) and scale (T) are the
  // chain's buffers, sized for marginals. forwardSound as forwardOk().
  bool run(const ChainTables& tables, const Factors& factors, int T, bool marginals, double eMax,
           std::vector<double>& expN, std::vector<double>& alpha, std::vector<double>& scale,
           double& logZ, double* P, double* C, std::vector<Matrix<double>>* edgeBeliefs,
           bool& forwardSound);

  // Chunks of the last run, how many of them ran again in each pass, and how
  // many passes of chunks ran in order only.
  int chunks() const { return nChunks; }
  int forwardRepeats() const { return forwardAgain; }
  int backwardRepeats() const { return backwardAgain; }
  int passesInOrder() const { return forwardInOrder + backwardInOrder; }

  // Totals over every run of the process (benchmarks): runs, chunks, chunks
  // run again forward and backward, and passes of chunks run in order only.
  struct Totals {
    long long runs, chunks, forward, backward, inOrder;
  };
  static Totals totals();

 private:
  struct alignas(64) Chunk {
    int t0, t1;              // frames t0 .. t1 - 1
    double sumMax, logSum;   // sums of the frames' maxima and of log c_t
    bool factorsOk;          // its node factors were sound
    bool factorsInPlace;     // expN holds its node factors (not marginals)
    bool forwardGuess;       // the forward guess could be made
    bool backwardGuess;      // the backward guess could be made
    bool forwardSpeculate;   // the forward probe agrees with the guess
    bool backwardSpeculate;  // the backward probe agrees with the guess
    bool forwardOk;          // its last forward pass was sound
    bool backwardOk;         // its last backward pass was sound
    bool backwardStale;      // its forward pass ran again after its backward one
  };
  void sizeFor(int T, int K, int ld, bool marginals);
  double* vec(int c, int which) {
    return vectors.data() + (static_cast<size_t>(c) * kVectors + which) * ldv;
  }
  double* edgeSum(int c) { return edgeSums.data() + static_cast<size_t>(c) * edgeSize; }
  double* factorScratch(int c) { return factorWork.data() + static_cast<size_t>(c) * factorSize; }

  // Everything chunk c runs at once with the others (see above).
  void chunkTask(int c);
  // Chunk c's node factors into expN (marginals); false when unsound.
  bool chunkFactors(int c, double& sumMax);
  // The guesses of chunk c: forward (c > 0) and backward (c < last).
  void forwardWarmUp(int c);
  void backwardWarmUp(int c);
  // The forward pass of chunk c from start (the vector before its first
  // frame; null for chunk 0): alpha and scale of its frames with marginals,
  // else its last vector into its own slot. forwardOk, logSum (and without
  // marginals sumMax) set.
  void forwardChunk(int c, const double* start);
  // The backward pass of chunk c from start (beta of its last frame), before
  // standing for the forward vector before its first frame: marginals, edge
  // sums and the backward vector before its first frame. backwardOk set.
  void backwardChunk(int c, const double* start, const double* before);

  // Vectors per chunk: forward guess, last forward vector (no marginals),
  // backward guess, backward vector before the first frame, and two
  // rolling vectors and a product of ld entries for the steps.
  enum {
    kForwardGuess,
    kForwardLast,
    kBackwardGuess,
    kBackwardOut,
    kRoll0,
    kRoll1,
    kAcc,
    kWv,
    kProbe0,
    kProbe1,
    kProbeAcc
  };
  static constexpr int kVectors = 11;

  std::vector<Chunk> chunkState;
  std::vector<double> vectors;     // kVectors x ldv per chunk
  std::vector<double> edgeSums;    // K x ld per chunk
  std::vector<double> factorWork;  // node factors of a piece of frames per chunk (no marginals)
  size_t ldv = 0, edgeSize = 0, factorSize = 0;
  int nChunks = 0, forwardAgain = 0, backwardAgain = 0, forwardInOrder = 0, backwardInOrder = 0;

  // The run's inputs, for the chunk steps.
  const ChainTables* tab = nullptr;
  const Factors* nodeFactors = nullptr;
  int T = 0;
  bool withMarginals = false;
  double* expNode = nullptr;  // T x K node factors (marginals)
  double* forward = nullptr;  // T x K forward vectors (marginals)
  double* norms = nullptr;    // T normalisers (marginals)
  double* out = nullptr;      // T x K node marginals
  std::vector<Matrix<double>>* edgeMatrices = nullptr;
};
