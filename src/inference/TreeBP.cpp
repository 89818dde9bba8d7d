// Graph path of InferenceEngineBP: a depth-first search finds a spanning
// forest of the sequence's graph, then two-pass sum-product propagation in
// log space gives the node and edge marginals (normalised messages) or log Z
// (unnormalised messages).
//
// The graph is read once per call into edge and neighbour lists, so the
// passes never scan matrix rows. Messages are kept per directed edge
// (msgOffset); a message that the propagation never sends (edges outside the
// spanning forest) stays 0.
#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngineBP.h"
#include "inference/LogSpace.h"
#include "inference/PotentialSums.h"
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

}  // namespace

void InferenceEngineBP::BuildEdgeMatrix2() {
  const int n = nbNodes;
  const int covered =
      adjacency ? std::min(n, std::min(adjacency->getHeight(), adjacency->getWidth())) : 0;
  edgeIndex.create(n, n);
  edgeEnds.clear();
  int k = 0;
  for (int u = 0; u < covered; ++u)
    for (int v = u + 1; v < covered; ++v)
      if ((*adjacency)(u, v) == 1) {
        edgeIndex(u, v) = ++k;
        edgeEnds.push_back(u);
        edgeEnds.push_back(v);
      }
  nbEdges = k;

  // Neighbour lists. Filling them in edge order leaves every list sorted:
  // node x first receives its lower neighbours (rows u < x), then its higher
  // ones (row x).
  nbrStart.assign(static_cast<size_t>(n) + 1, 0);
  for (int e = 0; e < nbEdges; ++e) {
    ++nbrStart[edgeEnds[2 * e] + 1];
    ++nbrStart[edgeEnds[2 * e + 1] + 1];
  }
  for (int u = 0; u < n; ++u) nbrStart[u + 1] += nbrStart[u];
  nbrList.resize(2 * static_cast<size_t>(nbEdges));
  std::vector<int>& fill = visitStack;  // reused as the per-node write position
  fill.assign(nbrStart.begin(), nbrStart.end() - 1);
  for (int e = 0; e < nbEdges; ++e) {
    const int u = edgeEnds[2 * e], v = edgeEnds[2 * e + 1];
    nbrList[fill[u]++] = v;
    nbrList[fill[v]++] = u;
  }
}

void InferenceEngineBP::setupGraph(DataSequence* seq, Model* model, int seqLabel) {
  nbStates = std::max(model->getNumberOfStates(), 0);
  nbNodes = std::max(seq->length(), 0);
  adjacency = model->getAdjacencyMatrix(seq);
  currentWeights = model->getWeights(seqLabel);
  BuildEdgeMatrix2();
  spanningTree.create(nbNodes, nbNodes);
}

