// Graph path: search orders, forests, graphs with cycles, partial or missing
// adjacency, and the record layout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "checks.h"
#include "inference/TreeEngine.h"
#include "support/inference_engine_brute.h"
#include "support/sequence_problem.h"

namespace {

using namespace checks;
using namespace support;

// Exposes the search results of the last call.
class ProbeBP : public TreeEngine {
 public:
  // Prepares the engine for one sequence without computing any beliefs. The tests call it on a
  // fresh engine before dfs, or before MakeEdgeEvidence and GetEdgeMatrix.
  void setup(DataSequence* seq, Model* model) { setupGraph(seq, model, -1); }
  // nbNodes rows (parents) x nbNodes columns (children): (p, c) = 1 when the
  // search made p the parent of c.
  const Matrix<unsigned char>& tree() {
    // Each call rebuilds the matrix from the parent array of the latest search, and an earlier
    // reference then shows the new content. Entries not set below must be zero after create, since
    // SearchOrders sums the whole matrix.
    forest.create(nbNodes, nbNodes);
    // A root has a negative parent and leaves its column empty. In the "forest" case the nodes 0,
    // 1 and 2 are roots, so only columns 3 and 4 hold a 1.
    for (int c = 0; c < nbNodes; ++c)
      if (parent[c] >= 0) forest(parent[c], c) = 1;
    return forest;
  }
  int edges() const { return nbEdges; }

