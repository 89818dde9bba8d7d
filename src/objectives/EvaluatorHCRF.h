// EvaluatorHCRF: objective and sequence decoding of the hidden-state CRF
// (hcrf, ghcrf). With Z_y the partition function of the sequence under label
// y, p(y | x) = Z_y / sum_y' Z_y'.
#pragma once

#include <memory>

#include "inference/LogSpace.h"
#include "objectives/Evaluator.h"
#include "objectives/GradientHCRF.h"
#include "objectives/HiddenChains.h"

// -log p(y* | x) from log Z_y added label by label in order: log sum_y Z_y
// (pairwise, from label 0) less log Z_{y*}, which is -1000 when y* is not
// one of the labels added.
class HcrfValue {
 public:
  explicit HcrfValue(int trueLabel) : yTrue(trueLabel) {}
  void add(int y, double logZy) {
    s = y == 0 ? logZy : logspace::logAdd(s, logZy);
    if (y == yTrue) t = logZy;
  }
  double value() const { return s - t; }

 private:
  int yTrue;
  double s = 0.0;
  double t = -1000.0;
};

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

  // Runs the labels' chains side by side in gradient's buffers from now on
  // (both keep them for the same long sequences: one set for the pair). The
  // two must then run on one thread at a time, as a toolbox's own pair does
  // (the copies for worker threads have buffers of their own). The same
  // values.
  void shareChainsOf(const GradientHCRF& gradient) { hidden = gradient.sideBySideChains(); }

 private:
  // The labels' chains side by side (fast engine); own, or a gradient's.
  std::shared_ptr<objectives::HcrfChains> hidden = std::make_shared<objectives::HcrfChains>();
};
