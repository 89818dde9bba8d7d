// The tree engine: a depth-first search finds a spanning
// forest of the sequence's graph, then two-pass sum-product propagation in
// log space gives the node and edge marginals (normalised messages) or log Z
// (unnormalised messages): Pearl 1988, "Probabilistic Reasoning in
// Intelligent Systems", chapter 4 (propagation in trees); Kschischang, Frey
// and Loeliger, "Factor graphs and the sum-product algorithm", IEEE Trans.
// Inf. Theory 47 (2001), section II (all marginals of a cycle-free graph by
// one pass from the leaves to the root and one back).
//
// The set-up reads the graph once into a GraphLayout (edge list, neighbour
// lists; the search adds the spanning forest's parent edges and child lists),
// which both passes and the edge-belief step receive. Messages are
// kept per directed edge (msgOffset); a message the propagation never sends
// (edges outside the spanning forest) stays 0.
#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/LogSpace.h"
#include "inference/PotentialSums.h"
#include "inference/TreeEngine.h"
#include "model/Model.h"

using logspace::logAdd;

namespace {

enum { WHITE = 0, GRAY = 1, BLACK = 2 };

// Offset of the message from `from` to `to` over edge e in a message list.
inline size_t msgOffset(int e, int from, int to, int K) {
  return (2 * static_cast<size_t>(e) + (from < to ? 0 : 1)) * K;
}

// Makes v hold at least n entries (a column of n when it is smaller).
void ensureLength(Vector<int>& v, int n) {
  if (v.getLength() < n) v.create(n);
}

// Fills the first n entries of out with -1, then writes every k < n with
// m(k, u) == 1 (column u) in increasing k; returns their number, or -1 when
// there is none.
int onesInColumn(int u, Vector<int>& out, const Matrix<unsigned char>& m, int n) {
  ensureLength(out, n);
  std::fill(out.getValues(), out.getValues() + n, -1);
  int count = 0;
  if (u >= 0 && u < m.getWidth()) {
    const int len = std::min(n, m.getHeight());
    for (int k = 0; k < len; ++k)
      if (m(k, u) == 1) out[count++] = k;
  }
  return count > 0 ? count : -1;
}

}  // namespace

void TreeEngine::setupGraph(DataSequence* seq, Model* model, int seqLabel) {
  nbStates = std::max(model->getNumberOfStates(), 0);
  nbNodes = std::max(seq->length(), 0);
  adjacency = model->getAdjacencyMatrix(seq);
  currentWeights = model->getWeights(seqLabel);
  graph.readGraph(adjacency, nbNodes);
  nbEdges = graph.edges;
}

void TreeEngine::visit(int root) {
  // Iterative form of the recursive visit: a frame per node on the current
  // path (node, first candidate, next candidate, end), candidate lists
  // stacked in `candidates`. The candidates of a node are fixed on entry:
  // its neighbours in increasing order, except nodes that already are the
  // parent of some node. A BLACK candidate ends the examination of the node.
  auto enter = [&](int u) {
    preorder[preCount++] = u;
    color[u] = GRAY;
    const int begin = static_cast<int>(candidates.size());
    for (int k = graph.nbrStart[u]; k < graph.nbrStart[u + 1]; ++k)
      if (!isParent[graph.nbr[k]]) candidates.push_back(graph.nbr[k]);
    const int end = static_cast<int>(candidates.size());
    visitStack.insert(visitStack.end(), {u, begin, begin, end});
  };

  enter(root);
  while (!visitStack.empty()) {
    int* f = &visitStack[visitStack.size() - 4];
    const int u = f[0];
    if (f[2] < f[3]) {
      const int v = candidates[f[2]++];
      if (color[v] == WHITE) {
        parent[v] = u;
        isParent[u] = 1;
        enter(v);
      } else if (color[v] == BLACK) {
        f[2] = f[3];
      }
    } else {
      color[u] = BLACK;
      postorder[postCount++] = u;
      candidates.resize(static_cast<size_t>(f[1]));
      visitStack.resize(visitStack.size() - 4);
    }
  }
}

