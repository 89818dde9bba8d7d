// Objective on threads: every way an evaluation is shared out gives the
// one-thread bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectives/Objective.h"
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

}  // namespace
