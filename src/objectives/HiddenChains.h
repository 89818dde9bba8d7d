// The fast runs of the hidden-state models on their direct potentials,
// shared by their evaluators (value) and gradients (value and gradient), so
// that both give a sequence the same value, bit for bit.
#pragma once

#include <memory>
#include <vector>

#include "inference/FastChain.h"
#include "inference/MultiChain.h"
#include "objectives/ChainTerms.h"

namespace objectives {

// hcrf and ghcrf: the chains of all L labels on the node sums the labels
// share (ChainTerms::buildShared), side by side in one MultiChain run.
struct HcrfChains {
  std::vector<ChainTerms> labels;  // L: layout, E and C of each label (N unused)
  std::vector<double> S;           // T x K frame-major: the shared node sums (+ the run's slack)
  std::vector<double> bias;        // L x K: each label's own node terms
  std::vector<double> logZ;        // L: log Z_y of the last run
  MultiChain multi;

  // False when the labels' potentials do not have the shared form (or the
  // model has more states than a MultiChain run takes, or no label).
  bool build(FeatureGenerator* fGen, DataSequence* seq, Model* m, int L, bool forGradient);
  // MultiChain::run of the built chains (S becomes its node factors): log Z
  // into logZ and, with
  // marginals, each label's marginals (multi.marginals) and summed edge
  // marginals (labels[y].C).
  bool run(bool marginals);

 private:
  std::vector<MultiChain::Chain> chains;
  std::vector<double*> edgeOut;
};

// ldcrf: the chain over every hidden-state path and the chain over the
// paths the labels allow, side by side on the same node factors.
struct LdcrfChains {
  ChainTerms terms;  // layout, N (+ the run's slack; the run's node factors after it, then
                     // with marginals the node derivative), E; C: all paths' summed edge
                     // marginals
  std::vector<double> allowedC;  // K x K column-major: the allowed paths' summed edge marginals
  double logZ = 0.0, logZAllowed = 0.0;
  MultiChain multi;

  // False when the sequence has no direct layout or too many states.
  bool build(FeatureGenerator* fGen, DataSequence* seq, Model* m, bool forGradient);
  // Both runs (chain 0 all paths, chain 1 the allowed ones; allowed: the
  // model's state matrix for the sequence); false as MultiChain::run. With
  // marginals, the all-paths marginals less the allowed ones' (T x K
  // frame-major) go to derivative().
  bool run(const Matrix<int>* allowed, bool marginals);
  // Where run puts the node derivative: terms.P for short sequences (the
  // derivative over the factors measured a tenth slower on sequences of 50
  // frames); terms.N, in place of the node
  // factors the backward pass has done with, from kInPlaceFrames frames,
  // where a third T x K buffer would weigh on the peak memory.
  static constexpr int kInPlaceFrames = 8192;
  std::vector<double>& derivative() { return terms.layout.T >= kInPlaceFrames ? terms.N : terms.P; }
  // Where run refused (N holds its factors then): the potentials rebuilt
  // into N, and logZ and logZAllowed each from a FastChain run of its own,
  // as the engine's fast path (FastChainPath) computes them from potentials
  // of its own: the same bits. ok[0], ok[1]: whether each run was sound.
  void runAlone(FeatureGenerator* fGen, DataSequence* seq, Model* m, const Matrix<int>* allowed,
                bool ok[2]);

 private:
  std::unique_ptr<FastChain> single;  // made on the first runAlone
};

}  // namespace objectives
