// The chain path, the graph path and exhaustive enumeration agree on node
// marginals, first-direction edge marginals and log Z.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "checks.h"
#include "inference/ChainOrTreeEngine.h"
#include "support/inference_engine_brute.h"
#include "support/sequence_problem.h"

namespace {

using namespace checks;
using namespace support;

// ChainModel leaves the model's adjacency setting as built, so the engine takes the chain path.
// The other values install an edge list through setGraph, ChainGraph with the edges of the same
// chain.
enum class Graph { ChainModel, ChainGraph, Tree, Star, Forest, NoEdges };

// One row of the table below. seqLabel is passed to the engines as is; it is -1 where labels is 0
// and lies in 0 .. labels - 1 in the other rows.
struct Case {
  const char* name;
  int K, T, window, labels, seqLabel;
  Graph graph;
  bool mask;
  double scale;
};

// Sizes stay small because the enumeration grows as K^T; the largest rows reach 3^6 = 729
// assignments. New rows need a unique name of letters, digits and underscores, since it becomes
// part of the test name.
const Case kCases[] = {
    {"chain_K2_T1", 2, 1, 0, 0, -1, Graph::ChainModel, false, 1.0},
    {"chain_K3_T5", 3, 5, 0, 0, -1, Graph::ChainModel, false, 1.0},
    {"chain_K2_T8_window1", 2, 8, 1, 0, -1, Graph::ChainModel, false, 1.5},
    {"chain_K4_T4_masked", 4, 4, 1, 0, -1, Graph::ChainModel, true, 1.0},
    {"chain_K3_T6_masked_large", 3, 6, 0, 0, -1, Graph::ChainModel, true, 4.0},
    {"chain_K3_T4_label1", 3, 4, 0, 2, 1, Graph::ChainModel, false, 1.0},
    {"chain_K2_T5_label0_masked", 2, 5, 1, 2, 0, Graph::ChainModel, true, 1.0},
    {"graphchain_K3_T5", 3, 5, 0, 0, -1, Graph::ChainGraph, false, 1.0},
    {"graphchain_K3_T5_masked", 3, 5, 1, 0, -1, Graph::ChainGraph, true, 1.0},
    {"tree_K2_T7", 2, 7, 0, 0, -1, Graph::Tree, false, 1.0},
    {"tree_K3_T6_window1", 3, 6, 1, 0, -1, Graph::Tree, false, 1.5},
    {"tree_K3_T6_masked", 3, 6, 0, 0, -1, Graph::Tree, true, 1.0},
    {"tree_K3_T5_label1", 3, 5, 0, 3, 1, Graph::Tree, false, 1.0},
    {"star_K3_T5", 3, 5, 0, 0, -1, Graph::Star, false, 1.0},
    {"star_K2_T6_masked", 2, 6, 0, 0, -1, Graph::Star, true, 2.0},
    {"forest_K3_T6", 3, 6, 0, 0, -1, Graph::Forest, false, 1.0},
    {"forest_K2_T8_masked", 2, 8, 1, 0, -1, Graph::Forest, true, 1.0},
    {"noedges_K3_T4", 3, 4, 0, 0, -1, Graph::NoEdges, false, 1.0},
    {"graph_K2_T1", 2, 1, 0, 0, -1, Graph::Tree, false, 1.0},
};

// Test names show the case name only.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Agreement : public ::testing::TestWithParam<Case> {};

// Installs the case's graph in p. Only Tree and Forest receive rng, so for the other graphs the
// mask drawn afterwards starts from the generator's fresh state.
void applyGraph(SequenceProblem& p, Graph g, std::mt19937& rng) {
  std::vector<std::pair<int, int>> edges;
  switch (g) {
    case Graph::ChainModel:
      return;
    case Graph::ChainGraph:
      edges = chainEdges(p.T);
      break;
    case Graph::Tree:
      edges = randomTree(p.T, rng);
      break;
    case Graph::Star:
      // Node 0 is the centre: T = 5 gives the edges 0-1, 0-2, 0-3 and 0-4.
      for (int v = 1; v < p.T; ++v) edges.emplace_back(0, v);
      break;
    case Graph::Forest:
      edges = randomForest(p.T, rng);
      break;
    // The empty list still reaches setGraph, so the graph path runs on isolated nodes.
    case Graph::NoEdges:
      break;
  }
  setGraph(p, edges);
}

TEST_P(Agreement, MarginalsAndLogZ) {
  const Case& c = GetParam();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SequenceShape shape;
    shape.K = c.K;
    shape.T = c.T;
    shape.window = c.window;
    shape.labels = c.labels;
    shape.scale = c.scale;
    // The length enters the seed too: seed 2 with T = 5 gives 2 * 7919 + 5 = 15843.
    shape.seed = seed * 7919 + c.T;
    auto p = makeSequenceProblem(shape);
    std::mt19937 rng(seed);
    applyGraph(*p, c.graph, rng);
    if (c.mask) setRandomMask(*p, rng);

    // Both inference modes against the enumeration (the fast mode only
    // changes the chain path).
    for (int mode : {INFERENCE_EXACT, INFERENCE_FAST}) {
      SCOPED_TRACE(mode == INFERENCE_FAST ? "fast" : "exact");
      ChainOrTreeEngine bp;
      bp.setInferenceMode(mode);
      InferenceEngineBrute bf;
      Beliefs b1, b2;
      bp.computeBeliefs(b1, &p->gen, p->seq, &p->model, 1, c.seqLabel, c.mask);
      const double logZ = bp.computePartition(&p->gen, p->seq, &p->model, c.seqLabel, c.mask);
      bf.computeBeliefs(b2, &p->gen, p->seq, &p->model, 0, c.seqLabel, c.mask);
      const double logZbf = bf.computePartition(&p->gen, p->seq, &p->model, c.seqLabel, c.mask);

      // The chain or tree engine stores log Z in partition, while the brute engine stores Z
      // itself, hence the exponential in the third check.
      EXPECT_TRUE(logClose(logZ, logZbf)) << logZ << " vs " << logZbf;
      EXPECT_TRUE(logClose(b1.partition, logZ)) << b1.partition << " vs " << logZ;
      EXPECT_TRUE(relClose(b2.partition, std::exp(logZbf))) << b2.partition;

      ASSERT_EQ(static_cast<int>(b1.nodeBeliefs.size()), c.T);
      ASSERT_EQ(static_cast<int>(b2.nodeBeliefs.size()), c.T);
      for (int n = 0; n < c.T; ++n) {
        double sum = 0;
        for (int s = 0; s < c.K; ++s) {
          sum += b1.nodeBeliefs[n][s];
          // relClose has no absolute slack, so a belief that is exactly 0 in one engine has to be
          // 0 in the other.
          EXPECT_TRUE(relClose(b1.nodeBeliefs[n][s], b2.nodeBeliefs[n][s]))
              << "node " << n << " state " << s << ": " << b1.nodeBeliefs[n][s] << " vs "
              << b2.nodeBeliefs[n][s];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
      }

      Matrix<unsigned char>& adj = *p->model.getAdjacencyMatrix(p->seq);
      // e numbers the edges in scan order, u rising and then v, which is the order of the first
      // entries of b1.edgeBeliefs.
      int e = 0;
      for (int u = 0; u < c.T; ++u)
        for (int v = u + 1; v < c.T; ++v) {
          if (adj(u, v) != 1) continue;
          // The brute layout keeps both directions side by side, so the indices drift apart: in
          // the chain 0-1-2 the edge 1-2 has e = 1 but slot 2.
          const int slot = bruteEdgeSlot(adj, c.T, u, v);
          ASSERT_GE(slot, 0);
          for (int a = 0; a < c.K; ++a)
            for (int b = 0; b < c.K; ++b)
              EXPECT_TRUE(relClose(b1.edgeBeliefs[e](a, b), b2.edgeBeliefs[slot](a, b)))
                  << "edge " << u << "-" << v << " (" << a << "," << b
                  << "): " << b1.edgeBeliefs[e](a, b) << " vs " << b2.edgeBeliefs[slot](a, b);
          ++e;
        }
      // Two entries per edge: a chain of T = 5 has 4 edges and 8 entries, and the loop above
      // compared the first 4.
      EXPECT_EQ(static_cast<int>(b1.edgeBeliefs.size()), 2 * e);

      // A chain laid out as a graph gives what the chain path gives.
      if (c.graph == Graph::ChainGraph) {
        Beliefs b3;
        // Only the adjacency type changes, so bp now takes the chain path over the same weights,
        // sequence and mask. Both layouts put the edge from i to i + 1 at index i, which allows
        // the direct comparison below.
        p->model.setAdjacencyMatType(ADJMAT_CHAIN);
        bp.computeBeliefs(b3, &p->gen, p->seq, &p->model, 0, c.seqLabel, c.mask);
        EXPECT_TRUE(logClose(b3.partition, logZ));
        for (int n = 0; n < c.T; ++n)
          for (int s = 0; s < c.K; ++s)
            EXPECT_TRUE(relClose(b3.nodeBeliefs[n][s], b1.nodeBeliefs[n][s]));
        for (int i = 0; i + 1 < c.T; ++i)
          for (int a = 0; a < c.K; ++a)
            for (int b = 0; b < c.K; ++b)
              EXPECT_TRUE(relClose(b3.edgeBeliefs[i](a, b), b1.edgeBeliefs[i](a, b)));
        p->model.setAdjacencyMatType(ADJMAT_PREDEFINED + 1);  // back to the graph for the next mode
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Agreement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
