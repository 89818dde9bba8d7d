// Closed-form values of the objectives and gradients, the order in which the
// data-set loops add their parts, and the defined results for labels a model
// cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/sequences.h"
#include "support/training_problem.h"

using support::Graph;
using support::Layout;

namespace {

int totalFrames(const DataSet& d) {
  int n = 0;
  for (const DataSequence* s : d) n += s->length();
  return n;
}

// With all weights 0: T ln S per crf sequence, ln L per hcrf/ghcrf sequence,
// T ln K per ldcrf sequence, on any graph.
TEST(ClosedForms, ZeroWeights) {
  for (Graph graph : {Graph::Chain, Graph::Tree})
    for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF}) {
      SCOPED_TRACE(std::string(support::name(layout)) +
                   (graph == Graph::Chain ? " chain" : " tree"));
      support::TrainingSizes z;
      z.states = 3;
      z.labels = 2;
      support::TrainingProblem p = support::makeTrainingProblem(layout, graph, z);
      ASSERT_TRUE(p.model);
      double expected = 0.0;
      switch (layout) {
        case Layout::CRF:
          expected = totalFrames(*p.data) * std::log(3.0);
          break;
        case Layout::LDCRF:
          expected = totalFrames(*p.data) * std::log(2.0);
          break;
        default:
          expected = p.data->size() * std::log(2.0);
          break;
      }
      EXPECT_NEAR(p.evaluator->computeError(p.data.get(), p.model.get()), expected,
                  1e-9 * expected);
      for (DataSequence* s : *p.data) {
        const double per = layout == Layout::CRF     ? s->length() * std::log(3.0)
                           : layout == Layout::LDCRF ? s->length() * std::log(2.0)
                                                     : std::log(2.0);
        EXPECT_NEAR(p.evaluator->computeError(s, p.model.get()), per, 1e-12 * per + 1e-12);
      }
    }
}

// With all weights 0, S states and one chain, a crf node feature's entry is
// (1/S - [state = label]) x value summed over the nodes.
TEST(ClosedForms, CrfZeroWeightNodeGradient) {
  support::TrainingSizes z;
  z.sequences = 1;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  DataSequence* s = p.data->at(0);
  Vector<double> g(p.F(), 0.0);
  p.gradient->computeGradient(g, p.model.get(), p.data.get());
  const int S = p.model->getNumberOfStates(), R = z.rawFeatures;
  for (int state = 0; state < S; ++state)
    for (int r = 0; r < R; ++r) {
      double expected = 0.0;
      for (int t = 0; t < s->length(); ++t)
        expected += (1.0 / S - (s->getStateLabels(t) == state ? 1.0 : 0.0)) *
                    (*s->getPrecomputedFeatures())(r, t);
      EXPECT_NEAR(g[R * state + r], expected, 1e-12) << "state " << state << " raw " << r;
    }
}

// L = 1: p(y* | x) is always 1, so the hcrf value and gradient vanish.
TEST(ClosedForms, HcrfSingleLabelIsFlat) {
  for (Layout layout : {Layout::HCRF, Layout::GHCRF}) {
    support::TrainingSizes z;
    z.labels = 1;
    support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
    ASSERT_EQ(p.model->getNumberOfSequenceLabels(), 1);
    p.randomWeights(3);
    EXPECT_EQ(p.evaluator->computeError(p.data.get(), p.model.get()), 0.0);
    Vector<double> g(p.F(), 0.0);
    p.gradient->computeGradient(g, p.model.get(), p.data.get());
    for (int i = 0; i < g.getLength(); ++i)
      ASSERT_EQ(g[i], 0.0) << support::name(layout) << " entry " << i;
  }
}

// K = 1: every path is allowed, so the ldcrf value and gradient vanish.
TEST(ClosedForms, LdcrfSingleLabelIsFlat) {
  for (Graph graph : {Graph::Chain, Graph::Tree}) {
    support::TrainingSizes z;
    z.labels = 1;
    support::TrainingProblem p = support::makeTrainingProblem(Layout::LDCRF, graph, z);
    ASSERT_EQ(p.model->getNumberOfStateLabels(), 1);
    p.randomWeights(4);
    EXPECT_EQ(p.evaluator->computeError(p.data.get(), p.model.get()), 0.0);
    Vector<double> g(p.F(), 0.0);
    p.gradient->computeGradient(g, p.model.get(), p.data.get());
    for (int i = 0; i < g.getLength(); ++i) ASSERT_EQ(g[i], 0.0) << "entry " << i;
  }
}

