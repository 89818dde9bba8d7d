// Viterbi decoding against exhaustive enumeration: the path and its score
// are those of the best of all K^T assignments, scored by the generator
// (the scoring the brute-force engine sums).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "inference/Viterbi.h"
#include "support/inference_engine_brute.h"
#include "support/sequence_problem.h"

namespace {

using namespace support;

struct Best {
  std::vector<int> path;
  double score = -HUGE_VAL;
};

// The best assignment of the states the sequence's state matrix allows
// (all when masked is false), each scored with evaluateLabels. Ties keep
// the first assignment in counting order; random weights make other ties
// practically impossible, and with equal scores the first is all zeros.
Best enumerate(SequenceProblem& p, int seqLabel, bool masked) {
  const Matrix<int>* allowed = masked ? p.seq->getStatesPerNode() : nullptr;
  Vector<int> saved(*p.seq->getStateLabels());
  Best best;
  std::vector<int> a(p.T, 0);
  for (;;) {
    bool ok = true;
    for (int t = 0; t < p.T && ok; ++t) ok = !allowed || (*allowed)(a[t], t) != 0;
    if (ok) {
      for (int t = 0; t < p.T; ++t) p.seq->getStateLabels()->getValues()[t] = a[t];
      const double s = p.gen.evaluateLabels(p.seq, &p.model, seqLabel);
      if (s > best.score) {
        best.score = s;
        best.path = a;
      }
    }
    int t = p.T - 1;
    while (t >= 0 && ++a[t] == p.K) a[t--] = 0;
    if (t < 0) break;
  }
  for (int t = 0; t < p.T; ++t) p.seq->getStateLabels()->getValues()[t] = saved[t];
  return best;
}

std::vector<int> entriesOf(const Vector<int>& v) {
  return std::vector<int>(v.getValues(), v.getValues() + v.getLength());
}

TEST(Viterbi, BestPathEqualsEnumeration) {
  struct Case {
    int K, T, window, labels, seqLabel;
    double scale;
    bool mask;
  };
  const Case cases[] = {
      {2, 1, 0, 0, -1, 1.0, false}, {2, 5, 0, 0, -1, 1.5, false}, {3, 6, 1, 0, -1, 2.0, false},
      {4, 5, 0, 0, -1, 3.0, true},  {3, 4, 0, 2, 1, 1.0, false},  {5, 4, 2, 0, -1, 0.5, true},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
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
      SCOPED_TRACE(testing::Message()
                   << "K " << c.K << " T " << c.T << " mask " << c.mask << " seed " << seed);
      ViterbiDecoder decoder;
      Vector<int> path;
      const double score = decoder.decode(&p->gen, p->seq, &p->model, c.seqLabel, c.mask, path);
      const Best best = enumerate(*p, c.seqLabel, c.mask);
      EXPECT_EQ(entriesOf(path), best.path);
      EXPECT_NEAR(score, best.score, 1e-12 * (1 + std::fabs(best.score)));
      // The best path scores at most log Z.
      InferenceEngineBrute brute;
      EXPECT_LE(score, brute.computePartition(&p->gen, p->seq, &p->model, c.seqLabel, c.mask));
    }
  }
}

TEST(Viterbi, TiesEmptySequencesAndNoStates) {
  // All weights zero: every path scores 0 and ties keep the lowest states.
  auto p = makeSequenceProblem(3, 4, 0.0);
  ViterbiDecoder decoder;
  Vector<int> path;
  EXPECT_EQ(decoder.decode(&p->gen, p->seq, &p->model, -1, false, path), 0.0);
  EXPECT_EQ(entriesOf(path), std::vector<int>(4, 0));

  // The decoder keeps no state between sequences of other lengths.
  auto longer = makeSequenceProblem(3, 7, 2.0, 9);
  decoder.decode(&longer->gen, longer->seq, &longer->model, -1, false, path);
  EXPECT_EQ(entriesOf(path), enumerate(*longer, -1, false).path);

  auto empty = makeSequenceProblem(2, 0);
  EXPECT_EQ(decoder.decode(&empty->gen, empty->seq, &empty->model, -1, false, path), 0.0);
  EXPECT_EQ(path.getLength(), 0);
}

}  // namespace
