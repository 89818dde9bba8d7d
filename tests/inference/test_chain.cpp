// Chain forward-backward: bit-identical to a literal transcription, and the
// worked and degenerate cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "checks.h"
#include "features/FeatureType.h"
#include "inference/ChainEngine.h"
#include "inference/LogSpace.h"
#include "support/reference_chain.h"
#include "support/sequence_problem.h"

namespace {

using namespace checks;
using namespace support;

// Stricter than ==, since 0.0 and -0.0 differ. A NaN equals another NaN with the same bits, which
// == would reject.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every entry, bit for bit (edge entries 0 .. T - 2 only).
void expectSameBeliefs(const Beliefs& a, const Beliefs& b, int T, int K) {
  // The sizes are checked first because the loops index both records. A failed ASSERT returns from
  // this helper only, and the calling test carries on.
  ASSERT_EQ(a.nodeBeliefs.size(), b.nodeBeliefs.size());
  ASSERT_EQ(a.edgeBeliefs.size(), b.edgeBeliefs.size());
  EXPECT_TRUE(sameBits(a.partition, b.partition)) << a.partition << " vs " << b.partition;
  for (int n = 0; n < T; ++n)
    for (int s = 0; s < K; ++s)
      ASSERT_TRUE(sameBits(a.nodeBeliefs[n][s], b.nodeBeliefs[n][s])) << "node " << n << " " << s;
  for (int e = 0; e + 1 < T; ++e)
    for (int c = 0; c < K; ++c)
      for (int r = 0; r < K; ++r)
        ASSERT_TRUE(sameBits(a.edgeBeliefs[e](r, c), b.edgeBeliefs[e](r, c))) << "edge " << e;
}

// seqLabel is -1 where labels is 0, otherwise one of the labels 0 .. labels - 1.
struct ChainCase {
  int K, T, window, labels, seqLabel;
  bool mask;
  double scale;
};

TEST(Chain, BitIdenticalToLiteralTranscription) {
  const ChainCase cases[] = {
      {2, 1, 0, 0, -1, false, 1.0},  {2, 2, 0, 0, -1, false, 1.0}, {3, 7, 1, 0, -1, false, 1.0},
      {5, 12, 2, 0, -1, false, 2.0}, {4, 9, 0, 0, -1, true, 1.0},  {6, 10, 1, 0, -1, true, 5.0},
      {3, 8, 0, 2, 1, false, 1.0},   {3, 8, 0, 2, 0, true, 1.0},   {10, 30, 0, 0, -1, false, 0.5},
  };
  // K runs 2, 2, 3, 5, 4, 6, 3, 3, 10 over the cases, so whatever the engine or mine keeps between
  // runs has to cope with both growing and shrinking sizes.
  ChainEngine eng;  // reused across cases and sizes
  Beliefs mine;
  // Stale content from another engine must not survive.
  mine.edgeBeliefs.assign(100, Matrix<double>(3, 3));
  // The first case has T = 1, so the 100 old entries must be gone before the size check against
  // ref can pass.
  mine.edgeBeliefs[60](1, 1) = 5.0;
  for (const ChainCase& c : cases) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("K " + std::to_string(c.K) + " T " + std::to_string(c.T) + " mask " +
                   std::to_string(c.mask) + " seed " + std::to_string(seed));
      SequenceShape shape;
      shape.K = c.K;
      shape.T = c.T;
      shape.window = c.window;
      shape.labels = c.labels;
      shape.scale = c.scale;
      shape.seed = seed;
      auto p = makeSequenceProblem(shape);
      std::mt19937 rng(seed);
      if (c.mask) setRandomMask(*p, rng);

      Beliefs ref;
      reference::beliefsLogFB(ref, &p->gen, p->seq, &p->model, c.seqLabel, c.mask);
      eng.computeBeliefs(mine, &p->gen, p->seq, &p->model, 0, c.seqLabel, c.mask);
      expectSameBeliefs(mine, ref, c.T, c.K);
      // The chain path fills the T - 1 forward entries only. With T = 7 the reference check covers
      // entries 0 to 5, and whatever follows from 6 on must be zero.
      for (size_t e = c.T - 1; e < mine.edgeBeliefs.size(); ++e)
        for (int k = 0; k < c.K * c.K; ++k) ASSERT_EQ(mine.edgeBeliefs[e].getValues()[k], 0.0);

      const double z = eng.computePartition(&p->gen, p->seq, &p->model, c.seqLabel, c.mask);
      EXPECT_TRUE(
          sameBits(z, reference::partitionFB(&p->gen, p->seq, &p->model, c.seqLabel, c.mask)));
      EXPECT_TRUE(sameBits(z, mine.partition));
    }
  }
}