 private:
  // Kept as a member so that the reference tree() returns outlives the call.
  Matrix<unsigned char> forest;
};

// Builds a random problem and puts the given edges in as its graph. A node that no pair names
// stays isolated, and the caller owns the result.
std::unique_ptr<SequenceProblem> graphProblem(int K, int T,
                                              const std::vector<std::pair<int, int>>& edges,
                                              unsigned seed = 1, double scale = 1.0) {
  // makeSequenceProblem takes scale before seed, the reverse of the order here; swapping them
  // would compile without an error.
  auto p = makeSequenceProblem(K, T, scale, seed);
  setGraph(*p, edges);
  return p;
}

// One graph with its expected search: pre and post list all T nodes in the order they are entered
// and left.
struct OrderCase {
  const char* name;
  int T;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> pre, post;
  std::vector<std::pair<int, int>> treeEdges;  // (parent, child)
};

// The search starts at node 0, tries neighbours in ascending order and restarts at the lowest
// unvisited node. For "star centre 2" it enters 0, then 2, then the leaves 1 and 3, and leaves
// them as 1, 3, 2, 0.
TEST(Tree, SearchOrders) {
  const OrderCase cases[] = {
      {"star centre 0",
       4,
       {{0, 1}, {0, 2}, {0, 3}},
       {0, 1, 2, 3},
       {1, 2, 3, 0},
       {{0, 1}, {0, 2}, {0, 3}}},
      {"star centre 2",
       4,
       {{2, 0}, {2, 1}, {2, 3}},
       {0, 2, 1, 3},
       {1, 3, 2, 0},
       {{0, 2}, {2, 1}, {2, 3}}},
      {"forest", 5, {{0, 3}, {1, 4}}, {0, 3, 1, 4, 2}, {3, 0, 4, 1, 2}, {{0, 3}, {1, 4}}},
      {"triangle", 3, {{0, 1}, {1, 2}, {0, 2}}, {0, 1, 2}, {2, 1, 0}, {{0, 1}, {1, 2}}},
      // 0-1-2-3-0 with 1-3: at 3 the candidates 0 and 1 are parents already.
      {"square with chord",
       4,
       {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}},
       {0, 1, 2, 3},
       {3, 2, 1, 0},
       {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = graphProblem(2, c.T, c.edges);
    ProbeBP eng;
    eng.setup(p->seq, &p->model);
    // -9 is no node number, so a position that dfs leaves unwritten fails the comparison.
    Vector<int> pre(c.T, -9), post(c.T, -9);
    EXPECT_EQ(eng.dfs(pre, post), 0);
    for (int k = 0; k < c.T; ++k) {
      EXPECT_EQ(pre[k], c.pre[k]) << "preorder " << k;
      EXPECT_EQ(post[k], c.post[k]) << "postorder " << k;
    }
    // The number of ones together with the presence of each expected edge fixes the tree exactly:
    // an extra or reversed edge would fail. In the triangle the edge 0-2 closes a cycle, so only
    // two ones may appear.
    int ones = 0;
    for (int r = 0; r < c.T; ++r)
      for (int col = 0; col < c.T; ++col) ones += eng.tree()(r, col);
    EXPECT_EQ(ones, static_cast<int>(c.treeEdges.size()));
    for (const auto& e : c.treeEdges) EXPECT_EQ(eng.tree()(e.first, e.second), 1);
  }
}

TEST(Tree, PartitionFlagAndRecordLayout) {
  auto p = graphProblem(3, 6, {{0, 2}, {2, 5}, {1, 2}, {3, 4}});
  TreeEngine eng;
  Beliefs b;
  // The beliefs start out dirty and too long: 12 matrices where four edges need 8, with a 42 in
  // matrix 6, which lies in the half that must come back as zeros.
  b.edgeBeliefs.assign(12, Matrix<double>(3, 3));
  b.edgeBeliefs[6](0, 0) = 42.0;
  b.partition = 123.0;
  // With the flag at 0 the partition field is not touched, so the 123 stays; with 1, further down,
  // it gets the value computePartition returns.
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
  EXPECT_EQ(b.partition, 123.0);
  ASSERT_EQ(b.edgeBeliefs.size(), 8u);
  // The record holds two matrices per edge. The first four carry the edge beliefs and the last
  // four stay zero.
  for (size_t e = 4; e < 8; ++e)
    for (int k = 0; k < 9; ++k) EXPECT_EQ(b.edgeBeliefs[e].getValues()[k], 0.0);
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, false);
  EXPECT_EQ(b.partition, eng.computePartition(&p->gen, p->seq, &p->model, -1, false));
}

TEST(Tree, MaskZeroesEdgesAtTheNode) {
  auto p = graphProblem(3, 4, {{0, 1}, {0, 2}, {0, 3}}, 5, 1.5);
  auto* sm = new Matrix<int>(4, 3);
  // Rows are states and columns are nodes. Everything is allowed first, then one state is
  // forbidden at each of two nodes.
  for (int k = 0; k < 12; ++k) sm->getValues()[k] = 1;
  (*sm)(1, 0) = 0;  // state 1 at the centre
  (*sm)(2, 3) = 0;  // state 2 at leaf 3
  p->seq->setStatesPerNode(sm);
  TreeEngine eng;
  Beliefs b;
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, true);
  EXPECT_EQ(b.nodeBeliefs[0][1], 0.0);
  EXPECT_EQ(b.nodeBeliefs[3][2], 0.0);
  // All three edges start at the centre, whose states index the rows, so row 1 must vanish in each
  // of them.
  for (int e = 0; e < 3; ++e)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(b.edgeBeliefs[e](1, a), 0.0);  // centre is the lower node
  // Matrix 2 belongs to the edge 0-3. Leaf 3 is its higher node and indexes the columns, so the
  // forbidden state empties column 2.
  for (int a = 0; a < 3; ++a) EXPECT_EQ(b.edgeBeliefs[2](a, 2), 0.0);
}

// Edge potential psi(a, b) of the pair (u, v), u < v, straight from the features.
double edgePotential(SequenceProblem& p, int u, int v, int a, int b) {
  const Vector<double>& w = *p.model.getWeights(-1);
  // The result stays a sum of weighted features, that is, in the log domain; callers take exp
  // where they need a factor.
  double s = 0;
  // The higher node v is passed as the current node and u as the previous one, which is why a is
  // compared with prevNodeState and b with nodeState.
  featureVector* fv = p.gen.getFeatures(p.seq, &p.model, v, u, -1);
  for (int k = 0; k < fv->size(); ++k) {
    const feature& f = fv->getPtr()[k];
    if (f.prevNodeState == a && f.nodeState == b) s += f.value * w[f.id];
  }
  return s;
}