int TreeEngine::dfs(Vector<int>& pre, Vector<int>& post) {
  const int n = nbNodes;
  color.create(n);
  parent.create(n);
  for (int k = 0; k < n; ++k) parent[k] = -1;
  preorder.create(n);
  postorder.create(n);
  isParent.assign(static_cast<size_t>(n), 0);
  preCount = postCount = 0;
  visitStack.clear();
  candidates.clear();
  for (int u = 0; u < n; ++u)
    if (color[u] == WHITE) visit(u);

  if (&pre != &preorder) {
    ensureLength(pre, n);
    std::copy(preorder.getValues(), preorder.getValues() + n, pre.getValues());
  }
  if (&post != &postorder) {
    ensureLength(post, n);
    std::copy(postorder.getValues(), postorder.getValues() + n, post.getValues());
  }
  graph.setForest(parent.getValues());
  return 0;
}

int TreeEngine::parents(int u, Vector<int>& out, Matrix<unsigned char>& tree) {
  return onesInColumn(u, out, tree, nbNodes);
}

void TreeEngine::buildGraphPotentials(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                      int seqLabel, bool maskStates) {
  const int n = nbNodes, K = nbStates;
  localEvidence.create(K, n);  // n rows (nodes) x K columns (states)
  addLocalEvidence(fGen, seq, model, seqLabel);
  MakeEdgeEvidence(edgePotentials, fGen, seq, model, seqLabel);
  if (maskStates) {
    const Matrix<int>* sm = model->getStateMatrix(seq);
    for (int u = 0; u < n; ++u)
      for (int s = 0; s < K; ++s)
        if (potentials::forbidden(sm, s, u)) localEvidence(u, s) = LOG_ZERO;
  }
  messages.assign(2 * static_cast<size_t>(nbEdges) * K, 0.0);
  outgoing.resize(static_cast<size_t>(K));
  cavity.resize(2 * static_cast<size_t>(K));
}

inline void TreeEngine::sendMessage(int e, int from, int to, const double* in, bool normalise) {
  // t(y) = log sum_x e^(E(y, x) + in(x)), E = potential of edge e with rows =
  // states of node `to`, columns = states of node `from`, each sum folded
  // from x = 0 upwards (the K folds side by side); then normalised when
  // asked, and stored as the message from -> to.
  const int K = nbStates;
  double* t = outgoing.data();
  const double* P = edgePotentials[e].getValues();  // (a, b): a at the lower node
  // E(y, x) = P(y, x) when `to` is the lower node, else P(x, y).
  const size_t ys = to < from ? 1 : static_cast<size_t>(K);
  const size_t xs = to < from ? static_cast<size_t>(K) : 1;
  for (int y = 0; y < K; ++y) t[y] = P[y * ys] + in[0];
  for (int x = 1; x < K; ++x) {
    const double* col = P + x * xs;
    const double ix = in[x];
    for (int y = 0; y < K; ++y) t[y] = logAdd(t[y], col[y * ys] + ix);
  }
  double* m = &messages[msgOffset(e, from, to, K)];
  if (normalise) {
    const double s = logspace::logSum(t, K);
    for (int y = 0; y < K; ++y) m[y] = t[y] - s;
  } else {
    std::copy(t, t + K, m);
  }
}

void TreeEngine::upwardPass(const GraphLayout& g, const int* post, bool normalise) {
  // Leaves to roots: node u's belief becomes its potentials plus the
  // messages of its children, and u sends the result, summed over its own
  // states through the edge potential, to its parent.
  const int K = nbStates;
  for (int k = 0; k < g.nodes; ++k) {
    const int u = post[k];
    double* b = beliefRows[u];
    for (int s = 0; s < K; ++s) b[s] = localEvidence(u, s);
    for (int j = g.childStart[u]; j < g.childStart[u + 1]; ++j) {
      const double* m = &messages[msgOffset(g.childEdge[j], g.child[j], u, K)];
      for (int s = 0; s < K; ++s) b[s] += m[s];
    }
    const int e = g.parentEdge[u];
    if (e >= 0) sendMessage(e, u, g.otherEnd(e, u), b, normalise);
  }
}

inline int TreeEngine::sendToChildren(const GraphLayout& g, int u, const double* b,
                                      bool normalise) {
  // Each child c receives u's belief less the message c sent up (the product
  // of u's potentials and every other incoming message).
  const int K = nbStates;
  double* dv = cavity.data();
  int last = -1;
  for (int j = g.childStart[u]; j < g.childStart[u + 1]; ++j) {
    const int c = g.child[j], e = g.childEdge[j];
    const double* m = &messages[msgOffset(e, c, u, K)];
    for (int s = 0; s < K; ++s) dv[s] = b[s] - m[s];
    sendMessage(e, u, c, dv, normalise);
    last = c;
  }
  return last;
}

