// The inference engine every toolbox uses: chain forward-backward in log
// space for ADJMAT_CHAIN models (ChainFB.cpp), belief propagation on the
// spanning forest of the sequence's graph otherwise (TreeBP.cpp). Potentials
// come from the features the generator lists (Potentials.cpp); log values are
// combined pairwise (LogSpace.cpp).
//
// One engine serves one computation at a time: it keeps its working buffers
// in members and no state in statics, so several threads may each use an
// engine of their own (with their own generator, whose feature list is a
// per-call buffer too).
//
// Defined results beyond the usual inputs:
// - a sequence of length 0 has no beliefs and log Z = 0 (the empty product);
// - a model without states gives node vectors of 0 entries and log Z = LOG_ZERO
//   for a non-empty sequence (no assignment exists);
// - maskStates with no state matrix (Model::getStateMatrix gives null) masks
//   nothing; state s at node n is forbidden only where the matrix has an
//   entry (s, n) equal to 0;
// - a missing weight vector (Model::getWeights gives null) scores every
//   feature 0; features whose id lies outside the weight vector, or whose
//   states lie outside 0 .. K - 1, are skipped;
// - on the graph path a missing adjacency matrix means no edges; a matrix
//   smaller than the sequence joins only the nodes it covers. The graph is
//   read from the pairs u < v with entry (u, v) equal to 1, the edge
//   numbering of Beliefs (a symmetric matrix gives the usual graph).
// - log Z on the graph path is the sum of the log Z of the connected
//   components (a node without edges contributes the log-sum of its
//   potentials), so a forest gets its exact log Z. On a graph with cycles
//   the propagation uses a spanning forest found by the search; every edge
//   still gets a belief, and the results are an approximation.
#pragma once

#include <vector>

#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "inference/FastChain.h"
#include "inference/GraphLayout.h"
#include "inference/InferenceEngine.h"

class InferenceEngineBP : public InferenceEngine {
 public:
  InferenceEngineBP();
  InferenceEngineBP(const InferenceEngineBP&) = delete;
  InferenceEngineBP& operator=(const InferenceEngineBP&) = delete;

  // INFERENCE_FAST: chains run the scaled forward-backward on direct
  // potentials (FastChain.h) and fall back to the log-space algorithm per
  // call where that is not possible or not safe. INFERENCE_EXACT (the
  // default of a new engine; the toolboxes select their own mode, fast
  // unless asked otherwise): the log-space algorithm throughout. Graphs
  // always take the graph path.
  void setInferenceMode(int mode) {
    inferenceMode = mode == INFERENCE_EXACT ? INFERENCE_EXACT : INFERENCE_FAST;
  }
  int getInferenceMode() const { return inferenceMode; }

