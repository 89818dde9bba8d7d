/*
 * Sets up and runs several chains over one shared table of node factors in a single MultiChain
 * call. HcrfChains has one chain per label, each with its own edge potentials and state bias;
 * LdcrfChains has two that differ only in the mask of allowed states. In both, build must have
 * succeeded before run, which reads the layout and potentials that build leaves behind.
 */
#include "objectives/HiddenChains.h"

namespace objectives {

bool HcrfChains::build(FeatureGenerator* fGen, DataSequence* seq, Model* m, int L,
                       bool forGradient) {
  if (L <= 0 || m->getNumberOfStates() > MultiChain::kMaxStates) return false;
  if (static_cast<int>(labels.size()) < L) labels.resize(static_cast<size_t>(L));
  // Room for the run's slack before the sums are sized (growing S after
  // would double its capacity).
  S.reserve(static_cast<size_t>(seq->length()) * m->getNumberOfStates() + MultiChain::kSlack);
  if (!ChainTerms::buildShared(labels, L, fGen, seq, m, forGradient, S, bias)) return false;
  const int K = labels[0].layout.K;
  S.resize(static_cast<size_t>(labels[0].layout.T) * K + MultiChain::kSlack);
  // Sized to exactly L, since run takes the number of chains from here; labels may be longer after
  // an earlier call with more labels.
  chains.resize(static_cast<size_t>(L));
  edgeOut.resize(static_cast<size_t>(L));
  logZ.resize(static_cast<size_t>(L));
  for (int y = 0; y < L; ++y) {
    ChainTerms& t = labels[static_cast<size_t>(y)];
    // Label y's biases start at y * K, so at 8 for y = 2 and K = 4. The stored pointers hold only
    // until the buffers behind them are resized, so this loop comes after all the sizing.
    chains[static_cast<size_t>(y)] = {t.E.data(), bias.data() + static_cast<size_t>(y) * K,
                                      nullptr};
    edgeOut[static_cast<size_t>(y)] = t.C.data();
  }
  return true;
}

bool HcrfChains::run(bool marginals) {
  const DirectLayout& first = labels[0].layout;
  return multi.run(S.data(), first.T, first.K, chains.data(), static_cast<int>(chains.size()),
                   marginals, logZ.data(), edgeOut.data());
}

bool LdcrfChains::build(FeatureGenerator* fGen, DataSequence* seq, Model* m, bool forGradient) {
  if (m->getNumberOfStates() > MultiChain::kMaxStates) return false;
  if (!terms.buildLayout(fGen, seq, m, -1, forGradient, false)) return false;
  // N sized once, with the run's slack (growing it after would double its
  // capacity), then the potentials as ChainTerms::build computes them.
  terms.N.resize(static_cast<size_t>(terms.layout.T) * terms.layout.K + MultiChain::kSlack);
  const double* w = m->getWeights(-1)->getValues();
  terms.layout.nodePotentials(w, *seq->getPrecomputedFeatures(), terms.N.data());
  terms.layout.edgePotentials(w, terms.E.data());
  allowedC.resize(terms.C.size());
  return true;
}

bool LdcrfChains::run(const Matrix<int>* allowed, bool marginals) {
  const MultiChain::Chain both[2] = {{terms.E.data(), nullptr, nullptr},
                                     {terms.E.data(), nullptr, allowed}};
  double logZs[2] = {0.0, 0.0};
  double* edgeOut[2] = {terms.C.data(), allowedC.data()};
  // Stays null for a value-only run, which leaves derivative() with whatever it held before.
  double* difference = nullptr;
  if (marginals) {
    std::vector<double>& out = derivative();
    out.resize(static_cast<size_t>(terms.layout.T) * terms.layout.K);
    difference = out.data();
  }
  const bool ok = multi.run(terms.N.data(), terms.layout.T, terms.layout.K, both, 2, marginals,
                            logZs, edgeOut, difference);
  // Both are stored even when the run fails, so callers must check the result, or the forward
  // pass, before using them.
  logZ = logZs[0];
  logZAllowed = logZs[1];
  return ok;
}

void LdcrfChains::runAlone(FeatureGenerator* fGen, DataSequence* seq, Model* m,
                           const Matrix<int>* allowed, bool ok[2]) {
  // Cleared first so that a failed build reports both runs as failed; logZ and logZAllowed then
  // keep their old values.
  ok[0] = ok[1] = false;
  if (!build(fGen, seq, m, false)) return;
  const int T = terms.layout.T, K = terms.layout.K;
  const double *N = terms.N.data(), *E = terms.E.data();
  if (!single) single = std::make_unique<FastChain>();
  ok[0] = single->run(N, E, T, K, nullptr, false, logZ, nullptr, nullptr);
  // Runs even if the first one failed, so each flag speaks for its own log partition only.
  ok[1] = single->run(N, E, T, K, allowed, false, logZAllowed, nullptr, nullptr);
}

}  // namespace objectives
