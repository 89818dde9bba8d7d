// Scaled forward-backward of several chains over the same frames, run side
// by side: one pass over the frames advances every chain by one step, so
// the chains' recursions (each a chain of dependent steps) overlap in the
// processor instead of running one after the other.
//
// The chains share their node log potentials N (T x K) and differ by a
// per-state term added at every frame (bias: hcrf's label-edge weights), a
// state matrix (mask: ldcrf's allowed paths) and their transition tables.
// The exponentials of N are taken once for all chains: per frame,
// e(t, s) = e^(N(t, s) - m_t), m_t the largest N(t, .) over every state;
// chain y's node factor is e(t, s) x e^(bias_y(s) - max bias_y), times 0
// where its mask forbids s. Otherwise each chain is FastChain's recursion
// (Rabiner 1989, sections III.A-C and V.A: every forward vector divided by
// its sum c_t, the backward vectors by the same c_t), summed in the same
// order, except that each forward vector is computed from the previous one
// before its division by c_t (the same to rounding).
//
// The run refuses (returns false) where FastChain does: a potential or a
// bias that is not finite, some c_t below 1e-280 (a frame whose allowed
// states all lie far below the frame's best state included), a backward
// value above 1e280 or node marginals that do not sum to 1; and where the
// scaled values could drop paths that matter: a transition table spanning
// more than 644 (its factors could underflow), or an allowed state whose
// node factor underflows (more than 708 below the frame's best allowed
// state of its chain) by less than twice the transition range plus 64. The
// caller then takes another path.
#pragma once

#include <vector>

#include "data/Matrix.h"

class MultiChain {
 public:
  struct Chain {
    const double* E = nullptr;          // K x K transition log potentials, column-major
    const double* bias = nullptr;       // K node log terms added at every frame, or null
    const Matrix<int>* mask = nullptr;  // state matrix (K x >= T, 0 forbids), or null
  };
  // The largest number of states a run takes.
  static constexpr int kMaxStates = 32;
  // Entries a run's N holds past its T x K potentials.
  static constexpr int kSlack = 32;

  // N: T x K node log potentials (frame-major), shared by the L chains,
  // then kSlack entries; all are overwritten (the run keeps its node factors
  // there). logZ: L entries. With marginals, every chain's node marginals
  // (see marginals) and, in C[y] (K x K column-major), chain y's summed edge
  // marginals (sum over positions 1..T-1 of P(a at t-1, b at t)).
  // difference, when not null (L >= 2): T x K frame-major, chain 0's node
  // marginals less chain 1's; it may be N itself (each frame's entries are
  // written once the backward pass has done with the factors of that frame
  // and of every later one; a run that fails may leave N part factors, part
  // differences).
  bool run(double* N, int T, int K, const Chain* chains, int L, bool marginals, double* logZ,
           double* const* C, double* difference = nullptr);
  // After a run that returned false: true when every forward pass (and so
  // every log Z) was sound and only a backward pass could not be trusted.
  bool forwardOk() const { return forwardSound; }
  // Node marginals of chain y at frame t (K entries) after a run with marginals.
  const double* marginals(int t, int y) const {
    return alpha.data() + (static_cast<size_t>(t) * chainCount + y) * stateCount;
  }

  // A chain's state matrix as the kernels read it: frame t's column at
  // data + t x stride for t < safe (whole vectors read from there stay in
  // the matrix), else at tail + (t - safe) x stride.
  struct MaskView {
    const int* data = nullptr;  // null: no mask
    const int* tail = nullptr;
    int stride = 0, safe = 0;
  };
  // The buffers the kernels read and write (one run).
  struct Pass {
    int T, K, L, ld;
    const double* e;        // T x K shared node factors (+ 32 zeros)
    const MaskView* masks;  // L
    const double* f;        // L x ld: e^(bias - max bias), padding 0
    const double* trans;    // L x 2 x K x ld: per chain, the rows of
                            // e^(E - max E), then its columns
    double* alpha;          // T x L x K: forward vectors, then marginals (null: not kept)
    double* inv;            // T x L: 1 / c_t
    double* logs;           // L sums of log c_t, then L x 4 products of c_t
    long long* exps;        // L: the products' exponents (vector numerics), or null
    double* roll;           // L x ld: each chain's latest c_t alpha_t
    double* Cs;             // L x K x ld: summed alpha_(t-1)(a) w_t(b)
    double* beta;           // L x ld
    double* diff;           // T x K: chain 0's marginals less chain 1's, or null
  };

 private:
  // False when an allowed state's node factor underflows but the paths
  // through it could matter (factors still holding N - m_t, the lowest of
  // them lowest).
  bool negligibleUnderflow(int T, int K, int L, double lowest) const;
  // The view of state matrix sm for a run of T frames, K states and NV
  // vectors per chain (own: the copy it may need).
  static void viewMask(const Matrix<int>& sm, int T, int K, int NV, MaskView& view,
                       std::vector<int>& own);

  double* factors = nullptr;                 // the run's N: T x K + kSlack, e(t, s)
  std::vector<MaskView> maskOf;              // L
  std::vector<std::vector<int>> maskCopies;  // per masked chain: its tail, or a whole copy
  std::vector<double> biasGap;               // L x K: bias - max bias (0 without bias)
  std::vector<double> eRange;                // L: max E - min E
  std::vector<double> chainF;                // L x ld
  std::vector<double> trans;                 // L x 2 x K x ld: Et then Ec of each chain
  std::vector<double> alpha;                 // T x L x K + kSlack
  std::vector<double> logBuf;                // 5 L
  std::vector<long long> exponents;          // L
  std::vector<double> inverse;               // T x L
  std::vector<double> rollBuf;               // L x ld
  std::vector<double> edgeSums;              // L x K x ld
  std::vector<double> betaBuf;               // L x ld
  std::vector<double> eMax, fMax;
  int ld = 8, chainCount = 0, stateCount = 0;
  bool forwardSound = false;
};