  // Chain path for ADJMAT_CHAIN models, graph path otherwise.
  int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int withPartition, int seqLabel, bool maskStates) override;
  double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                          bool maskStates) override;

  // Node marginals only, into probs (K rows x T columns), by the fast chain
  // path; false (probs unspecified) when the model is not a chain, the mode
  // is exact, or the fast path cannot serve the sequence -- callers then use
  // computeBeliefs. Needs no edge beliefs, so memory stays O(T K).
  bool computeNodeMarginals(Matrix<double>& probs, FeatureGenerator* fGen, DataSequence* seq,
                            Model* model, int seqLabel, bool maskStates);

  // ---- fast chain path (FastChainEngine.cpp) ----
  // Scaled forward-backward on direct potentials: log Z into logZ and, when
  // bel is given, its node and edge beliefs (the layout of
  // computeBeliefsLogFB). False when the fast path cannot serve the call.
  bool fastBeliefs(Beliefs* bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                   int seqLabel, bool maskStates, double& logZ);
  // Lays out the direct potentials of seq into fastN (T x K) and fastE
  // (K x K) and sizes fastC; mask becomes the allowed states or null. False
  // when the direct layout cannot serve the sequence.
  bool fastPotentials(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                      bool maskStates, const Matrix<int>*& mask);

  // ---- chain forward-backward (ChainFB.cpp) ----
  // T = length, K = states. Fills nodeBeliefs (T columns of K) and
  // edgeBeliefs (2T - 2 matrices K x K; entry i - 1 joins positions i - 1 and
  // i, rows = states at i - 1; entries T - 1 .. 2T - 3 are zero), and
  // partition = log Z. withPartition is ignored. Returns 1.
  int computeBeliefsLogFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                          int withPartition, int seqLabel, bool maskStates);
  // log Z of the chain by the forward pass alone; bit-identical to the
  // partition computeBeliefsLogFB writes for the same arguments.
  double computePartitionFB(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                            bool maskStates);
  // The same computation as computeBeliefsLogFB in the linear domain, without
  // rescaling (overflows for long sequences or large weights). Returns 1.
  int computeBeliefsFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                       int withPartition, int seqLabel, bool maskStates);

  // ---- potentials (Potentials.cpp) ----
  // Potentials of chain position i. Mi: K x K, rows = states at i - 1,
  // columns = states at i (all zero for i = 0); Ri: K entries. Both must be
  // sized already and are overwritten. takeExp: e^x of every entry (a
  // forbidden state then gets 0 instead of LOG_ZERO). maskStates: states the
  // state matrix forbids at i get the forbidden value in Ri; Mi is never
  // masked.
  void computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i, int seqLabel,
                    Matrix<double>& Mi, Vector<double>& Ri, bool takeExp, bool maskStates);
  // localEvidence (nbNodes rows x nbStates columns, zeroed by the caller):
  // adds the node log potentials of every node. Uses the members of the last
  // graph-path setup.
  void MakeLocalEvidence(Matrix<double>& localEvidence, FeatureGenerator* fGen, DataSequence* seq,
                         Model* model, int seqLabel);
  // edgePotentials: nbEdges matrices nbStates x nbStates, entry (a, b) = log
  // potential of state a at the lower-numbered node, b at the higher one.
  void MakeEdgeEvidence(std::vector<Matrix<double>>& edgePotentials, FeatureGenerator* fGen,
                        DataSequence* seq, Model* model, int seqLabel);
  // Potential of the edge joining a and b with rows = states of b, columns =
  // states of a, into out; returns the edge number, or -1 (out unchanged)
  // when a and b are not joined.
  int GetEdgeMatrix(int a, int b, Matrix<double>& out, std::vector<Matrix<double>>& edgePotentials);

  // ---- log-space operations (LogSpace.cpp) ----
  // Pairwise log-sum of all entries, left to right; LOG_ZERO when empty.
  double logSumExp(Vector<double>& v);
  // out[r] = log sum_c e^(M(r, c) + x[c]), c from 0 upwards. out must hold at
  // least M's height entries.
  void LogMultiply(Matrix<double>& M, Vector<double>& x, Vector<double>& out);
  // out[s] = in[s] - logSumExp(in), a column of in's length (in and out may
  // be the same vector).
  void LogNormalise(Vector<double>& in, Vector<double>& out);
  // out = in - (log-sum of every entry, taken row by row); in's dimensions.
  void LogNormalise2(Matrix<double>& in, Matrix<double>& out);
  // Largest entry, starting from 0.0 (never below 0).
  double MaxValue(Vector<double>& v);
  // second(c, r) = first(r, c); second is resized when its shape differs.
  void Transpose(Matrix<double>& first, Matrix<double>& second);
  // Always 0.0 (kept for interface completeness).
  double computeZ(int i, int j, Vector<double>& v, Matrix<double>& M);
  // out: n rows x len(v) columns. repMat1: out(s, j) = v[s] (rows from
  // len(v) on stay 0); repMat2: out(j, s) = v[s]. Meant for n = len(v).
  void repMat1(Vector<double>& v, int n, Matrix<double>& out);
  void repMat2(Vector<double>& v, int n, Matrix<double>& out);

  // ---- graph helpers (TreeBP.cpp) ----
  // Depth-first search over the graph of the last setup: preorder and
  // postorder (both must hold nbNodes entries) and spanningTree. Returns 0.
  int dfs(Vector<int>& preorder, Vector<int>& postorder);
  // Visit of the search from node u over adj (within dfs; the search state
  // must be initialised as dfs does).
  void Dfs_Visit(int u, Matrix<unsigned char>& adj);
  // Writes every k with adj(k, u) == 1 (resp. adj(u, k) for children,
  // adj(k, u) for parents) in increasing k into out, after filling its
  // first nbNodes entries with -1; returns the count, or -1 when none.
  int neighboor(int u, Vector<int>& out, Matrix<unsigned char>& adj);
  int children(int u, Vector<int>& out, Matrix<unsigned char>& tree);
  int parents(int u, Vector<int>& out, Matrix<unsigned char>& tree);
  // Nodes v > u with a non-zero adjacency entry (u, v), increasing, after
  // making out nbNodes entries of -1; returns their number.
  int findNbrs(int u, Vector<int>& out);
  // Reads the graph of adjacency into the layout (edge list, neighbour
  // lists) and rebuilds edgeIndex from it.
  void BuildEdgeMatrix2();
  // Both propagation passes and the edge beliefs on the graph of the last
  // setup and search (dfs), over the given orders; leaves normalised log
  // beliefs in bel (nodeBeliefs and edgeBeliefs must be sized).
  void TreeInfer(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Vector<int>& postorder,
                 Vector<int>& preorder, Model* model, int seqLabel, bool maskStates);
  // Edge log beliefs, on the graph of the last setup, from the node log
  // beliefs, the messages (laid out as `messages`) and edgePotentials.
  void computeEdgeBel(Beliefs& bel, const std::vector<double>& msgs,
                      std::vector<Matrix<double>>& edgePotentials);

 protected:
  // ---- graph path ----
  // Overwrites the members below for the sequence: counts, matrices, the
  // graph layout (edges and neighbours) and edgeIndex from it.
  void setupGraph(DataSequence* seq, Model* model, int seqLabel);
  // localEvidence (LOG_ZERO where masked), edgePotentials, zero messages.
  void buildGraphPotentials(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                            bool maskStates);
  // The search from root over the neighbour lists of the layout (adj null)
  // or over the entries (k, u) == 1 of adj.
  void visit(int root, const Matrix<unsigned char>* adj);

  // The passes of the sum-product propagation on the layout's spanning
  // forest (see TreeBP.cpp for the method), node log beliefs in beliefRows.
  // The message from -> to over edge e: log sum over the states of `from`
  // of e^(edge potential + in), normalised to log-sum 0 when asked.
  void sendMessage(int e, int from, int to, const double* in, bool normalise);
  // Upward pass over the postorder: beliefs from the potentials and the
  // children's messages, a message to each parent.
  void upwardPass(const GraphLayout& g, const int* post, bool normalise);
  // Messages from u (belief b) to each of its children; returns the last
  // child served, -1 when u has none.
  int sendToChildren(const GraphLayout& g, int u, const double* b, bool normalise);
  // Adds the message of u's parent to u's belief b; false (nothing added)
  // for a root.
  bool receiveFromParent(const GraphLayout& g, int u, double* b);
  // Downward pass over the preorder with normalised messages: the node log
  // marginals.
  void downwardBeliefs(const GraphLayout& g, const int* pre);
  // Downward pass over the preorder with unnormalised messages; returns
  // log Z summed over the components of the forest.
  double downwardPartition(const GraphLayout& g, const int* pre);
  // Edge log beliefs of every edge of the layout.
  void edgeLogBeliefs(const GraphLayout& g, Beliefs& bel, const std::vector<double>& msgs,
                      std::vector<Matrix<double>>& edgePot);

  int treeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                  int withPartition, int seqLabel, bool maskStates);
  double treePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                       bool maskStates);
  // Edge number of the pair {u, v} (u != v), -1 when not joined.
  int edgeOf(int u, int v) const { return u < v ? edgeIndex(u, v) - 1 : edgeIndex(v, u) - 1; }

  int nbNodes;                       // nodes of the current sequence
  int nbEdges;                       // edges of the current graph
  int nbStates;                      // Model::getNumberOfStates()
  Matrix<unsigned char>* adjacency;  // not owned; may be null (no edges)
  Vector<double>* currentWeights;    // not owned; may be null (zero scores)
  // nbNodes rows x nbNodes columns; (u, v), u < v: 1 + edge number, else 0.
  // Filled from the layout by the set-up, for GetEdgeMatrix.
  Matrix<int> edgeIndex;
  // nbNodes rows (parents) x nbNodes columns (children); (p, c) = 1 when the
  // search made p the parent of c. Filled by dfs.
  Matrix<unsigned char> spanningTree;
  Vector<int> color;      // nbNodes: WHITE 0, GRAY 1, BLACK 2
  Vector<int> preorder;   // nbNodes, order of discovery
  Vector<int> postorder;  // nbNodes, order of finishing
  Vector<int> parent;     // nbNodes, -1 for a root

  // Graph working data, sized by setupGraph / dfs / buildGraphPotentials.
  GraphLayout graph;            // the sequence's graph and spanning forest
  std::vector<char> isParent;   // nbNodes: node is the parent of some node (search)
  std::vector<int> candidates;  // search stack of candidate lists
  std::vector<int> visitStack;  // search frames: node, first, next candidate, end
  int preCount;                 // entries of preorder written by the search
  int postCount;                // entries of postorder written by the search
  // nbNodes rows (nodes) x nbStates columns (states): log node potentials.
  Matrix<double> localEvidence;
  // nbEdges matrices, nbStates rows (states of the lower node) x nbStates
  // columns (states of the higher node): log edge potentials.
  std::vector<Matrix<double>> edgePotentials;
  // 2 * nbEdges x nbStates: the message over edge e from its lower node to
  // its higher one at row 2e, the other way at row 2e + 1, each indexed by the
  // states of the receiving node; 0 until sent.
  std::vector<double> messages;
  std::vector<double> outgoing;  // nbStates: the message being formed (sendMessage)
  // 2 x nbStates: node log beliefs less the message received over one edge
  // (the sender's in the downward pass; both ends in the edge beliefs).
  std::vector<double> cavity;
  std::vector<double> partBel;      // nbNodes x nbStates node log beliefs (partition pass)
  std::vector<double*> beliefRows;  // nbNodes: where node u's log belief lives

  int inferenceMode = INFERENCE_EXACT;
  DirectLayout fastLayout;    // direct potentials of the current call
  FastChain fastChain;        // scaled forward-backward buffers
  std::vector<double> fastN;  // T x K frame-major: node log potentials of the fast path
  std::vector<double>
      fastE;  // K x K column-major (rows = state at t - 1): transition log potentials
  std::vector<double> fastC;  // K x K column-major: summed edge marginals

  // ---- chain path working data (ChainFB.cpp), grown as needed ----
  // Beliefs passes: T x K node potentials (position-major), then alpha, next
  // and scratch of K entries; partition pass: alpha, next and the node
  // potentials of K entries, then a K x K transition matrix (column-major).
  std::vector<double> chainWork;
};
