// EvaluatorDD: a synthetic objective with a known minimum, the negated
// Gaussian bump -exp(-||w - c||^2 / 2) over the full weight vector; the data
// are ignored. Minimum -1 at w = c.
#pragma once

#include "objectives/Evaluator.h"

class EvaluatorDD : public Evaluator {
 public:
  // c = (1, 3) when centre is null, else a copy of *centre. Factor 0.
  EvaluatorDD(InferenceEngine* engine, FeatureGenerator* generator,
              Vector<double>* centre = nullptr);

  // Both forms: -exp(-0.5 d'd), d = w - c. Where the lengths of w and c
  // differ, missing entries of c count as 0 and extra ones are unused.
  double computeError(DataSequence* seq, Model* m) override;
  double computeError(DataSet* data, Model* m) override;

 private:
  Vector<double> centre;  // -c
};

// -c for the centre rule of both DD classes: c = (1, 3) when centre is null,
// else a copy of *centre.
Vector<double> ddNegatedCentre(const Vector<double>* centre);

// d = w + negCentre over w's entries (negCentre entries beyond its length
// count as 0); returns d'd.
double ddOffset(const Vector<double>& w, const Vector<double>& negCentre, Vector<double>* d);
