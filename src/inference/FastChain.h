// Fast chain inference: potentials computed straight from the raw-feature
// matrix and the weight layout the feature types describe, and a scaled
// linear-domain forward-backward.
//
// Direct potentials (DirectLayout): for every type that describes itself
// by a direct term (FeatureType::directTerm: window raw, raw, squared raw,
// constant, per-state indicators such as the label-edge and bias types, and
// edge tables) the node and transition log potentials are summed with tight
// loops (the node products in the register-blocked kernels of
// FastChainKernels.h, blocks of frames at once), term by term in the order
// in which getFeatures lists the records (types in list order, window
// positions, raw features), so they are bit-identical to the potentials
// built from the records. A layout that does not fit the sequence (a block
// the records would cut short, weights that do not cover it, a type without
// a direct term) is not direct; callers then use the record-based path.
//
// Scaled forward-backward (FastChain::run): node potentials exponentiated
// after subtracting their per-position maximum over the allowed states, the
// transition table exponentiated once (after subtracting its maximum),
// forward vectors normalised at every position with the normalisers summed
// in log space (with vector numerics, see FastChainKernels.h: multiplied,
// one log at the end), backward vectors scaled by the same normalisers. Masked
// states are exact zeros. The run refuses (returns false) whenever the
// scaled values could lose accuracy: a potential that is not finite, a
// position where every state is forbidden, a normaliser below 1e-280, a
// backward value above 1e280, node marginals that do not sum to 1, a
// transition table spanning more than 644, or an allowed state whose node
// factor underflows (more than 708 below its frame's best) by a gap paths
// could make up through the transitions (less than 1352); the
// caller then takes the log-space algorithm, whose answers are the
// specified ones in those cases.
#pragma once

#include <vector>

#include "data/Matrix.h"
#include "inference/ChunkedChain.h"

class DataSequence;
class FeatureGenerator;
class Model;

// The direct form of a generator's layout for one sequence and label.
struct DirectLayout {
  // The value of a node term's records: the raw value (WINDOW), its square,
  // 1 per raw feature (ONE), or 1 per state (LABEL_EDGE: a per-state
  // indicator, the label-edge and bias types).
  enum Kind { WINDOW, SQUARE, ONE, LABEL_EDGE };
  struct NodeTerm {
    Kind kind;
    int window;      // w (WINDOW only; 0 for raw, squared and constant)
    int offset;      // first id in the scoring weights (getWeights(seqLabel))
    int globalBase;  // first global id (gradient)
    bool shared;     // the same global block for every sequence label
  };
  struct EdgeTerm {
    int offset;      // first id of the S x S table in the scoring weights
    int globalBase;  // first global id of the table
  };
  std::vector<NodeTerm> nodes;  // in list order
  std::vector<EdgeTerm> edges;  // in list order
  int K = 0;                    // states
  int R = 0;                    // raw features of the sequence
  int T = 0;                    // frames

  // Builds the layout of fGen for seq under seqLabel; false when it is not
  // direct (see above).
  bool build(const FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel);