inline bool TreeEngine::receiveFromParent(const GraphLayout& g, int u, double* b) {
  const int e = g.parentEdge[u];
  if (e < 0) return false;
  const int K = nbStates;
  const double* m = &messages[msgOffset(e, g.otherEnd(e, u), u, K)];
  for (int s = 0; s < K; ++s) b[s] += m[s];
  return true;
}

void TreeEngine::downwardBeliefs(const GraphLayout& g, const int* pre) {
  // Roots to leaves with normalised messages: u adds its parent's message,
  // which makes its belief the log marginal once normalised, then sends on.
  const int K = nbStates;
  for (int k = 0; k < g.nodes; ++k) {
    const int u = pre[k];
    double* b = beliefRows[u];
    receiveFromParent(g, u, b);
    const double s0 = logspace::logSum(b, K);
    for (int s = 0; s < K; ++s) b[s] -= s0;
    sendToChildren(g, u, b, true);
  }
}

double TreeEngine::downwardPartition(const GraphLayout& g, const int* pre) {
  // Roots to leaves with unnormalised messages. log Z of each component is
  // the log-sum of the unnormalised belief of the node that receives the
  // component's last message -- the highest child of the last node of the
  // component's preorder that has children, a leaf -- or, for a single
  // node, of its potentials. The forest's log Z is the sum over components.
  const int K = nbStates;
  double logZ = 0.0;
  int root = -1, lastFrom = -1, lastTo = -1;
  auto closeComponent = [&]() {
    if (root < 0) return;
    double acc;
    if (lastTo < 0) {
      acc = localEvidence(root, 0);
      for (int s = 1; s < K; ++s) acc = logAdd(acc, localEvidence(root, s));
    } else {
      const int e = g.parentEdge[lastTo];
      const double* m = &messages[msgOffset(e, lastFrom, lastTo, K)];
      acc = localEvidence(lastTo, 0) + m[0];
      for (int s = 1; s < K; ++s) acc = logAdd(acc, localEvidence(lastTo, s) + m[s]);
    }
    logZ += acc;
  };
  for (int k = 0; k < g.nodes; ++k) {
    const int u = pre[k];
    double* b = beliefRows[u];
    if (!receiveFromParent(g, u, b)) {
      closeComponent();
      root = u;
      lastFrom = lastTo = -1;
    }
    const int c = sendToChildren(g, u, b, false);
    if (c >= 0) {
      lastFrom = u;
      lastTo = c;
    }
  }
  closeComponent();
  return logZ;
}

void TreeEngine::edgeLogBeliefs(const GraphLayout& g, Beliefs& bel, const std::vector<double>& msgs,
                                std::vector<Matrix<double>>& edgePot) {
  // L(a, b) = A(a) + B(b) + psi(a, b), A and B the two node log marginals
  // less the message each received over the edge, then normalised.
  const int K = nbStates;
  double* A = cavity.data();
  double* B = A + K;
  for (int e = 0; e < g.edges; ++e) {
    const int u = g.edgeEnds[2 * e], v = g.edgeEnds[2 * e + 1];
    const double* bu = bel.nodeBeliefs[u].getValues();
    const double* bv = bel.nodeBeliefs[v].getValues();
    const double* mvu = &msgs[msgOffset(e, v, u, K)];
    const double* muv = &msgs[msgOffset(e, u, v, K)];
    for (int a = 0; a < K; ++a) A[a] = bu[a] - mvu[a];
    for (int b = 0; b < K; ++b) B[b] = bv[b] - muv[b];
    Matrix<double>& L = bel.edgeBeliefs[e];
    const Matrix<double>& psi = edgePot[e];
    for (int b = 0; b < K; ++b)
      for (int a = 0; a < K; ++a) L(a, b) = A[a] + B[b] + psi(a, b);
    logspace::logNormalise2(L, L);
  }
}