TEST(Tree, GraphsWithCyclesComplete) {
  const std::vector<std::vector<std::pair<int, int>>> graphs = {
      {{0, 1}, {1, 2}, {0, 2}},
      {{0, 1}, {1, 2}, {2, 3}, {0, 3}},
      {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
      {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}},
  };
  for (size_t g = 0; g < graphs.size(); ++g) {
    SCOPED_TRACE("graph " + std::to_string(g));
    int T = 0;
    // T is the highest node number plus one, so each node of these graphs has an edge. The last
    // graph gives T = 6: two triangles joined by 2-3, where five of the seven edges form the tree
    // and two are left over.
    for (const auto& e : graphs[g]) T = std::max({T, e.first + 1, e.second + 1});
    auto p = graphProblem(3, T, graphs[g], static_cast<unsigned>(g) + 3);
    ProbeBP eng;
    Beliefs b;
    eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, false);
    EXPECT_TRUE(std::isfinite(b.partition));
    ASSERT_EQ(eng.edges(), static_cast<int>(graphs[g].size()));
    for (int n = 0; n < T; ++n) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += b.nodeBeliefs[n][k];
      EXPECT_NEAR(s, 1.0, 1e-12);
    }
    const Matrix<unsigned char>& adj = *p->seq->getAdjacencyMatrix();
    const Matrix<unsigned char>& tree = eng.tree();
    // Edge matrices are numbered by the pairs u < v in row order. The index moves on for real
    // edges only, tree edges included, or every later comparison would read the wrong matrix.
    int e = 0;
    for (int u = 0; u < T; ++u)
      for (int v = u + 1; v < T; ++v) {
        if (adj(u, v) != 1) continue;
        double s = 0;
        for (int k = 0; k < 9; ++k) s += b.edgeBeliefs[e].getValues()[k];
        EXPECT_NEAR(s, 1.0, 1e-12);
        // Both directions are checked because the search may have made the higher-numbered node
        // the parent.
        if (!tree(u, v) && !tree(v, u)) {
          // Outside the spanning tree: normalised product of the node
          // marginals and the edge potential.
          double z = 0, q[3][3];
          for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) {
              q[a][c] = b.nodeBeliefs[u][a] * b.nodeBeliefs[v][c] *
                        std::exp(edgePotential(*p, u, v, a, c));
              z += q[a][c];
            }
          for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.edgeBeliefs[e](a, c), q[a][c] / z, 1e-12);
        }
        ++e;
      }
  }
}

// A missing adjacency matrix means no edges.
TEST(Tree, MissingOrPartialAdjacency) {
  auto p = makeSequenceProblem(3, 5);
  p->model.setAdjacencyMatType(2);
  // Precondition of the test: the model really hands out no matrix.
  ASSERT_EQ(p->model.getAdjacencyMatrix(p->seq), nullptr);
  TreeEngine eng;
  InferenceEngineBrute bf;
  Beliefs b, want;
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, false);
  bf.computeBeliefs(want, &p->gen, p->seq, &p->model, 0, -1, false);
  EXPECT_TRUE(b.edgeBeliefs.empty());
  // The two engines report on different scales here: the tree engine gives log Z, the brute-force
  // engine, called with 0, gives Z itself.
  EXPECT_TRUE(logClose(b.partition, std::log(want.partition)));
  for (int n = 0; n < 5; ++n)
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(relClose(b.nodeBeliefs[n][s], want.nodeBeliefs[n][s]));

  // A sequence matrix smaller than the sequence serves as none (the model
  // does not hand it out): the same result as no matrix.
  auto* small = new Matrix<unsigned char>(3, 3);
  (*small)(0, 1) = (*small)(1, 0) = (*small)(1, 2) = (*small)(2, 1) = 1;
  p->seq->setAdjacencyMatrix(small);
  Beliefs part;
  eng.computeBeliefs(part, &p->gen, p->seq, &p->model, 1, -1, false);
  EXPECT_EQ(part.partition, b.partition);
  EXPECT_TRUE(part.edgeBeliefs.empty());
  for (int n = 0; n < 5; ++n)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(part.nodeBeliefs[n][s], b.nodeBeliefs[n][s]);
}

