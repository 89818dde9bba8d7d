// GradientHCRF: exact gradient of the hidden-state CRF objective of
// EvaluatorHCRF: sum_y p(y | x) E_y - E_{y*}, E_y being the expected feature
// counts under label y, accumulated by global feature id.
#pragma once

#include <memory>
#include <vector>

#include "objectives/HiddenChains.h"
#include "objectives/ModelGradient.h"

class GradientHCRF : public ModelGradient<GradientHCRF, 2> {
 public:
  using Gradient::computeGradient;  // the data-set gradient
  using ModelGradient::ModelGradient;

  // Replaces out by the sequence's gradient (F entries). One belief
  // computation per label, then one pass over each label's features, each
  // feature weighted by p(y | x) - [y = y*] directly (no L x F matrix).
  // As the derivative of EvaluatorHCRF's value: a label y* outside 0..L-1
  // gets sum_y p(y | x) E_y (its log Z_{y*} is the constant -1000), and a
  // model without labels (constant value 1000) gets zeros.
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  // One forward-backward per label on direct potentials gives the value and
  // the gradient: the labels' chains side by side on the shared node sums
  // where the labels differ only by their label-edge and edge weights, else
  // one label after the other.
  bool prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient, double& value,
                            bool& gradientDone, objectives::GradientAdditions& later) override;

  // The buffers of the labels' runs side by side, which
  // EvaluatorHCRF::shareChainsOf lends to an evaluator.
  const std::shared_ptr<objectives::HcrfChains>& sideBySideChains() const { return hidden; }

  // log sum_k e^v[k], added pairwise from the first entry in index order.
  // 0 for an empty vector.
  static double LogSum(Vector<double>& v);
  // Copies row r of M into the first entries of v (as many as both hold).
  static void getRow(int r, Matrix<double> M, Vector<double>* v);

 private:
  // prepareSequenceTerms's two paths: all labels' chains side by side on
  // their shared node sums (hidden), or one FastChain run per label.
  bool sharedLabelTerms(DataSequence* seq, int L, bool withGradient, double& value,
                        bool& gradientDone, objectives::GradientAdditions& later);
  bool labelByLabel(Model* m, DataSequence* seq, int L, bool withGradient, double& value,
                    bool& gradientDone, objectives::GradientAdditions& later);

  std::vector<Beliefs> labelBeliefs;               // L records, marginals under each label
  Vector<double> logZ;                             // L x 1, log Z_y
  std::vector<objectives::ChainTerms> labelTerms;  // one-pass working data per label
  std::vector<double> fastLogZ;                    // L: log Z_y of the one-pass path
  std::vector<double> shared;     // T x K (frame-major): sum_y coef_y P_y for the shared weights
  std::vector<double> prefixN;    // T x K: sums of the node terms every label shares
  std::vector<double> coefs;      // L: p(y | x) - [y = y*]
  std::vector<double> frameSums;  // L x K: each label's marginals summed over the frames
  // The shared path's runs; an evaluator may share them.
  std::shared_ptr<objectives::HcrfChains> hidden = std::make_shared<objectives::HcrfChains>();
};
