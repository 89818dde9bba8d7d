// The finite-difference gradient's steps and restore, and the synthetic
// Gaussian-bump objective.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/Model.h"
#include "objectives/EvaluatorDD.h"
#include "objectives/GradientDD.h"
#include "objectives/GradientFD.h"

namespace {

// Records the weights of every evaluation.
class WeightProbe : public Evaluator {
 public:
  std::vector<std::vector<double>> seen;
  double computeError(DataSequence*, Model* m) override { return record(m); }
  double computeError(DataSet*, Model* m) override { return record(m); }

 private:
  // The cost is quadratic in weight 0 and linear in weight 1, so a central difference is exact
  // apart from rounding. At (1000, 0) the true gradient is (2e-6 * 1000, 3) = (0.002, 3).
  double record(Model* m) {
    const Vector<double>& w = *m->getWeights(-1);
    // Copies the values, because the model's weights change between evaluations.
    seen.emplace_back(w.getValues(), w.getValues() + w.getLength());
    return 1e-6 * w[0] * w[0] + 3.0 * w[1];
  }
};

Vector<double> vec(std::initializer_list<double> v) {
  Vector<double> out(static_cast<int>(v.size()), 0.0);
  int i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

TEST(GradientFD, StepsAreRelativeAndWeightsComeBack) {
  Model m(-1, -1, -1);
  const Vector<double> w = vec({1000.0, 0.0});
  m.setWeights(&w);
  WeightProbe probe;
  GradientFD fd(nullptr, nullptr, &probe, 0.0);
  Vector<double> g;
  DataSet none;
  fd.computeGradient(g, &m, &none);
  ASSERT_EQ(probe.seen.size(), 4u);
  // Evaluations come in pairs, plus step before minus step, one pair per weight. The step scales
  // with the weight: 1e-6 * 1000 = 0.001 here, while weight 0.0 below still moves by 1e-6.
  EXPECT_NEAR(probe.seen[0][0] - 1000.0, 0.001, 1e-12);
  EXPECT_NEAR(probe.seen[1][0] - 1000.0, -0.001, 1e-12);
  EXPECT_EQ(probe.seen[0][1], 0.0);
  EXPECT_EQ(probe.seen[2][1], 1e-6);
  EXPECT_EQ(probe.seen[3][1], -1e-6);
  // Weight 0 has to be back at 1000 before weight 1 is stepped, or the second pair would mix two
  // changes.
  EXPECT_EQ(probe.seen[2][0], 1000.0);
  ASSERT_EQ(g.getLength(), 2);
  EXPECT_NEAR(g[0], 0.002, 1e-8);
  EXPECT_NEAR(g[1], 3.0, 1e-6);
  EXPECT_EQ((*m.getWeights(-1))[0], 1000.0);
  EXPECT_EQ((*m.getWeights(-1))[1], 0.0);
}

TEST(BumpObjective, ValueAndGradient) {
  Model m(-1, -1, -1);
  EvaluatorDD e(nullptr, nullptr);
  GradientDD g(nullptr, nullptr, 0.0);
  Vector<double> out;

  Vector<double> w = vec({1.0, 3.0});
  m.setWeights(&w);
  // The cast picks the overload, as a bare nullptr fits both. The default centre is (1, 3), where
  // the bump has its lowest value, -1, and a zero gradient.
  EXPECT_EQ(e.computeError(static_cast<DataSet*>(nullptr), &m), -1.0);
  g.computeGradient(out, &m, static_cast<DataSet*>(nullptr));
  ASSERT_EQ(out.getLength(), 2);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);

  w = vec({0.0, 0.0});
  m.setWeights(&w);
  // The value is -exp(-d2 / 2) with d2 the squared distance to the centre: 1 + 9 = 10 gives
  // -exp(-5).
  EXPECT_DOUBLE_EQ(e.computeError(static_cast<DataSequence*>(nullptr), &m), -std::exp(-5.0));

  // A given centre, checked against the finite difference.
  Vector<double> c = vec({0.5, -1.0, 2.0});
  // Evaluator and gradient must be given the same centre, or the comparison below is meaningless.
  EvaluatorDD ec(nullptr, nullptr, &c);
  GradientDD gc(nullptr, nullptr, 0.0, &c);
  w = vec({0.3, -0.2, 1.1});
  m.setWeights(&w);
  gc.computeGradient(out, &m, static_cast<DataSequence*>(nullptr));
  GradientFD fd(nullptr, nullptr, &ec, 0.0);
  Vector<double> numeric;
  fd.computeGradient(numeric, &m, static_cast<DataSet*>(nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], numeric[i], 1e-8);

  // Weights longer than the centre: the missing centre entries count as 0.
  w = vec({1.0, 3.0, 4.0});
  m.setWeights(&w);
  // Only the third weight is off centre: 4 * 4 / 2 = 8.
  EXPECT_DOUBLE_EQ(e.computeError(static_cast<DataSet*>(nullptr), &m), -std::exp(-8.0));
}

}  // namespace