TEST(Chain, SinglePosition) {
  auto p = makeSequenceProblem(4, 1);
  ChainEngine eng;
  Beliefs b;
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
  EXPECT_TRUE(b.edgeBeliefs.empty());
  ASSERT_EQ(b.nodeBeliefs.size(), 1u);
  Matrix<double> Mi(4, 4);
  Vector<double> Ri(4, 0.0);
  // The arguments 0 and -1 are position and label; the last two flags ask for exponentials and for
  // the mask. Position 0 has no edge into it, so Mi comes out zero.
  eng.computeLogMi(&p->gen, &p->model, p->seq, 0, -1, Mi, Ri, false, false);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(Mi.getValues()[k], 0.0);
  // With one position, Ri alone holds the scores, and log Z is their log-sum.
  const double logZ = logspace::logSumExp(Ri);
  EXPECT_EQ(b.partition, logZ);
  // Normalised by their own sum: e^(Ri - log Z) up to rounding.
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(b.nodeBeliefs[0][s], std::exp(Ri[s] - logZ), 1e-15);
}

// Zero weights, and a label without weights (scored 0), on both paths.
TEST(Chain, ZeroWeightsGiveUniformBeliefs) {
  // Value 0 takes the chain path and value 1 the graph path over the same chain edges. Label -1
  // goes with weights scaled to 0, label 7 with ordinary weights that do not cover it.
  for (int graph = 0; graph < 2; ++graph)
    for (int seqLabel : {-1, 7}) {
      auto p = makeSequenceProblem(3, 5, seqLabel == -1 ? 0.0 : 1.0);
      if (graph) setGraph(*p, chainEdges(5));
      ChainEngine eng;
      Beliefs b;
      eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, seqLabel, false);
      // All 3^5 = 243 assignments score e^0 = 1, so log Z = log 243 = 5 log 3, about 5.493.
      EXPECT_NEAR(b.partition, 5 * std::log(3.0), 1e-12);
      EXPECT_NEAR(eng.computePartition(&p->gen, p->seq, &p->model, seqLabel, false),
                  5 * std::log(3.0), 1e-12);
      for (int n = 0; n < 5; ++n)
        for (int s = 0; s < 3; ++s) EXPECT_NEAR(b.nodeBeliefs[n][s], 1.0 / 3, 1e-14);
      for (int e = 0; e < 4; ++e)
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(b.edgeBeliefs[e].getValues()[k], 1.0 / 9, 1e-14);
    }
}

// T = 2, K = 2, zero node potentials, transition potentials ((0, 1), (1, 0)).
TEST(Chain, TwoByTwoWorkedExample) {
  for (int graph = 0; graph < 2; ++graph) {
    SequenceShape shape;
    shape.K = 2;
    shape.T = 2;
    shape.R = 1;
    shape.scale = 0.0;
    auto p = makeSequenceProblem(shape);
    if (graph) setGraph(*p, chainEdges(2));
    // The test counts on the edge feature type being last in the list; the assertion below stops
    // it before a wrong offset is used.
    FeatureType* edge = p->gen.getListFeatureTypes().back();
    ASSERT_TRUE(edge->isEdgeFeatureType());
    Vector<double> w(*p->model.getWeights(-1));
    const int off = edge->getIdOffset(-1);  // id off + 2 i + j for states (i, j)
    w[off + 1] = 1.0;
    w[off + 2] = 1.0;
    p->model.setWeights(&w);

    ChainEngine eng;
    Beliefs b;
    eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, false);
    // Assignments (0, 0) and (1, 1) weigh 1, (0, 1) and (1, 0) weigh e, so Z = 2 + 2e, about
    // 7.437. The edge beliefs are about 0.134 and 0.366, and each row sums to 0.5, the node
    // belief.
    const double e = std::exp(1.0), z = 2 + 2 * e;
    EXPECT_NEAR(b.partition, std::log(z), 1e-14);
    EXPECT_NEAR(eng.computePartition(&p->gen, p->seq, &p->model, -1, false), std::log(z), 1e-14);
    EXPECT_NEAR(b.edgeBeliefs[0](0, 0), 1 / z, 1e-15);
    EXPECT_NEAR(b.edgeBeliefs[0](0, 1), e / z, 1e-15);
    EXPECT_NEAR(b.edgeBeliefs[0](1, 0), e / z, 1e-15);
    EXPECT_NEAR(b.edgeBeliefs[0](1, 1), 1 / z, 1e-15);
    for (int n = 0; n < 2; ++n)
      for (int s = 0; s < 2; ++s) EXPECT_NEAR(b.nodeBeliefs[n][s], 0.5, 1e-15);
  }
}

