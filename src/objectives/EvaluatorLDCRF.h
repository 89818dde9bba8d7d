// EvaluatorLDCRF: objective and per-frame decoding of the latent-dynamic CRF.
// Each state label owns a disjoint block of hidden states; the probability
// of a label sequence is Z' / Z, Z' summing over the hidden-state paths the
// sequence's state matrix allows (the states of its labels), Z over all.
#pragma once

#include <memory>

#include "objectives/Evaluator.h"
#include "objectives/GradientLDCRF.h"
#include "objectives/HiddenChains.h"

class EvaluatorLDCRF : public ModelEvaluator<EvaluatorLDCRF, 3> {
 public:
  using Evaluator::computeError;  // the data-set objective
  using ModelEvaluator::ModelEvaluator;

  // log Z - log Z'. 0 without engine/generator, and 0 for a sequence whose
  // labelling no path can follow (see ldcrfLabelsReachable): its probability
  // is 0 under every weight vector, so it carries nothing the weights can
  // fit, and GradientLDCRF gives it no contribution either.
  double computeError(DataSequence* seq, Model* m) override;
  // labels becomes N x 1: per node the state label whose hidden states carry
  // the largest total marginal (lowest label on ties); probabilities, when
  // given, becomes K x N with those per-label totals. States that no label
  // owns are left out of the totals. The int is ignored.
  void computeStateLabels(DataSequence* seq, Model* m, Vector<int>* labels, int unused = 0,
                          Matrix<double>* probabilities = nullptr) override;

  // Runs the chains side by side in gradient's buffers from now on (both
  // keep them for the same long sequences: one set for the pair). The two
  // must then run on one thread at a time, as a toolbox's own pair does (the
  // copies for worker threads have buffers of their own). The same values.
  void shareChainsOf(const GradientLDCRF& gradient) { paths = gradient.sideBySideChains(); }

 private:
  // The engine's log-space log Z (all paths, or the allowed ones): what its
  // fast path falls back to.
  double logSpacePartition(DataSequence* seq, Model* m, bool allowedPaths);

  Vector<double> labelTotals;  // K x 1, per-label sums of one node's marginals
  // Both runs side by side (fast engine); own, or a gradient's.
  std::shared_ptr<objectives::LdcrfChains> paths = std::make_shared<objectives::LdcrfChains>();
};

// True when at least one hidden-state path fits the sequence's labels: the
// model has a state matrix for the sequence (numberOfStates x at least T)
// and every one of the first T columns allows some state. False, for
// instance, when a frame's label owns no state (fewer states than labels),
// lies outside 0..K-1, or is missing; then Z' = 0.
bool ldcrfLabelsReachable(DataSequence* seq, Model* m);
// The part of that test that does not read the entries: allowed has
// numberOfStates x at least T entries (or T is 0). Without it no path fits.
bool ldcrfStateMatrixCovers(const Matrix<int>* allowed, int T, int S);
// The same test on the state matrix allowed (S x >= T, as the model gives
// it for the sequence; null allows nothing) of a sequence of T frames.
bool ldcrfLabelsReachable(const Matrix<int>* allowed, int T, int S);
