/*
 * Lists a constant 1 for each state from one block of S ids that the sequence labels share. init
 * fixes the block size and both listing methods clamp to it, so a model with more states than at
 * init lists no id past the block.
 */
#include "features/StateBiasFeatures.h"

#include <algorithm>

StateBiasFeatures::StateBiasFeatures() {
  featureTypeName = "State Bias Feature Type";
  featureTypeId = STATE_BIAS_FEATURE_ID;
}

void StateBiasFeatures::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  nbFeatures = std::max(m.getNumberOfStates(), 0);
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbFeatures;
}

void StateBiasFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  // A prevNodeIndex other than -1 means an edge, and a bias belongs to nodes only.
  if (!seq || !m || prevNodeIndex != -1 || nodeIndex < 0 || nodeIndex >= seq->length()) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  const int nbStates = std::min({m->getNumberOfStates(), limit, nbFeatures});
  for (int s = 0; s < nbStates; ++s)
    list.add(offset + s, idOffset + s, 1.0, s, -1, seqLabel, nodeIndex, -1);
}

void StateBiasFeatures::getAllFeatures(featureVector& list, Model* m, int /*nbRawFeatures*/) {
  // No label is chosen here, so both id fields of a record take the global id.
  if (!m || idOffset < 0) return;
  const int nbStates = std::min(m->getNumberOfStates(), nbFeatures);
  for (int s = 0; s < nbStates; ++s)
    list.add(idOffset + s, idOffset + s, 1.0, s, -1, -1, featureTypeId, -1);
}

WeightCount StateBiasFeatures::weightCount(double S, double /*L*/) const {
  WeightCount count;
  count.fixed = S;
  return count;
}

DirectTerm StateBiasFeatures::directTerm(int /*S*/, int /*L*/, int seqLabel) const {
  return sharedTerm(DirectTerm::INDICATOR, seqLabel);
}