TEST(Chain, MaskedStateVanishes) {
  auto p = makeSequenceProblem(3, 4, 1.5);
  auto* sm = new Matrix<int>(4, 3);
  for (int k = 0; k < 12; ++k) sm->getValues()[k] = 1;
  (*sm)(1, 2) = 0;  // state 1 forbidden at position 2
  p->seq->setStatesPerNode(sm);
  ChainEngine eng;
  Beliefs b;
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, true);
  EXPECT_EQ(b.nodeBeliefs[2][1], 0.0);
  // Edge i joins positions i and i + 1, with rows for the state at i and columns for the state at
  // i + 1. The forbidden state therefore empties a column before position 2 and a row after it.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b.edgeBeliefs[1](a, 1), 0.0);  // column 1 of the edge into position 2
    EXPECT_EQ(b.edgeBeliefs[2](1, a), 0.0);  // row 1 of the edge out of position 2
  }
  for (int n = 0; n < 4; ++n) {
    double sum = 0;
    for (int s = 0; s < 3; ++s) sum += b.nodeBeliefs[n][s];
    EXPECT_NEAR(sum, 1.0, 1e-14);
  }

  // computeLogMi: the forbidden value whatever the features; Mi untouched.
  Matrix<double> Mi(3, 3), Mu(3, 3);
  Vector<double> Ri(3, 0.0), Ru(3, 0.0);
  // Mi and Ri are filled with the mask, Mu and Ru without it, so the pairs show what masking alone
  // changes.
  eng.computeLogMi(&p->gen, &p->model, p->seq, 2, -1, Mi, Ri, false, true);
  eng.computeLogMi(&p->gen, &p->model, p->seq, 2, -1, Mu, Ru, false, false);
  EXPECT_EQ(Ri[1], LOG_ZERO);
  EXPECT_EQ(Ri[0], Ru[0]);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Mi.getValues()[k], Mu.getValues()[k]);
  // In exponential form the forbidden entry is exactly 0, and the allowed one checked here is the
  // exponential of its unmasked score.
  eng.computeLogMi(&p->gen, &p->model, p->seq, 2, -1, Mi, Ri, true, true);
  EXPECT_EQ(Ri[1], 0.0);
  EXPECT_EQ(Ri[0], std::exp(Ru[0]));

  // A position where every state is forbidden (and nothing else masked).
  (*sm)(1, 2) = 1;
  for (int s = 0; s < 3; ++s) (*sm)(s, 1) = 0;
  eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, true);
  // With no allowed path the chain engine reports -1e100 and beliefs of 1, which are not
  // probabilities: each node sums to 3. In double precision, adding ordinary scores to -1e100
  // leaves it unchanged, and e^(-1e100 - (-1e100)) = 1.
  EXPECT_EQ(b.partition, -1e100);
  EXPECT_EQ(eng.computePartition(&p->gen, p->seq, &p->model, -1, true), -1e100);
  for (int n = 0; n < 4; ++n)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(b.nodeBeliefs[n][s], 1.0);
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 9; ++k) EXPECT_EQ(b.edgeBeliefs[e].getValues()[k], 1.0);
}

// Without a state matrix, masking masks nothing.
TEST(Chain, MaskWithoutStateMatrixMasksNothing) {
  auto p = makeSequenceProblem(3, 5);
  ASSERT_EQ(p->model.setStateMatType(3), 0);  // predefined, no file loaded
  ASSERT_EQ(p->model.getStateMatrix(p->seq), nullptr);
  // setGraph alters p for the rest of the test, so the chain pass has to come first.
  for (int graph = 0; graph < 2; ++graph) {
    if (graph) setGraph(*p, chainEdges(5));
    ChainEngine eng;
    Beliefs masked, plain;
    eng.computeBeliefs(masked, &p->gen, p->seq, &p->model, 1, -1, true);
    eng.computeBeliefs(plain, &p->gen, p->seq, &p->model, 1, -1, false);
    expectSameBeliefs(masked, plain, 5, 3);
  }
}

