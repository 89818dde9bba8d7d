// GradientFD: gradient of any evaluator's objective by central differences,
// for checking the analytic gradients. Two objective evaluations per weight.
#pragma once

#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

class GradientFD : public Gradient {
 public:
  // The factor is stored but not used: the evaluator's objective decides.
  GradientFD(InferenceEngine* engine, FeatureGenerator* generator, Evaluator* evaluator,
             double regFactor);

  // out becomes a column of F = length of the full weight vector entries:
  // (e(w + d e_i) - e(w - d e_i)) / 2d with the step d = |w_i| 1e-6 (1e-6 for
  // w_i = 0), e being the evaluator's computeError on the sequence or the
  // data set (the latter includes its regulariser). The model ends with the
  // weights it had. F zeros without an evaluator.
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  double computeGradient(Vector<double>& out, Model* m, DataSet* data) override;

 private:
  template <class Objective>
  void differentiate(Vector<double>& out, Model* m, Objective&& objective);

  Evaluator* evaluator;  // not owned
};