  // Node log potentials of every frame into N (T x K, frame-major), bit-
  // identical to the sums of the listed records. w: the scoring weights.
  void nodePotentials(const double* w, const Matrix<double>& raw, double* N) const;
  // The number of leading node terms this layout (weights w) and other
  // (weights otherW) have alike: shared, of the same kind, window and
  // global block, with weights equal bit for bit. Their sums are then the
  // same in both.
  int sharedPrefix(const DirectLayout& other, const double* w, const double* otherW) const;
  // The sums of the node terms before lastTerm only (T x K frame-major).
  void nodePotentialsBefore(const double* w, const Matrix<double>& raw, int lastTerm,
                            double* N) const;
  // nodePotentials, starting from start (T x K frame-major: the sums of the
  // first firstTerm node terms, as nodePotentialsBefore of a layout with the
  // same leading terms gives them) and adding the terms from firstTerm on: the
  // same bits as nodePotentials. start may be N, or null: the sums of the
  // terms from firstTerm on alone.
  void nodePotentialsAfter(const double* w, const Matrix<double>& raw, const double* start,
                           int firstTerm, double* N) const;
  // Transition log potentials (K x K column-major, entry (a, b) at a + b K).
  void edgePotentials(const double* w, double* E) const;
  // Score of the labels y (T entries) from the potentials N and E of
  // nodePotentials and edgePotentials: the sum of N(t, y_t) over the frames,
  // then of E(y_(t-1), y_t). Labels outside 0..K-1 add nothing.
  // Score of the labels y (T entries), accumulated record by record in the
  // order of FeatureGenerator::evaluateLabels on a chain (bit-identical).
  // Labels outside 0..K-1 match no record.
  double scoreLabels(const double* w, const Matrix<double>& raw, const int* y) const;
  double scoreFromPotentials(const double* N, const double* E, const int* y) const;
  // scoreFromPotentials on the potentials of nodePotentials and
  // edgePotentials for the weights w, bit for bit, without them (the
  // labelled frames' and transitions' potentials summed one by one), when
  // those potentials are finite.
  double scoreAsFromPotentials(const double* w, const Matrix<double>& raw, const int* y) const;
  // Adds the derivative of the node potentials: g[global id] += D(t, s) x
  // value for every node record, D being T x K frame-major. sharedTerms /
  // labelTerms select the shared (raw) and the per-label (label-edge) terms.
  void addNodeGradient(const double* D, const Matrix<double>& raw, double* g, bool sharedTerms,
                       bool labelTerms) const;
  // g[global id of (a, b)] += C(a, b) for every edge table (C column-major).
  void addEdgeGradient(const double* C, double* g) const;
  // True when every global id the gradient methods write lies in 0..F-1.
  bool fitsGradient(long long F) const;
  // Takes other's terms and sizes (not its scratch buffers).
  void copyShapeFrom(const DirectLayout& other) {
    nodes = other.nodes;
    edges = other.edges;
    K = other.K;
    R = other.R;
    T = other.T;
  }

 private:
  void nodeTerms(const double* w, const Matrix<double>& raw, const double* start, int firstTerm,
                 int lastTerm, double* N) const;
  // The node terms firstTerm .. lastTerm - 1 of frames b0 .. b0 + nb - 1 (a
  // block), in the given scratch.
  void blockTerms(const double* w, const Matrix<double>& raw, const double* start, int firstTerm,
                  int lastTerm, double* N, int b0, int nb, std::vector<double>& nodeScratch,
                  std::vector<double>& valueScratch) const;
  // blockTerms for few states, with the weights of transposeWeights.
  void blockStates(const double* w, const Matrix<double>& raw, const double* start, int firstTerm,
                   int lastTerm, double* N, int b0, int nb, std::vector<double>& nodeScratch) const;
  // stateWeights: for the node terms firstTerm .. lastTerm - 1 but label
  // edges, in order, for each window position p, the R x ldw matrix (raw
  // feature-major, ldw = K rounded up to a multiple of 8, padding 0) of
  // weight (p, s, k) at k ldw + s.
  void transposeWeights(const double* w, int firstTerm, int lastTerm) const;
  // addNodeGradient's products of one window term for the states s0 .. s1 - 1
  // and raw features k0 .. k1 - 1, every frame block of frames tBegin ..
  // tEnd - 1 (all frames by default) in order.
  void termGradient(const NodeTerm& term, const double* D, const Matrix<double>& raw, double* g,
                    int s0, int s1, int k0, int k1, std::vector<double>& valueScratch,
                    int tBegin = 0, int tEnd = -1) const;
  // addNodeGradient of a long sequence (ChunkedChain::applies): each window
  // term's sums over fixed chunks of frames apart, then added in chunk order.
  void chunkedGradient(const double* D, const Matrix<double>& raw, double* g, bool sharedTerms,
                       bool labelTerms) const;
  // Scratch of the node products: one block's potentials (states x frames)
  // and one block's values (transposed for the potentials).
  mutable std::vector<double> nodeBlock, valueBlock;
  // transposeWeights' blocks, the weights they were made from (the terms'
  // blocks in order) and the R and K they were made for.
  mutable std::vector<double> stateWeights, stateSource;
  mutable int stateShape[2] = {-1, -1};
};

