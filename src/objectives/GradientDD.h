// GradientDD: gradient of EvaluatorDD's bump, (w - c) exp(-||w - c||^2 / 2).
#pragma once

#include "objectives/Gradient.h"

class GradientDD : public Gradient {
 public:
  // c = (1, 3) when centre is null, else a copy of *centre.
  GradientDD(InferenceEngine* engine, FeatureGenerator* generator, double regFactor,
             Vector<double>* centre = nullptr);

  // Both forms: out becomes d exp(-0.5 d'd), d = w - c, with as many entries
  // as w (missing entries of c count as 0).
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  double computeGradient(Vector<double>& out, Model* m, DataSet* data) override;

 private:
  Vector<double> centre;  // -c
};