int TreeEngine::computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                               Model* model, int withPartition, int seqLabel, bool maskStates) {
  setupGraph(seq, model, seqLabel);
  const int n = nbNodes, K = nbStates;
  bel.nodeBeliefs.resize(static_cast<size_t>(n));
  for (Vector<double>& v : bel.nodeBeliefs) v.create(K);
  bel.edgeBeliefs.resize(2 * static_cast<size_t>(nbEdges));
  for (Matrix<double>& m : bel.edgeBeliefs) m.create(K, K);
  dfs(preorder, postorder);
  buildGraphPotentials(fGen, seq, model, seqLabel, maskStates);
  if (K > 0) {
    beliefRows.resize(static_cast<size_t>(n));
    for (int u = 0; u < n; ++u) beliefRows[u] = bel.nodeBeliefs[u].getValues();
    upwardPass(graph, postorder.getValues(), true);
    downwardBeliefs(graph, preorder.getValues());
    edgeLogBeliefs(graph, bel, messages, edgePotentials);
  }
  // Leave log space. The log beliefs are normalised already; dividing by the
  // sum again keeps every node vector and edge matrix summing to 1 when the
  // potentials are so large that x - logsum carries rounding errors far
  // above 1 ulp (a no-op up to rounding otherwise).
  auto leaveLog = [](double* x, int count) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) sum += (x[k] = std::exp(x[k]));
    if (sum > 0.0 && std::isfinite(sum)) {
      const double inv = 1.0 / sum;
      for (int k = 0; k < count; ++k) x[k] *= inv;
    }
  };
  for (int u = 0; u < n; ++u) leaveLog(bel.nodeBeliefs[u].getValues(), K);
  for (int e = 0; e < nbEdges; ++e) leaveLog(bel.edgeBeliefs[e].getValues(), K * K);
  if (withPartition) bel.partition = computePartition(fGen, seq, model, seqLabel, maskStates);
  return 1;
}

double TreeEngine::computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                    int seqLabel, bool maskStates) {
  setupGraph(seq, model, seqLabel);
  const int n = nbNodes, K = nbStates;
  if (n == 0) return 0.0;
  if (K == 0) return LOG_ZERO;
  dfs(preorder, postorder);
  buildGraphPotentials(fGen, seq, model, seqLabel, maskStates);
  partBel.assign(static_cast<size_t>(n) * K, 0.0);
  beliefRows.resize(static_cast<size_t>(n));
  for (int u = 0; u < n; ++u) beliefRows[u] = partBel.data() + static_cast<size_t>(u) * K;
  upwardPass(graph, postorder.getValues(), false);
  return downwardPartition(graph, preorder.getValues());
}

void TreeEngine::addLocalEvidence(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                  int seqLabel) {
  const potentials::WeightView wv(currentWeights);
  const int K = localEvidence.getWidth();
  if (!wv.w || K <= 0) return;
  const int n = std::min(nbNodes, localEvidence.getHeight());
  // Row `node` of the column-major matrix: entries localEvidence.getHeight() apart.
  const size_t stride = static_cast<size_t>(localEvidence.getHeight());
  for (int node = 0; node < n; ++node)
    potentials::addNode(fGen->getFeatures(seq, model, node, -1, seqLabel), wv, K,
                        &localEvidence(node, 0), stride);
}

void TreeEngine::MakeEdgeEvidence(std::vector<Matrix<double>>& edgePot, FeatureGenerator* fGen,
                                  DataSequence* seq, Model* model, int seqLabel) {
  edgePot.resize(static_cast<size_t>(nbEdges));
  for (Matrix<double>& m : edgePot) m.create(nbStates, nbStates);
  const potentials::WeightView wv(currentWeights);
  if (!wv.w) return;
  // The layout lists the edges in numbering order (built by setupGraph).
  for (int e = 0; e < nbEdges; ++e) {
    const int u = graph.edgeEnds[2 * e], v = graph.edgeEnds[2 * e + 1];
    potentials::addEdge(fGen->getFeatures(seq, model, v, u, seqLabel), wv, nbStates,
                        edgePot[e].getValues());
  }
}

int TreeEngine::GetEdgeMatrix(int a, int b, Matrix<double>& out,
                              std::vector<Matrix<double>>& edgePot) {
  const int e = graph.edgeBetween(a, b);
  if (e < 0 || e >= static_cast<int>(edgePot.size())) return -1;
  const Matrix<double>& p = edgePot[e];
  if (a > b) {
    out.set(p);
  } else {
    if (out.getHeight() != p.getWidth() || out.getWidth() != p.getHeight())
      out.create(p.getHeight(), p.getWidth());
    for (int c = 0; c < p.getWidth(); ++c)
      for (int r = 0; r < p.getHeight(); ++r) out(c, r) = p(r, c);
  }
  return e;
}

std::unique_ptr<InferenceEngine> TreeEngine::newWorker() const {
  return std::make_unique<TreeEngine>();
}
