// Exhaustive enumeration: its own record layout, the label vector it
// borrows, masks and its size limit.
#include <gtest/gtest.h>

#include <cmath>

#include "checks.h"
#include "support/inference_engine_brute.h"
#include "support/sequence_problem.h"

namespace {

using namespace checks;
using namespace support;

TEST(Brute, EdgeLayoutAndPartition) {
  auto p = makeSequenceProblem(3, 3, 1.5);
  InferenceEngineBrute bf;
  Beliefs b;
  EXPECT_EQ(bf.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false), 1);
  // Ordered pairs (0, 1), (1, 0), (1, 2), (2, 1).
  ASSERT_EQ(b.edgeBeliefs.size(), 4u);
  // Each edge holds two neighbouring entries, and the odd one is the transpose of the even one, so
  // the loop steps by 2.
  for (int pair = 0; pair < 4; pair += 2)
    for (int v = 0; v < 3; ++v)
      for (int w = 0; w < 3; ++w)
        EXPECT_DOUBLE_EQ(b.edgeBeliefs[pair + 1](w, v), b.edgeBeliefs[pair](v, w));
  // Entry (0, 1) marginalises to the node beliefs of 0 and 1.
  for (int v = 0; v < 3; ++v) {
    // Rows follow the state of node 0 and columns that of node 1, so summing over w in a row
    // leaves node 0's belief.
    double row = 0, col = 0;
    for (int w = 0; w < 3; ++w) {
      row += b.edgeBeliefs[0](v, w);
      col += b.edgeBeliefs[0](w, v);
    }
    EXPECT_NEAR(row, b.nodeBeliefs[0][v], 1e-14);
    EXPECT_NEAR(col, b.nodeBeliefs[1][v], 1e-14);
  }
  // partition holds Z, while computePartition returns its logarithm.
  const double logZ = bf.computePartition(&p->gen, p->seq, &p->model, -1, false);
  EXPECT_TRUE(logClose(std::log(b.partition), logZ));
}

TEST(Brute, LabelsComeBack) {
  auto p = makeSequenceProblem(2, 4);
  InferenceEngineBrute bf;
  Beliefs b;

  // The engine writes its assignments into the sequence's own labels, so the comparison needs a
  // copy taken before the runs.
  Vector<int> before(*p->seq->getStateLabels());
  bf.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
  bf.computePartition(&p->gen, p->seq, &p->model, -1, true);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(p->seq->getStateLabels(t), before[t]);

  // A short label vector gets its length back.
  p->seq->setStateLabels(new Vector<int>(2, 1));
  const double z = bf.computePartition(&p->gen, p->seq, &p->model, -1, false);
  EXPECT_EQ(p->seq->getStateLabels()->getLength(), 2);
  EXPECT_EQ(p->seq->getStateLabels(1), 1);

  // No labels: a column of zeros stays attached.
  p->seq->setStateLabels(nullptr);
  // The labels present before the call have no influence on the sum, so the result equals the
  // earlier z exactly.
  EXPECT_EQ(bf.computePartition(&p->gen, p->seq, &p->model, -1, false), z);
  ASSERT_NE(p->seq->getStateLabels(), nullptr);
  EXPECT_EQ(p->seq->getStateLabels()->getLength(), 4);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(p->seq->getStateLabels(t), 0);
}

TEST(Brute, Masks) {
  auto p = makeSequenceProblem(3, 4);
  // The constructor takes the number of nodes first, but access is (state, node): (0, 1) is state
  // 0 at node 1.
  auto* sm = new Matrix<int>(4, 3);
  for (int k = 0; k < 12; ++k) sm->getValues()[k] = 1;
  (*sm)(0, 1) = 0;
  (*sm)(2, 2) = 0;
  p->seq->setStatesPerNode(sm);
  InferenceEngineBrute bf;
  Beliefs b;
  bf.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, true);
  EXPECT_EQ(b.nodeBeliefs[1][0], 0.0);
  EXPECT_EQ(b.nodeBeliefs[2][2], 0.0);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(b.edgeBeliefs[0](a, 0), 0.0);  // pair (0, 1)
  EXPECT_TRUE(
      logClose(std::log(b.partition), bf.computeMaskedPartition(&p->gen, p->seq, &p->model, -1)));

  // Writing through sm relies on the sequence keeping this pointer rather than a copy.
  for (int s = 0; s < 3; ++s) (*sm)(s, 3) = 0;  // nothing allowed at node 3
  // An empty sum gives Z = 0, so the logarithm is minus infinity and the beliefs stay 0 instead of
  // becoming 0 / 0.
  const double logZ = bf.computeMaskedPartition(&p->gen, p->seq, &p->model, -1);
  EXPECT_TRUE(std::isinf(logZ) && logZ < 0);
  bf.computeMaskedBeliefs(b, &p->gen, p->seq, &p->model, 0, -1);
  EXPECT_EQ(b.partition, 0.0);
  for (int n = 0; n < 4; ++n)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(b.nodeBeliefs[n][s], 0.0);
}

// Beyond the int range the engine refuses to enumerate.
TEST(Brute, TooManyAssignments) {
  // 2^31 = 2147483648 is one more than the largest 32-bit int.
  auto p = makeSequenceProblem(2, 31);  // 2^31 assignments
  InferenceEngineBrute bf;
  EXPECT_TRUE(std::isnan(bf.computePartition(&p->gen, p->seq, &p->model, -1, false)));
  Beliefs b;
  bf.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
  EXPECT_TRUE(std::isnan(b.partition));
  // The refusal still sizes the records: the last node and the first edge can be indexed and hold
  // NaN.
  EXPECT_TRUE(std::isnan(b.nodeBeliefs[30][1]));
  EXPECT_TRUE(std::isnan(b.edgeBeliefs[0](0, 0)));
}

}  // namespace
