// Label decoding of the three evaluator families: ties go to the lower
// index, probabilities are the marginals (crf), the per-label totals (ldcrf)
// or the per-label log partition values (hcrf).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "support/sequences.h"
#include "support/training_problem.h"

using support::Graph;
using support::Layout;

namespace {

// Test double that hands out fixed node marginals, so decoding can be
// checked on exact values.
class CannedBeliefs : public InferenceEngine {
 public:
  // Each inner vector is one node and its entry s the belief of state s. Only the node beliefs are
  // filled in; the edge beliefs and the partition of the stored object keep their defaults.
  explicit CannedBeliefs(std::initializer_list<std::vector<double>> nodes) {
    for (const auto& v : nodes) {
      Vector<double> b(static_cast<int>(v.size()), 0.0);
      for (size_t s = 0; s < v.size(); ++s) b[static_cast<int>(s)] = v[s];
      canned.nodeBeliefs.push_back(b);
    }
  }
  // Model, sequence, label and mask are all ignored, so the caller's beliefs are overwritten with
  // the same values on every call.
  int computeBeliefs(Beliefs& bel, FeatureGenerator*, DataSequence*, Model*, int, int,
                     bool) override {
    bel = canned;
    return 1;
  }
  // Constant for every label, so this double suits decoding from node beliefs only; scored by
  // partition values, all labels would tie.
  double computePartition(FeatureGenerator*, DataSequence*, Model*, int, bool) override {
    return 0.0;
  }

 private:
  Beliefs canned;
};

TEST(Decoding, NodeLabelsTakeTheLowestOfEqualMarginals) {
  Beliefs b;
  for (auto v : {std::vector<double>{0.2, 0.4, 0.4}, {0.5, 0.5, 0.0}, {0.1, 0.2, 0.7}}) {
    Vector<double> col(3, 0.0);
    for (int s = 0; s < 3; ++s) col[s] = v[s];
    b.nodeBeliefs.push_back(col);
  }
  // No engine or generator is needed here, because the beliefs are passed in directly.
  EvaluatorCRF e;
  Vector<int> labels;
  Matrix<double> probs;
  e.computeLabels(b, &labels, &probs);
  ASSERT_EQ(labels.getLength(), 3);
  // States 1 and 2 share the maximum 0.4 at node 0, so the lower index 1 is expected.
  EXPECT_EQ(labels[0], 1);
  EXPECT_EQ(labels[1], 0);
  EXPECT_EQ(labels[2], 2);
  ASSERT_EQ(probs.getHeight(), 3);
  ASSERT_EQ(probs.getWidth(), 3);
  // Rows are states and columns are nodes. The exact comparison requires the marginals to arrive
  // unrounded.
  EXPECT_EQ(probs(1, 0), 0.4);
  EXPECT_EQ(probs(2, 2), 0.7);
}

TEST(Decoding, CrfMarginalsFromTheEngine) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain);
  DataSequence* s = p.data->at(0);
  Vector<int> labels;
  Matrix<double> probs;
  p.evaluator->computeStateLabels(s, p.model.get(), &labels, 0, &probs);  // all weights 0
  ASSERT_EQ(labels.getLength(), s->length());
  for (int t = 0; t < s->length(); ++t) EXPECT_EQ(labels[t], 0) << "uniform marginals decode to 0";

  p.randomWeights(9);
  p.evaluator->computeStateLabels(s, p.model.get(), &labels, 0, &probs);
  ASSERT_EQ(probs.getHeight(), p.model->getNumberOfStates());
  ASSERT_EQ(probs.getWidth(), s->length());
  for (int t = 0; t < s->length(); ++t) {
    double sum = 0.0;
    for (int k = 0; k < probs.getHeight(); ++k) {
      sum += probs(k, t);
      // The decoded state must reach the column's maximum.
      EXPECT_LE(probs(k, t), probs(labels[t], t));
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(Decoding, LdcrfSumsHiddenStatesPerLabel) {
  Model m(-1, -1, -1);
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(4);  // labels own {0, 1} and {2, 3}
  m.setStateMatType(STATEMAT_LABELS);
  FeatureGenerator g;
  // At node 0 the single best state is 2 with 0.4, which belongs to label 1, yet label 0 wins with
  // 0.3 + 0.3 = 0.6. Decoding by the best state alone would therefore fail here.
  CannedBeliefs engine({{0.3, 0.3, 0.4, 0.0}, {0.25, 0.25, 0.25, 0.25}, {0.1, 0.2, 0.3, 0.4}});
  EvaluatorLDCRF e(&engine, &g, 0.0);
  // Three frames to match the three canned nodes; the engine never looks at the sequence, so the
  // two must be kept equal by hand.
  std::unique_ptr<DataSequence> s(support::gaussianSequence({0, 1, 1}, 2, 3));
  Vector<int> labels;
  Matrix<double> probs;
  e.computeStateLabels(s.get(), &m, &labels, 0, &probs);
  ASSERT_EQ(labels.getLength(), 3);
  EXPECT_EQ(labels[0], 0);  // 0.6 against 0.4
  EXPECT_EQ(labels[1], 0);  // tie
  EXPECT_EQ(labels[2], 1);
  ASSERT_EQ(probs.getHeight(), 2);
  ASSERT_EQ(probs.getWidth(), 3);
  EXPECT_DOUBLE_EQ(probs(0, 0), 0.6);
  EXPECT_DOUBLE_EQ(probs(1, 0), 0.4);
  EXPECT_DOUBLE_EQ(probs(1, 2), 0.7);
}

TEST(Decoding, HcrfPicksTheLargestPartitionLowestOnTies) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::HCRF, Graph::Chain);
  DataSequence* s = p.data->at(0);
  const int L = p.model->getNumberOfSequenceLabels();
  Matrix<double> scores;
  EXPECT_EQ(p.evaluator->computeSequenceLabel(s, p.model.get(), &scores), 0);  // all equal
  ASSERT_EQ(scores.getHeight(), L);
  ASSERT_EQ(scores.getWidth(), 1);
  EXPECT_EQ(scores(0, 0), scores(L - 1, 0));

  p.randomWeights(10);
  const int y = p.evaluator->computeSequenceLabel(s, p.model.get(), &scores);
  for (int k = 0; k < L; ++k) {
    // Each score must equal the engine's unmasked partition value for that label.
    EXPECT_DOUBLE_EQ(scores(k, 0),
                     p.engine->computePartition(p.generator.get(), s, p.model.get(), k, false));
    EXPECT_LE(scores(k, 0), scores(y, 0));
  }

  // The matrix still holds L scores from the call above, so this also checks that stale scores are
  // cleared when there is no label to choose.
  p.model->setNumberOfSequenceLabels(0);
  EXPECT_EQ(p.evaluator->computeSequenceLabel(s, p.model.get(), &scores), -1);
  EXPECT_EQ(scores.getLength(), 0);
}

}  // namespace
