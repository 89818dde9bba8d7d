/*
 * Builds one random sequence, has the generator lay out features for it and draws a weight for
 * each feature. A single random generator seeded from the shape supplies raw features, labels and
 * weights in that order, so adding or moving a draw changes all values after it. The edge-list
 * functions are independent of the problem, while setGraph and setRandomMask modify an existing
 * one and rely on the T and K stored in it.
 */
#include "support/sequence_problem.h"

#include <algorithm>

#include "support/sequences.h"

namespace support {

std::unique_ptr<SequenceProblem> makeSequenceProblem(const SequenceShape& shape) {
  auto p = std::make_unique<SequenceProblem>();
  p->K = shape.K;
  p->T = shape.T;
  std::mt19937 rng(shape.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);

  Matrix<double>* raw = rawFeatures(shape.T, shape.R, [&] { return unit(rng); });
  auto* labels = new Vector<int>(shape.T, 0);  // also for T = 0: an empty label vector
  // With K = 0 the remainder would divide by zero, so the loop is skipped and the labels stay 0.
  for (int t = 0; t < shape.T && shape.K > 0; ++t) (*labels)[t] = static_cast<int>(rng() % shape.K);
  p->seq = new DataSequence(raw, labels, 0);
  p->data.push_back(p->seq);

  p->model.setNumberOfStates(shape.K);
  if (shape.labels > 0) p->model.setNumberOfSequenceLabels(shape.labels);
  if (shape.labels > 0)
    addHcrfTypes(p->gen, shape.window);
  else
    addCrfTypes(p->gen, shape.window);
  // Runs once the state and label counts are set, and before the weight vector is sized from the
  // number of features.
  p->gen.initFeatures(p->data, p->model);

  Vector<double> w(p->gen.getNumberOfFeatures(ALL_FEATURE_TYPES, -1), 0.0);
  for (int k = 0; k < w.getLength(); ++k) w[k] = shape.scale * unit(rng);
  p->model.setWeights(&w);
  return p;
}

std::unique_ptr<SequenceProblem> makeSequenceProblem(int K, int T, double scale, unsigned seed) {
  SequenceShape shape;
  shape.K = K;
  shape.T = T;
  shape.scale = scale;
  shape.seed = seed;
  return makeSequenceProblem(shape);
}

void setGraph(SequenceProblem& p, const std::vector<std::pair<int, int>>& edges) {
  auto* adj = new Matrix<unsigned char>(p.T, p.T);
  for (const auto& e : edges) {
    (*adj)(e.first, e.second) = 1;
    (*adj)(e.second, e.first) = 1;
  }
  p.seq->setAdjacencyMatrix(adj);
  p.model.setAdjacencyMatType(2);  // any non-chain code: the graph path
}

std::vector<std::pair<int, int>> chainEdges(int n) {
  std::vector<std::pair<int, int>> e;
  for (int i = 1; i < n; ++i) e.emplace_back(i - 1, i);
  return e;
}

std::vector<std::pair<int, int>> randomTree(int n, std::mt19937& rng) {
  std::vector<int> perm(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<std::pair<int, int>> e;
  // Joins perm[k] to one of the k nodes before it, which connects all nodes without a cycle. For
  // perm = {2, 0, 1} the edges are (2, 0), then (2, 1) or (0, 1).
  for (int k = 1; k < n; ++k) e.emplace_back(perm[rng() % k], perm[k]);
  return e;
}

std::vector<std::pair<int, int>> randomForest(int n, std::mt19937& rng) {
  std::vector<std::pair<int, int>> tree = randomTree(n, rng), e;
  // Drops edges 1, 4, 7 and so on. A 6-node tree has edges 0 to 4, loses 1 and 4, and falls into
  // three components.
  for (size_t k = 0; k < tree.size(); ++k)
    if (k % 3 != 1) e.push_back(tree[k]);
  return e;
}

void setRandomMask(SequenceProblem& p, std::mt19937& rng, double pAllowed) {
  std::bernoulli_distribution allow(pAllowed);
  auto* sm = new Matrix<int>(p.T, p.K);  // K x T
  for (int t = 0; t < p.T; ++t) {
    bool any = false;
    for (int s = 0; s < p.K; ++s) {
      (*sm)(s, t) = allow(rng) ? 1 : 0;
      any = any || (*sm)(s, t);
    }
    // K must be at least 1 here, as the fallback state is drawn modulo K.
    if (!any) (*sm)(static_cast<int>(rng() % p.K), t) = 1;
  }
  p.seq->setStatesPerNode(sm);
}
}  // namespace support
