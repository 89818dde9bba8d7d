// The analytic data-set gradients against central differences of the
// data-set objectives, for every model layout, on chains and on a tree,
// with and without the Gaussian prior, in the exact and the fast inference
// modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "inference/ChainOrTreeEngine.h"
#include "objectives/GradientFD.h"
#include "support/sequences.h"
#include "support/training_problem.h"

using support::Graph;
using support::Layout;

namespace {

// Entry-wise agreement to `rel` relative to the finite difference (absolute
// below magnitude 1).
void expectAgree(const Vector<double>& analytic, const Vector<double>& numeric, double rel = 1e-5) {
  ASSERT_EQ(analytic.getLength(), numeric.getLength());
  for (int i = 0; i < numeric.getLength(); ++i)
    ASSERT_NEAR(analytic[i], numeric[i], rel * std::max(1.0, std::fabs(numeric[i])))
        << "entry " << i;
}

void checkDataSetGradient(support::TrainingProblem& p, double sigma) {
  p.evaluator->setRegFactor(sigma);
  p.gradient->setRegFactor(sigma);
  Vector<double> analytic(p.F(), 0.0);
  p.gradient->computeGradient(analytic, p.model.get(), p.data.get());

  const Vector<double> before = *p.model->getWeights(-1);
  GradientFD fd(p.engine.get(), p.generator.get(), p.evaluator.get(), sigma);
  Vector<double> numeric;
  fd.computeGradient(numeric, p.model.get(), p.data.get());
  expectAgree(analytic, numeric);

  // The finite difference leaves the model's weights as they were.
  const Vector<double>& after = *p.model->getWeights(-1);
  for (int i = 0; i < before.getLength(); ++i) ASSERT_EQ(after[i], before[i]);
}

class GradientCheck : public ::testing::TestWithParam<std::tuple<Layout, Graph, double>> {};

TEST_P(GradientCheck, AnalyticMatchesCentralDifference) {
  const auto [layout, graph, sigma] = GetParam();
  support::TrainingProblem p = support::makeTrainingProblem(layout, graph);
  ASSERT_TRUE(p.model) << "the tree adjacency file did not load";
  ASSERT_GT(p.F(), 0);
  p.randomWeights(11);
  checkDataSetGradient(p, sigma);
  // The fast path's gradient against differences of its own values (on
  // chains: the one-pass runs; trees take the exact path in either mode).
  p.engine->setInferenceMode(INFERENCE_FAST);
  checkDataSetGradient(p, sigma);
}

std::string caseName(const ::testing::TestParamInfo<GradientCheck::ParamType>& info) {
  const auto [layout, graph, sigma] = info.param;
  return std::string(support::name(layout)) + (graph == Graph::Chain ? "_chain" : "_tree") +
         (sigma == 0.0 ? "_noprior" : "_prior");
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, GradientCheck,
    ::testing::Combine(::testing::Values(Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF),
                       ::testing::Values(Graph::Chain, Graph::Tree), ::testing::Values(0.0, 1.5)),
    caseName);

// The defined results for labels the models cannot take stay differentiable
// and consistent with their objectives.
TEST(GradientCheckDefinedCases, HcrfLabelOutsideRangeMatchesItsObjective) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::HCRF, Graph::Chain);
  p.randomWeights(12);
  p.data->at(0)->setSequenceLabel(7);   // L = 3
  p.data->at(1)->setSequenceLabel(-1);  // "none"
  checkDataSetGradient(p, 0.0);
}

TEST(GradientCheckDefinedCases, LdcrfLabelWithoutStatesMatchesItsObjective) {
  // Three frame labels but two hidden states: label 2 owns no state.
  support::TrainingSizes z;
  z.states = 1;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::LDCRF, Graph::Chain, z);
  p.data->push_back(support::gaussianSequence({0, 1, 1, 0, 1}, 3, 5));  // possible labelling
  p.model->setNumberOfStates(2);
  p.generator->initFeatures(*p.data, *p.model);
  p.randomWeights(13);
  checkDataSetGradient(p, 0.5);
}

}  // namespace