// sigma = 2 and w = (1, 2, 2): the prior adds 9/8 to the objective and w/4 to
// the gradient; on an empty data set that is all there is.
TEST(ClosedForms, Regulariser) {
  support::TrainingSizes z;
  z.states = 1;  // one state, two raw features: F = 1 x 2 + 1 x 1 = 3
  z.rawFeatures = 2;
  z.sequences = 1;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  ASSERT_EQ(p.F(), 3);
  Vector<double> w(3, 0.0);
  w[0] = 1.0, w[1] = 2.0, w[2] = 2.0;
  p.setWeights(w);

  const double plain = p.evaluator->computeError(p.data.get(), p.model.get());
  p.evaluator->setRegFactor(2.0);
  p.gradient->setRegFactor(2.0);
  EXPECT_DOUBLE_EQ(p.evaluator->computeError(p.data.get(), p.model.get()) - plain, 1.125);

  DataSet empty;
  EXPECT_DOUBLE_EQ(p.evaluator->computeError(&empty, p.model.get()), 1.125);
  Vector<double> g(3, 0.0);
  p.gradient->computeGradient(g, p.model.get(), &empty);
  EXPECT_DOUBLE_EQ(g[0], 0.25);
  EXPECT_DOUBLE_EQ(g[1], 0.5);
  EXPECT_DOUBLE_EQ(g[2], 0.5);

  // A wrongly sized output is reallocated as F zeros first.
  Vector<double> wrong(7, 5.0);
  p.gradient->computeGradient(wrong, p.model.get(), &empty);
  ASSERT_EQ(wrong.getLength(), 3);
  EXPECT_DOUBLE_EQ(wrong[0], 0.25);

  p.evaluator->setRegFactor(0.0);
  p.gradient->setRegFactor(0.0);
  EXPECT_EQ(p.evaluator->computeError(&empty, p.model.get()), 0.0);
  Vector<double> zero(3, 0.0);
  p.gradient->computeGradient(zero, p.model.get(), &empty);
  EXPECT_EQ(zero[0], 0.0);
}

// Adjacency entries other than 1 are not edges for the gradients: a tree
// whose matrix also holds 2 between two unjoined nodes gives the same bits.
TEST(ClosedForms, OnlyAdjacencyEntriesOfOneAreEdges) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Tree);
    ASSERT_TRUE(p.model);
    p.randomWeights(14);
    DataSequence* s = p.data->at(0);  // 6 nodes
    ASSERT_EQ(s->length(), 6);
    Vector<double> plain(p.F(), 0.0), marked(p.F(), 0.0);
    p.gradient->computeGradient(plain, p.model.get(), s);
    auto* a = new Matrix<unsigned char>(support::treeAdjacency());
    (*a)(3, 5) = (*a)(5, 3) = 2;
    s->setAdjacencyMatrix(a);
    p.gradient->computeGradient(marked, p.model.get(), s);
    for (int i = 0; i < p.F(); ++i) ASSERT_EQ(marked[i], plain[i]) << "entry " << i;
  }
}

// The data-set loops add the per-sequence parts in data-set order, so any
// schedule that computes the parts separately and adds them in that order
// gives the same bits.
TEST(DataSetOrder, SumsArePerSequencePartsInOrder) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingSizes z;
    z.sequences = 5;
    support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
    p.randomWeights(21);
    p.evaluator->setRegFactor(1.25);
    p.gradient->setRegFactor(1.25);

    std::vector<double> parts;
    for (DataSequence* s : *p.data) parts.push_back(p.evaluator->computeError(s, p.model.get()));
    double total = 0.0;
    for (double part : parts) total += part;
    total += p.evaluator->regularization(p.model.get());
    EXPECT_EQ(p.evaluator->computeError(p.data.get(), p.model.get()), total);

    const int F = p.F();
    std::vector<Vector<double>> perSequence(p.data->size());
    for (int i = 0; i < p.data->size(); ++i) {
      perSequence[i].create(F);
      p.gradient->computeGradient(perSequence[i], p.model.get(), p.data->at(i));
    }
    Vector<double> expected(F, 0.0);
    for (const Vector<double>& part : perSequence)
      for (int k = 0; k < F; ++k) expected[k] += part[k];
    p.gradient->addRegularization(expected, p.model.get());
    Vector<double> g(F, 0.0);
    p.gradient->computeGradient(g, p.model.get(), p.data.get());
    for (int k = 0; k < F; ++k) ASSERT_EQ(g[k], expected[k]) << "entry " << k;
  }
}

// LogSum and getRow, offered alike by both hidden-state gradients.
TEST(ClosedForms, HiddenStateHelpers) {
  GradientHCRF hg(nullptr, nullptr, 0.0);
  GradientLDCRF lg(nullptr, nullptr, 0.0);

  Vector<double> v(3, 0.0);
  v[0] = std::log(1.0), v[1] = std::log(2.0), v[2] = std::log(5.0);
  Vector<double> one(1, -2.5), empty;
  EXPECT_NEAR(hg.LogSum(v), std::log(8.0), 1e-15);
  EXPECT_EQ(lg.LogSum(v), hg.LogSum(v));
  EXPECT_EQ(hg.LogSum(one), -2.5);
  EXPECT_EQ(lg.LogSum(empty), 0.0);

  Matrix<double> M(3, 2);  // 2 rows x 3 columns
  for (int c = 0; c < 3; ++c) M(0, c) = c + 1.0, M(1, c) = 10.0 * (c + 1);
  Vector<double> row(4, -1.0), shortRow(2, -1.0);
  hg.getRow(1, M, &row);
  EXPECT_EQ(row[0], 10.0);
  EXPECT_EQ(row[2], 30.0);
  EXPECT_EQ(row[3], -1.0);  // beyond the matrix width: untouched
  lg.getRow(0, M, &shortRow);
  EXPECT_EQ(shortRow[0], 1.0);
  EXPECT_EQ(shortRow[1], 2.0);
  lg.getRow(2, M, &shortRow);  // no such row: nothing copied
  EXPECT_EQ(shortRow[1], 2.0);
}