TEST(Chain, EmptySequence) {
  auto p = makeSequenceProblem(3, 0);
  ASSERT_EQ(p->seq->length(), 0);
  for (int graph = 0; graph < 2; ++graph) {
    if (graph) setGraph(*p, {});
    ChainEngine eng;
    Beliefs b;
    b.nodeBeliefs.assign(3, Vector<double>(3, 1.0));
    b.edgeBeliefs.assign(4, Matrix<double>(3, 3));
    eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, false);
    EXPECT_TRUE(b.nodeBeliefs.empty());
    EXPECT_TRUE(b.edgeBeliefs.empty());
    // An empty sequence has exactly one assignment, the empty one, with score 0: Z = 1 and log Z =
    // 0.
    EXPECT_EQ(b.partition, 0.0);
    EXPECT_EQ(eng.computePartition(&p->gen, p->seq, &p->model, -1, true), 0.0);
  }
}

// A model without states: no assignment exists.
TEST(Chain, NoStates) {
  auto p = makeSequenceProblem(0, 3);
  for (int graph = 0; graph < 2; ++graph) {
    if (graph) setGraph(*p, chainEdges(3));
    ChainEngine eng;
    Beliefs b;
    eng.computeBeliefs(b, &p->gen, p->seq, &p->model, 1, -1, true);
    // No states leave 0^3 = 0 assignments, so Z = 0 and its logarithm is reported as LOG_ZERO. The
    // record still has an empty vector for each of the 3 positions.
    EXPECT_EQ(b.partition, LOG_ZERO);
    EXPECT_EQ(eng.computePartition(&p->gen, p->seq, &p->model, -1, false), LOG_ZERO);
    ASSERT_EQ(b.nodeBeliefs.size(), 3u);
    EXPECT_EQ(b.nodeBeliefs[0].getLength(), 0);
  }
}

TEST(Chain, LinearDomainVariantAgrees) {
  for (bool mask : {false, true}) {
    SequenceShape shape;
    shape.K = 4;
    shape.T = 9;
    shape.window = 1;
    auto p = makeSequenceProblem(shape);
    std::mt19937 rng(3);
    if (mask) setRandomMask(*p, rng);
    ChainEngine eng;
    Beliefs lg, lin;
    // Both variants leave log Z in partition. They compute in different domains and round
    // differently, hence the tolerances instead of sameBits.
    eng.computeBeliefsLogFB(lg, &p->gen, p->seq, &p->model, 0, -1, mask);
    eng.computeBeliefsFB(lin, &p->gen, p->seq, &p->model, 0, -1, mask);
    EXPECT_TRUE(logClose(lg.partition, lin.partition));
    for (int n = 0; n < 9; ++n)
      for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(relClose(lg.nodeBeliefs[n][s], lin.nodeBeliefs[n][s]));
    for (int e = 0; e < 8; ++e)
      for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(relClose(lg.edgeBeliefs[e].getValues()[k], lin.edgeBeliefs[e].getValues()[k]));
  }
}

// One engine (and model and generator) per thread gives the results of a
// single-threaded run.
TEST(Chain, OneEnginePerThread) {
  SequenceShape shape;
  shape.K = 5;
  shape.T = 40;
  shape.window = 1;
  auto expected = makeSequenceProblem(shape);
  Beliefs want;
  ChainEngine eng;
  eng.computeBeliefs(want, &expected->gen, expected->seq, &expected->model, 0, -1, false);

  // Each worker writes its own element, and the elements are read after both joins, so the flags
  // need no lock.
  bool ok[2] = {true, true};
  auto work = [&](int id) {
    auto p = makeSequenceProblem(shape);
    // The engine, problem and record are local to the worker; want and shape are shared and only
    // read.
    ChainEngine mine;
    Beliefs b;
    for (int rep = 0; rep < 30; ++rep) {
      mine.computeBeliefs(b, &p->gen, p->seq, &p->model, 0, -1, false);
      const double z = mine.computePartition(&p->gen, p->seq, &p->model, -1, false);
      if (!sameBits(z, want.partition) || !sameBits(b.partition, want.partition)) ok[id] = false;
      for (int n = 0; n < shape.T; ++n)
        for (int s = 0; s < shape.K; ++s)
          if (!sameBits(b.nodeBeliefs[n][s], want.nodeBeliefs[n][s])) ok[id] = false;
    }
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
