// Objective on threads: every way an evaluation is shared out gives the
// one-thread bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objectives/Objective.h"
#include "support/sequences.h"
#include "support/training_problem.h"

namespace {

using support::Graph;
using support::Layout;

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Totals {
  double value = 0.0, valueOnly = 0.0, rangeValue = 0.0;
  Vector<double> gradient, rangeGradient;
};

Totals evaluate(Objective& objective, support::TrainingProblem& p) {
  Totals t;
  Model* m = p.model.get();
  t.value = objective.valueAndGradient(m, p.data.get(), t.gradient);
  t.valueOnly = objective.value(m, p.data.get());
  t.rangeValue = objective.valueAndGradient(m, p.data.get(), 5, 150, t.rangeGradient);
  return t;
}

void expectSameBits(const Totals& a, const Totals& b) {
  EXPECT_TRUE(sameBits(a.value, b.value)) << a.value << " vs " << b.value;
  EXPECT_TRUE(sameBits(a.valueOnly, b.valueOnly));
  EXPECT_TRUE(sameBits(a.rangeValue, b.rangeValue));
  ASSERT_EQ(a.gradient.getLength(), b.gradient.getLength());
  for (int k = 0; k < a.gradient.getLength(); ++k)
    ASSERT_TRUE(sameBits(a.gradient[k], b.gradient[k])) << "entry " << k;
  for (int k = 0; k < a.rangeGradient.getLength(); ++k)
    ASSERT_TRUE(sameBits(a.rangeGradient[k], b.rangeGradient[k])) << "range entry " << k;
}

// 7 summation blocks (the last one short) of sequences of 1 to 30 frames on
// 2 to 24 threads: whole blocks (2 to 16 threads; 8 and 16, one block
// each), all split into their sequences (24; more threads than this
// machine has cores, so some join late or not at all). Three calls on the same Objective (its
// threads, ranges and kept frame counts reused), each with the value alone and a range call too.
TEST(ObjectiveThreads, EverySharingGivesTheOneThreadBits) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingSizes z;
    z.sequences = 6 * kSumBlock + 9;
    z.rawFeatures = 5;
    z.minLength = 1;
    z.maxLength = 30;
    support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
    p.randomWeights(11);
    p.engine->setInferenceMode(INFERENCE_FAST);
    p.evaluator->setRegFactor(2.0);
    p.gradient->setRegFactor(2.0);
    p.evaluator->setNumThreads(1);
    p.gradient->setNumThreads(1);
    Objective single(p.evaluator.get(), p.gradient.get());
    const Totals one = evaluate(single, p);
    for (int threads : {2, 3, 4, 5, 6, 8, 16, 24}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      p.evaluator->setNumThreads(threads);
      p.gradient->setNumThreads(threads);
      Objective objective(p.evaluator.get(), p.gradient.get());
      objective.setFramesPerThread(0);
      for (int call = 0; call < 3; ++call) expectSameBits(evaluate(objective, p), one);
    }
  }
}