// An hcrf label outside 0..L-1 is scored with log Z = -1000; a model without
// labels gives every sequence 1000 and a zero gradient.
TEST(DefinedResults, HcrfLabelsOutsideTheModel) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::HCRF, Graph::Chain);
  p.randomWeights(5);
  DataSequence* s = p.data->at(0);
  const int L = p.model->getNumberOfSequenceLabels();
  double logSum = 0.0;
  for (int y = 0; y < L; ++y) {
    const double v = p.engine->computePartition(p.generator.get(), s, p.model.get(), y, false);
    logSum = y == 0 ? v : std::max(logSum, v) + std::log1p(std::exp(-std::fabs(logSum - v)));
  }
  s->setSequenceLabel(L);
  EXPECT_NEAR(p.evaluator->computeError(s, p.model.get()), logSum + 1000.0, 1e-9);

  p.model->setNumberOfSequenceLabels(0);
  EXPECT_EQ(p.evaluator->computeError(s, p.model.get()), 1000.0);
  Vector<double> g(p.F(), 3.0);
  p.gradient->computeGradient(g, p.model.get(), s);
  for (int i = 0; i < g.getLength(); ++i) ASSERT_EQ(g[i], 0.0);
}

// An ldcrf frame label that owns no hidden state makes the labelling
// impossible (Z' = 0): the sequence contributes 0 and a zero gradient, never
// a NaN or an infinity, and the other sequences are unaffected. Labels
// outside 0..K-1 and missing labels are just as impossible.
TEST(DefinedResults, LdcrfImpossibleLabellings) {
  support::TrainingSizes z;
  z.states = 1;
  z.labels = 3;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::LDCRF, Graph::Chain, z);
  p.model->setNumberOfStates(2);  // labels 0 and 1 own one state each, label 2 none
  p.generator->initFeatures(*p.data, *p.model);
  p.randomWeights(6);
  Model* m = p.model.get();

  const std::vector<std::vector<int>> impossible = {{0, 1, 2, 1}, {0, 9, 1, 1}, {0, -1, 1}, {}};
  for (const auto& labels : impossible) {
    std::unique_ptr<DataSequence> s(
        support::gaussianSequence(labels.empty() ? std::vector<int>(4, 0) : labels, 3, 1));
    if (labels.empty()) s->setStateLabels(nullptr);
    EXPECT_FALSE(ldcrfLabelsReachable(s.get(), m));
    EXPECT_EQ(p.evaluator->computeError(s.get(), m), 0.0);
    Vector<double> g(p.F(), 0.0);
    p.gradient->computeGradient(g, m, s.get());
    for (int i = 0; i < g.getLength(); ++i) ASSERT_EQ(g[i], 0.0);
  }

  std::unique_ptr<DataSequence> fine(support::gaussianSequence({0, 1, 1, 0, 1}, 3, 2));
  ASSERT_TRUE(ldcrfLabelsReachable(fine.get(), m));
  const double v = p.evaluator->computeError(fine.get(), m);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(v, 0.0);

  const double total = p.evaluator->computeError(p.data.get(), m);
  EXPECT_TRUE(std::isfinite(total));
}

// A crf sequence without a state label per frame cannot be scored: it
// contributes nothing instead of reading past its labels.
TEST(DefinedResults, CrfSequenceWithoutLabels) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain);
  p.randomWeights(8);
  DataSequence* s = p.data->at(1);
  s->setStateLabels(new Vector<int>(1, 0));  // fewer labels than frames
  EXPECT_EQ(p.evaluator->computeError(s, p.model.get()), 0.0);
  Vector<double> g(p.F(), 0.0);
  p.gradient->computeGradient(g, p.model.get(), s);
  for (int i = 0; i < g.getLength(); ++i) ASSERT_EQ(g[i], 0.0);
}

// Without engine or generator the objectives are 0 and outputs untouched.
TEST(DefinedResults, MissingCollaborators) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain);
  EvaluatorCRF e;
  EXPECT_EQ(e.computeError(p.data.get(), p.model.get()), 0.0);
  EXPECT_EQ(e.computeError(p.data->at(0), p.model.get()), 0.0);
  GradientCRF g(nullptr, p.generator.get(), 0.0);
  Vector<double> out(2, 4.0);
  g.computeGradient(out, p.model.get(), p.data.get());
  EXPECT_EQ(out.getLength(), 2);
  EXPECT_EQ(out[0], 4.0);
}

}  // namespace
