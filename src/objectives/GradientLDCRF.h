// GradientLDCRF: exact gradient of the latent-dynamic CRF objective of
// EvaluatorLDCRF: expected feature counts over all hidden-state paths minus
// those over the paths the sequence's labels allow.
#pragma once

#include <memory>

#include "objectives/GradientHCRF.h"
#include "objectives/HiddenChains.h"
#include "objectives/ModelGradient.h"

class GradientLDCRF : public ModelGradient<GradientLDCRF, 3> {
 public:
  using Gradient::computeGradient;  // the data-set gradient
  using ModelGradient::ModelGradient;

  // Adds the sequence's gradient onto out (sized to F first): two belief
  // computations (all paths, allowed paths), one pass over node and edge
  // features, each feature adding (all - allowed) marginal x value. A
  // sequence whose labels no path can follow (ldcrfLabelsReachable false)
  // adds nothing, matching its value 0 in EvaluatorLDCRF.
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  // Two forward-backward runs on direct potentials (all paths and the paths
  // the labels allow, side by side on the same node factors) give the value
  // and the gradient.
  bool prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient, double& value,
                            bool& gradientDone, objectives::GradientAdditions& later) override;

  // The buffers of the runs side by side, which EvaluatorLDCRF::shareChainsOf
  // lends to an evaluator.
  const std::shared_ptr<objectives::LdcrfChains>& sideBySideChains() const { return paths; }

  // GradientHCRF's helpers, offered by this class too; nothing here uses them.
  double LogSum(Vector<double>& v) { return GradientHCRF::LogSum(v); }
  void getRow(int r, Matrix<double> M, Vector<double>* v) { GradientHCRF::getRow(r, M, v); }

 private:
  // prepareSequenceTerms's runs side by side (paths built), given the
  // sequence's state matrix allowed.
  bool sideBySide(DataSequence* seq, const Matrix<int>* allowed, bool withGradient, double& value,
                  bool& gradientDone, objectives::GradientAdditions& later);
  // The same with FastChain runs one after the other (more states than a
  // side-by-side run takes).
  bool oneAfterOther(DataSequence* seq, Model* m, const Matrix<int>* allowed, bool withGradient,
                     double& value, bool& gradientDone, objectives::GradientAdditions& later);

  Beliefs allPaths;              // marginals over every hidden-state path
  Beliefs allowedPaths;          // marginals over the paths the labels allow
  objectives::ChainTerms terms;  // one-pass working data (all paths)
  std::vector<double> maskedC;   // K x K column-major: summed edge marginals (allowed paths)
  // Both runs side by side (up to MultiChain::kMaxStates states); an
  // evaluator may share them.
  std::shared_ptr<objectives::LdcrfChains> paths = std::make_shared<objectives::LdcrfChains>();
};