// A model of some thousands of weights over enough blocks that the block
// sums are added up on the threads, by groups of entries: the same bits.
TEST(ObjectiveThreads, SumsOfLargeModelsAddUpToTheOneThreadBits) {
  support::TrainingSizes z;
  z.sequences = 40 * kSumBlock + 3;
  z.rawFeatures = 1100;
  z.states = 8;
  z.minLength = 1;
  z.maxLength = 3;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  ASSERT_GT(p.F(), 2 * 4096);
  p.randomWeights(3, 0.2);
  p.engine->setInferenceMode(INFERENCE_FAST);
  p.evaluator->setRegFactor(2.0);
  p.gradient->setRegFactor(2.0);
  p.evaluator->setNumThreads(1);
  p.gradient->setNumThreads(1);
  Objective single(p.evaluator.get(), p.gradient.get());
  const Totals one = evaluate(single, p);
  for (int threads : {3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    p.evaluator->setNumThreads(threads);
    p.gradient->setNumThreads(threads);
    Objective objective(p.evaluator.get(), p.gradient.get());
    objective.setFramesPerThread(0);
    expectSameBits(evaluate(objective, p), one);
  }
}

// The longest sequence of the problem's data.
int longest(const support::TrainingProblem& p) {
  int T = 0;
  for (const DataSequence* seq : *p.data) T = std::max(T, seq->length());
  return T;
}

// Sequence i grown in place to T frames (label 0 and Gaussian raw features
// on the new ones).
void lengthen(support::TrainingProblem& p, int i, int T) {
  DataSequence* seq = p.data->at(i);
  Matrix<double>* x = seq->getPrecomputedFeatures();
  const int old = x->getWidth();
  x->resize(T, x->getHeight(), 0.0);
  for (int t = old; t < T; ++t)
    for (int r = 0; r < x->getHeight(); ++r) (*x)(r, t) = 0.1 * ((r + t) % 7) - 0.3;
  seq->getStateLabels()->resize(1, T, 0);
}

// The data set is prepared for the threads once per Objective (as long as
// neither its size nor the model's structure changes); a change of the data
// or of the model made since is noticed and the preparation made again:
// after each change one threaded call gives a fresh one-thread Objective's
// bits, and for crf the model's shared state matrix covers the longest
// sequence before any one-thread call could have grown it.
TEST(ObjectiveThreads, PreparationFollowsChangedDataAndModel) {
  struct Change {
    const char* what;
    Layout layout;
    std::function<void(support::TrainingProblem&)> apply;
  };
  const Change changes[] = {
      {"a sequence grown in place", Layout::CRF,
       [](support::TrainingProblem& p) { lengthen(p, 40, 70); }},
      {"a longer sequence put in its place", Layout::CRF,
       [](support::TrainingProblem& p) {
         p.data->at(7)->setPrecomputedFeatures(
             support::rawFeatures(75, 5, [n = 0]() mutable { return 0.01 * (n++ % 13); }));
         p.data->at(7)->setStateLabels(new Vector<int>(75, 1));
       }},
      {"a longer sequence added", Layout::CRF,
       [](support::TrainingProblem& p) {
         p.data->push_back(support::gaussianSequence(std::vector<int>(80, 2), 5, 3));
       }},
      {"the model's state matrix rebuilt smaller", Layout::CRF,
       [](support::TrainingProblem& p) {
         const int K = p.model->getNumberOfStates();
         p.model->setNumberOfStates(K + 1);
         p.model->makeFullStateMat(2);
         p.model->setNumberOfStates(K);
       }},
      {"labels changed in place", Layout::LDCRF,
       [](support::TrainingProblem& p) {
         for (int i = 0; i < p.data->size(); i += 3) (*p.data->at(i)->getStateLabels())[0] = 0;
       }},
      {"an ldcrf sequence grown in place", Layout::LDCRF,
       [](support::TrainingProblem& p) { lengthen(p, 100, 64); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    support::TrainingSizes z;
    z.sequences = 6 * kSumBlock + 9;
    z.rawFeatures = 5;
    z.minLength = 1;
    z.maxLength = 30;
    support::TrainingProblem p = support::makeTrainingProblem(c.layout, Graph::Chain, z);
    p.randomWeights(5);
    p.engine->setInferenceMode(INFERENCE_FAST);
    p.evaluator->setNumThreads(4);
    p.gradient->setNumThreads(4);
    Objective threaded(p.evaluator.get(), p.gradient.get());
    threaded.setFramesPerThread(0);
    Vector<double> g;
    threaded.valueAndGradient(p.model.get(), p.data.get(), g);  // prepares
    c.apply(p);
    Totals after = evaluate(threaded, p);
    if (c.layout == Layout::CRF) {
      const Matrix<int>* shared = p.model->getInternalStateMatrix();
      EXPECT_EQ(shared->getHeight(), p.model->getNumberOfStates());
      EXPECT_GE(shared->getWidth(), longest(p));
    }
    p.evaluator->setNumThreads(1);
    p.gradient->setNumThreads(1);
    Objective single(p.evaluator.get(), p.gradient.get());
    expectSameBits(after, evaluate(single, p));
  }
}

}  // namespace
