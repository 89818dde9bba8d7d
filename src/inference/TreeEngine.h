// The tree engine: belief propagation on the spanning forest of the
// sequence's graph (TreeBP.cpp), the graph the model gives the sequence
// (Model::getAdjacencyMatrix). Potentials come from the features the
// generator lists.
//
// One engine serves one computation at a time: it keeps its working buffers
// in members and no state in statics, so several threads may each use an
// engine of their own.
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
// - a missing adjacency matrix means no edges; a matrix smaller than the
//   sequence joins only the nodes it covers. The graph is read from the
//   pairs u < v with entry (u, v) equal to 1, the edge numbering of Beliefs
//   (a symmetric matrix gives the usual graph).
// - log Z is the sum of the log Z of the connected components (a node
//   without edges contributes the log-sum of its potentials), so a forest
//   gets its exact log Z. On a graph with cycles the propagation uses a
//   spanning forest found by the search; every edge still gets a belief, and
//   the results are an approximation.
#pragma once

#include <memory>
#include <vector>

#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "inference/GraphLayout.h"
#include "inference/InferenceEngine.h"

class TreeEngine : public InferenceEngine {
 public:
  TreeEngine() = default;
  TreeEngine(const TreeEngine&) = delete;
  TreeEngine& operator=(const TreeEngine&) = delete;

  // Node beliefs (one vector of K per node) and edge beliefs (2 x edges
  // matrices K x K, entry e = edge e of the numbering with rows = states of
  // the lower node; entries from `edges` on are zero); partition = log Z
  // only when withPartition is non-zero (else left as it was).
  int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int withPartition, int seqLabel, bool maskStates) override;
  double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                          bool maskStates) override;
  std::unique_ptr<InferenceEngine> newWorker() const override;

  // ---- graph helpers ----
  // Depth-first search over the graph of the last setup: preorder and
  // postorder (both must hold nbNodes entries) and the spanning forest.
  // Returns 0.
  int dfs(Vector<int>& preorder, Vector<int>& postorder);
  // Writes every k with tree(k, u) == 1 in increasing k into out, after
  // filling its first nbNodes entries with -1; returns the count, or -1 when
  // none.
  int parents(int u, Vector<int>& out, Matrix<unsigned char>& tree);
  // edgePotentials: nbEdges matrices nbStates x nbStates, entry (a, b) = log
  // potential of state a at the lower-numbered node, b at the higher one, on
  // the graph of the last setup.
  void MakeEdgeEvidence(std::vector<Matrix<double>>& edgePotentials, FeatureGenerator* fGen,
                        DataSequence* seq, Model* model, int seqLabel);
  // Potential of the edge joining a and b with rows = states of b, columns =
  // states of a, into out; returns the edge number, or -1 (out unchanged)
  // when a and b are not joined.
  int GetEdgeMatrix(int a, int b, Matrix<double>& out, std::vector<Matrix<double>>& edgePotentials);

 protected:
  // Overwrites the members below for the sequence: counts, the graph layout
  // (edges and neighbours) of the model's adjacency matrix.
  void setupGraph(DataSequence* seq, Model* model, int seqLabel);
  // localEvidence (LOG_ZERO where masked), edgePotentials, zero messages.
  void buildGraphPotentials(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                            bool maskStates);
  // Adds the node log potentials of every node to localEvidence (nbNodes
  // rows x nbStates columns, zeroed by the caller).
  void addLocalEvidence(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel);
  // The search from root over the neighbour lists of the layout.
  void visit(int root);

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

  int nbNodes = 0;                             // nodes of the current sequence
  int nbEdges = 0;                             // edges of the current graph
  int nbStates = 0;                            // Model::getNumberOfStates()
  Matrix<unsigned char>* adjacency = nullptr;  // not owned; may be null (no edges)
  Vector<double>* currentWeights = nullptr;    // not owned; may be null (zero scores)
  Vector<int> color;                           // nbNodes: WHITE 0, GRAY 1, BLACK 2
  Vector<int> preorder;                        // nbNodes, order of discovery
  Vector<int> postorder;                       // nbNodes, order of finishing
  Vector<int> parent;                          // nbNodes, -1 for a root (filled by dfs)

  // Graph working data, sized by setupGraph / dfs / buildGraphPotentials.
  GraphLayout graph;            // the sequence's graph and spanning forest
  std::vector<char> isParent;   // nbNodes: node is the parent of some node (search)
  std::vector<int> candidates;  // search stack of candidate lists
  std::vector<int> visitStack;  // search frames: node, first, next candidate, end
  int preCount = 0;             // entries of preorder written by the search
  int postCount = 0;            // entries of postorder written by the search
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
};
