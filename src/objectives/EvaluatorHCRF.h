// EvaluatorHCRF: objective and sequence decoding of the hidden-state CRF
// (hcrf, ghcrf). With Z_y the partition function of the sequence under label
// y, p(y | x) = Z_y / sum_y' Z_y'.
#pragma once

#include "objectives/Evaluator.h"

class EvaluatorHCRF : public ModelEvaluator<EvaluatorHCRF, 2> {
 public:
  using Evaluator::computeError;  // the data-set objective
  using ModelEvaluator::ModelEvaluator;

  // log sum_y Z_y - log Z_{y*}, y* the sequence label; one partition
  // computation per label. A label y* outside 0..L-1 is scored with
  // log Z_{y*} = -1000, so the value is log sum_y Z_y + 1000 (1000 when the
  // model has no labels). 0 without engine/generator.
  double computeError(DataSequence* seq, Model* m) override;
  // The label with the largest log Z_y (lowest label on ties; -1 when there
  // is no label or every log Z_y is at most -1e8). scores, when given,
  // becomes L x 1 holding log Z_y (not normalised).
  int computeSequenceLabel(DataSequence* seq, Model* m, Matrix<double>* scores = nullptr) override;
};