// The graph is read from the pairs u < v: an entry only above the diagonal
// is an edge, one only below it is none.
TEST(Tree, UnsymmetricAdjacency) {
  auto sym = graphProblem(2, 3, {{0, 1}, {1, 2}});
  // Same K, T, seed and scale as sym, so that the exact comparison at the end can hold once sym
  // has lost its edge 0-1.
  auto none = graphProblem(2, 3, {{1, 2}});
  TreeEngine eng;
  Beliefs want, wantNone, got;
  eng.computeBeliefs(want, &sym->gen, sym->seq, &sym->model, 1, -1, false);
  eng.computeBeliefs(wantNone, &none->gen, none->seq, &none->model, 1, -1, false);

  // A reference into the sequence's own matrix: the edits below take effect at the next
  // computeBeliefs call.
  Matrix<unsigned char>& adj = *sym->seq->getAdjacencyMatrix();
  adj(1, 0) = 0;  // upper entry (0, 1) kept
  eng.computeBeliefs(got, &sym->gen, sym->seq, &sym->model, 1, -1, false);
  EXPECT_EQ(got.partition, want.partition);
  ASSERT_EQ(got.edgeBeliefs.size(), 4u);
  adj(1, 0) = 1;
  adj(0, 1) = 0;  // lower entry only
  eng.computeBeliefs(got, &sym->gen, sym->seq, &sym->model, 1, -1, false);
  // Only the edge 1-2 is left, and got must shrink from four matrices to two.
  EXPECT_EQ(got.edgeBeliefs.size(), 2u);
  EXPECT_EQ(got.partition, wantNone.partition);
}

TEST(Tree, EdgeMatrixOrientation) {
  auto p = graphProblem(3, 4, {{0, 2}, {2, 3}}, 9, 2.0);
  ProbeBP eng;
  eng.setup(p->seq, &p->model);
  std::vector<Matrix<double>> pot;
  eng.MakeEdgeEvidence(pot, &p->gen, p->seq, &p->model, -1);
  // The evidence has one matrix per edge, unlike the beliefs with two.
  ASSERT_EQ(pot.size(), 2u);
  Matrix<double> ab(3, 3), ba;
  // The return value is the edge's index, the same for both directions: 0 for 0-2 and 1 for 2-3.
  EXPECT_EQ(eng.GetEdgeMatrix(0, 2, ab, pot), 0);
  EXPECT_EQ(eng.GetEdgeMatrix(2, 0, ba, pot), 0);
  EXPECT_EQ(eng.GetEdgeMatrix(3, 2, ba, pot), 1);
  // The call before overwrote ba with the edge 2-3, so the edge 0-2 is fetched again for the
  // comparison.
  EXPECT_EQ(eng.GetEdgeMatrix(2, 0, ba, pot), 0);
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) {
      // Rows belong to the second node argument and columns to the first. So ab, asked for as (0,
      // 2), is the transpose of ba, asked for as (2, 0), whose rows are the states of node 0.
      EXPECT_EQ(ab(c, a), ba(a, c));
      EXPECT_EQ(ba(a, c), edgePotential(*p, 0, 2, a, c));
    }
  // Nodes 0 and 3 are linked only through 2; a pair without an edge gives -1.
  EXPECT_EQ(eng.GetEdgeMatrix(0, 3, ab, pot), -1);
}

}  // namespace