// Scaled forward-backward on direct (or any precomputed) potentials.
class FastChain {
 public:
  // N: T x K node log potentials (frame-major); E: K x K transition log
  // potentials (column-major, the same at every position); mask: the state
  // matrix (K x >= T, entry (s, t) == 0 forbids s at t) or null.
  // Computes log Z, and when marginals is set, the node marginals into
  // P (T x K frame-major) and the summed edge marginals into C (K x K
  // column-major, sum over positions 1..T-1 of P(state a at t-1, b at t)).
  // P may be null: the marginals then overwrite the forward vectors and
  // marginals() points to them. When edgeBeliefs is given (T - 1 matrices
  // K x K) it receives every position's edge marginals. False when the scaled values cannot be
  // trusted (the caller falls back to the log-space algorithm). Chains of
  // ChunkedChain::applies length run in chunks of frames on the threads lent
  // to this one (ChunkedChain.h): the same refusals, the same bits on any
  // thread count, the sequential results to rounding.
  bool run(const double* N, const double* E, int T, int K, const Matrix<int>* mask, bool marginals,
           double& logZ, double* P, double* C, std::vector<Matrix<double>>* edgeBeliefs = nullptr);
  // After a run that returned false: true when its forward pass (and so
  // logZ, the same as a run without marginals gives) was sound and only the
  // backward pass could not be trusted.
  bool forwardOk() const { return forwardSound; }
  // The node marginals of the last run given P = null (T x K frame-major).
  double* marginals() { return alpha.data(); }
  // Swaps those marginals (T x K entries, frame-major) into out; the chain
  // keeps out's old buffer for its next run.
  void takeMarginals(std::vector<double>& out) {
    out.swap(alpha);
    out.resize(static_cast<size_t>(lastT) * lastK);
  }

 private:
  // The steps of run, after Rabiner 1989, "A tutorial on hidden Markov
  // models and selected applications in speech recognition", Proc. IEEE
  // 77(2): the forward-backward procedure of section III.A with the scaling
  // of section V.A (every forward vector divided by its sum c_t, log Z =
  // sum_t log c_t plus the maxima taken out before exponentiating; the
  // backward vectors divided by the same c_t), marginals as gamma (section
  // III.B) and xi (section III.C).
  //
  // expE, expEt = e^(E - max E), the maximum into eMax; false when an entry
  // of E is not finite.
  bool exponentiateTransitions(const double* E, int K, double& eMax);
  // Scaled forward pass (eqs. 19-21 with the scaling): log Z, and when
  // marginals, every forward vector (alpha), node factor (expN) and c_t
  // (scale); otherwise rolling vectors in forwardWork. False when a potential is
  // not finite, a position allows no state or some c_t is below 1e-280.
  bool scaledForward(const double* N, int T, int K, const Matrix<int>* mask, bool marginals,
                     double eMax, double& logZ);
  // Scaled backward pass (eqs. 24-25 with the same c_t): node marginals into
  // P (T x K frame-major; may be alpha itself), summed edge marginals into C
  // and, when given, every edge matrix. False when a node's marginals do not
  // sum to 1 or a backward value exceeds 1e280.
  bool scaledBackward(int T, int K, double* P, double* C, std::vector<Matrix<double>>* edgeBeliefs);

  std::vector<double> expN;   // T x K frame-major: node factors e^(N - per-position max)
  std::vector<double> alpha;  // T x K frame-major: scaled forward vectors (then marginals, P null)
  std::vector<double> scale;  // T normalisers c_t
  int ld = 0;                 // distance of the columns of expE, rows of expEt (>= K)
  std::vector<double> expE;   // K x K column-major (columns ld apart): e^(E - max E)
  std::vector<double> expEt;  // K x K row-major (rows ld apart): its transpose
  std::vector<double> edgeSums;  // K x K summed edge marginals, columns ld apart (ld > K)
  std::vector<double> expTable;  // K x K column-major: e^(E - max E), unpadded
  // Forward pass: ld entries of sums, then (without marginals) two rolling
  // forward vectors of ld entries and the node factors of 64 frames.
  std::vector<double> forwardWork;
  // Backward pass: beta_t, beta_(t-1) and the weights e_t o beta_t / c_t, ld each.
  std::vector<double> backwardWork;
  bool forwardSound = false;
  ChunkedChain chunked;  // the form of long chains (ChunkedChain::applies)
  // Node factors that underflow by a gap between -708 and this are refused
  // (set from the transition table's range by exponentiateTransitions).
  double safeGap = 0.0;
  int lastT = 0, lastK = 0;  // sizes of the last run
};