void InferenceEngineBP::visit(int root, const Matrix<unsigned char>* adj) {
  // Iterative form of the recursive visit: a frame per node on the current
  // path (node, first candidate, next candidate, end), candidate lists
  // stacked in `candidates`. The candidates of a node are fixed on entry:
  // its neighbours in increasing order, except nodes that already are the
  // parent of some node. A BLACK candidate ends the examination of the node.
  const int n = nbNodes;
  auto enter = [&](int u) {
    preorder[preCount++] = u;
    color[u] = GRAY;
    const int begin = static_cast<int>(candidates.size());
    if (adj == nullptr) {
      for (int k = nbrStart[u]; k < nbrStart[u + 1]; ++k)
        if (!isParent[nbrList[k]]) candidates.push_back(nbrList[k]);
    } else if (u < adj->getWidth()) {
      const int rows = std::min(n, adj->getHeight());
      for (int k = 0; k < rows; ++k)
        if ((*adj)(k, u) == 1 && !isParent[k]) candidates.push_back(k);
    }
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

void InferenceEngineBP::Dfs_Visit(int u, Matrix<unsigned char>& adj) {
  if (u < 0 || u >= nbNodes || color.getLength() < nbNodes || color[u] != WHITE) return;
  visitStack.clear();
  candidates.clear();
  visit(u, &adj == adjacency ? nullptr : &adj);
}

int InferenceEngineBP::dfs(Vector<int>& pre, Vector<int>& post) {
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
    if (color[u] == WHITE) visit(u, nullptr);

  if (&pre != &preorder) {
    ensureLength(pre, n);
    std::copy(preorder.getValues(), preorder.getValues() + n, pre.getValues());
  }
  if (&post != &postorder) {
    ensureLength(post, n);
    std::copy(postorder.getValues(), postorder.getValues() + n, post.getValues());
  }
  if (spanningTree.getHeight() != n || spanningTree.getWidth() != n) spanningTree.create(n, n);
  for (int c = 0; c < n; ++c)
    if (parent[c] >= 0) spanningTree(parent[c], c) = 1;

  // Children lists, increasing per node.
  childStart.assign(static_cast<size_t>(n) + 1, 0);
  for (int c = 0; c < n; ++c)
    if (parent[c] >= 0) ++childStart[parent[c] + 1];
  for (int u = 0; u < n; ++u) childStart[u + 1] += childStart[u];
  childList.resize(static_cast<size_t>(childStart[n]));
  std::vector<int>& fill = visitStack;
  fill.assign(childStart.begin(), childStart.end() - 1);
  for (int c = 0; c < n; ++c)
    if (parent[c] >= 0) childList[fill[parent[c]]++] = c;
  visitStack.clear();
  return 0;
}

int InferenceEngineBP::neighboor(int u, Vector<int>& out, Matrix<unsigned char>& adj) {
  ensureLength(out, nbNodes);
  std::fill(out.getValues(), out.getValues() + nbNodes, -1);
  int count = 0;
  if (u >= 0 && u < adj.getWidth()) {
    const int rows = std::min(nbNodes, adj.getHeight());
    for (int k = 0; k < rows; ++k)
      if (adj(k, u) == 1) out[count++] = k;
  }
  return count > 0 ? count : -1;
}

int InferenceEngineBP::children(int u, Vector<int>& out, Matrix<unsigned char>& tree) {
  ensureLength(out, nbNodes);
  std::fill(out.getValues(), out.getValues() + nbNodes, -1);
  int count = 0;
  if (u >= 0 && u < tree.getHeight()) {
    const int cols = std::min(nbNodes, tree.getWidth());
    for (int k = 0; k < cols; ++k)
      if (tree(u, k) == 1) out[count++] = k;
  }
  return count > 0 ? count : -1;
}

int InferenceEngineBP::parents(int u, Vector<int>& out, Matrix<unsigned char>& tree) {
  return neighboor(u, out, tree);
}

int InferenceEngineBP::findNbrs(int u, Vector<int>& out) {
  out.create(nbNodes);
  std::fill(out.getValues(), out.getValues() + nbNodes, -1);
  int count = 0;
  if (adjacency && u >= 0 && u < adjacency->getHeight()) {
    const int cols = std::min(nbNodes, adjacency->getWidth());
    for (int v = u + 1; v < cols; ++v)
      if ((*adjacency)(u, v) != 0) out[count++] = v;
  }
  return count;
}

void InferenceEngineBP::buildGraphPotentials(FeatureGenerator* fGen, DataSequence* seq,
                                             Model* model, int seqLabel, bool maskStates) {
  const int n = nbNodes, K = nbStates;
  localEvidence.create(K, n);
  MakeLocalEvidence(localEvidence, fGen, seq, model, seqLabel);
  MakeEdgeEvidence(edgePotentials, fGen, seq, model, seqLabel);
  if (maskStates) {
    const Matrix<int>* sm = model->getStateMatrix(seq);
    for (int u = 0; u < n; ++u)
      for (int s = 0; s < K; ++s)
        if (potentials::forbidden(sm, s, u)) localEvidence(u, s) = LOG_ZERO;
  }
  messages.assign(2 * static_cast<size_t>(nbEdges) * K, 0.0);
  treeTmp.resize(2 * static_cast<size_t>(K));
}

double InferenceEngineBP::propagate(const int* post, const int* pre, bool normalise) {
  const int n = nbNodes, K = nbStates;
  double* t = treeTmp.data();

  // t(y) = log sum_x e^(E(y, x) + in(x)), E = potential of edge e with rows =
  // states of node `to`, columns = states of node `from`, each sum folded
  // from x = 0 upwards (the K folds side by side); then normalised when
  // asked, and stored as the message from -> to.
  auto send = [&](int e, int from, int to, const double* in) {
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
  };

  // Upward pass.
  for (int k = 0; k < n; ++k) {
    const int u = post[k];
    double* b = beliefRows[u];
    for (int s = 0; s < K; ++s) b[s] = localEvidence(u, s);
    for (int j = childStart[u]; j < childStart[u + 1]; ++j) {
      const int c = childList[j];
      const double* m = &messages[msgOffset(edgeOf(c, u), c, u, K)];
      for (int s = 0; s < K; ++s) b[s] += m[s];
    }
    if (parent[u] >= 0) send(edgeOf(u, parent[u]), u, parent[u], b);
  }

  // Downward pass; without normalisation, log Z of each component comes from
  // its last message, which goes to the highest child of the last node of
  // the component's preorder that has children: a leaf.
  double* dv = t + K;
  double logZ = 0.0;
  int root = -1, lastFrom = -1, lastTo = -1;
  auto closeComponent = [&]() {
    if (root < 0) return;
    double acc;
    if (lastTo < 0) {
      // A single node: the log-sum of its potentials.
      acc = localEvidence(root, 0);
      for (int s = 1; s < K; ++s) acc = logAdd(acc, localEvidence(root, s));
    } else {
      const double* m = &messages[msgOffset(edgeOf(lastFrom, lastTo), lastFrom, lastTo, K)];
      acc = localEvidence(lastTo, 0) + m[0];
      for (int s = 1; s < K; ++s) acc = logAdd(acc, localEvidence(lastTo, s) + m[s]);
    }
    logZ += acc;
  };

  for (int k = 0; k < n; ++k) {
    const int u = pre[k];
    double* b = beliefRows[u];
    const int p = parent[u];
    if (p >= 0) {
      const double* m = &messages[msgOffset(edgeOf(p, u), p, u, K)];
      for (int s = 0; s < K; ++s) b[s] += m[s];
    } else if (!normalise) {
      closeComponent();
      root = u;
      lastFrom = lastTo = -1;
    }
    if (normalise) {
      const double s0 = logspace::logSum(b, K);
      for (int s = 0; s < K; ++s) b[s] -= s0;
    }
    for (int j = childStart[u]; j < childStart[u + 1]; ++j) {
      const int c = childList[j];
      const int e = edgeOf(u, c);
      const double* m = &messages[msgOffset(e, c, u, K)];
      for (int s = 0; s < K; ++s) dv[s] = b[s] - m[s];
      send(e, u, c, dv);
      lastFrom = u;
      lastTo = c;
    }
  }
  if (!normalise) closeComponent();
  return normalise ? 0.0 : logZ;
}

void InferenceEngineBP::computeEdgeBel(Beliefs& bel, const std::vector<double>& msgs,
                                       std::vector<Matrix<double>>& edgePot) {
  const int K = nbStates;
  double* A = treeTmp.data();
  double* B = A + K;
  for (int e = 0; e < nbEdges; ++e) {
    const int u = edgeEnds[2 * e], v = edgeEnds[2 * e + 1];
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
    LogNormalise2(L, L);
  }
}

void InferenceEngineBP::TreeInfer(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                  Vector<int>& post, Vector<int>& pre, Model* model, int seqLabel,
                                  bool maskStates) {
  buildGraphPotentials(fGen, seq, model, seqLabel, maskStates);
  if (nbStates == 0 || post.getLength() < nbNodes || pre.getLength() < nbNodes) return;
  beliefRows.resize(static_cast<size_t>(nbNodes));
  for (int u = 0; u < nbNodes; ++u) beliefRows[u] = bel.nodeBeliefs[u].getValues();
  propagate(post.getValues(), pre.getValues(), true);
  computeEdgeBel(bel, messages, edgePotentials);
}

int InferenceEngineBP::treeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                   Model* model, int withPartition, int seqLabel, bool maskStates) {
  setupGraph(seq, model, seqLabel);
  const int n = nbNodes, K = nbStates;
  bel.nodeBeliefs.resize(static_cast<size_t>(n));
  for (Vector<double>& v : bel.nodeBeliefs) v.create(K);
  bel.edgeBeliefs.resize(2 * static_cast<size_t>(nbEdges));
  for (Matrix<double>& m : bel.edgeBeliefs) m.create(K, K);
  dfs(preorder, postorder);
  TreeInfer(bel, fGen, seq, postorder, preorder, model, seqLabel, maskStates);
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

double InferenceEngineBP::treePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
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
  return propagate(postorder.getValues(), preorder.getValues(), false);
}
