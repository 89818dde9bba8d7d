/*
 * Provides one indicator of value 1 for each pair of state and sequence label, listed at nodes and
 * not on edges. The global block holds S ids per label, one label after another, while a label's
 * own weights contain just its S ids. Listing, mask and direct term must all use the same S*y + s
 * order, or scores and gradients would refer to different weights.
 */
#include "features/LabelEdgeFeatures.h"

#include <algorithm>

LabelEdgeFeatures::LabelEdgeFeatures() {
  featureTypeName = "Label Edge Feature Type";
  featureTypeId = LABEL_EDGE_FEATURE_ID;
}

void LabelEdgeFeatures::init(const DataSet& dataSet, const Model& m) {
  // Sizes the per-label counts first; otherwise the loop below would have no entries to fill.
  FeatureType::init(dataSet, m);
  const int nbStates = m.getNumberOfStates();
  const int nbLabels = m.getNumberOfSequenceLabels();
  nbFeatures = nbLabels > 0 ? nbStates * nbLabels : 0;
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbStates;
}

void LabelEdgeFeatures::computeFeatureMask(Matrix<int>& featureMask, const Model& m) {
  // The base version would mark the whole block in every column, but label y uses only its own S
  // rows.
  markPerLabelBlocks(featureMask, m);
}

void LabelEdgeFeatures::getFeatures(featureVector& list, DataSequence* /*seq*/, Model* m,
                                    int nodeIndex, int prevNodeIndex, int seqLabel) {
  if (!m || seqLabel < 0 || m->getNumberOfSequenceLabels() <= 0 || prevNodeIndex != -1) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  const int nbStates = m->getNumberOfStates();
  // Local index in the global block: S*y + s.
  const long long globalBase = static_cast<long long>(nbStates) * seqLabel;
  // Ids left in the global block from this label's start. With 3 states and 6 ids, label 1 starts
  // at 3 and has 3 left; label 2 starts at 6 and gets none.
  const long long globalLimit = nbFeatures - globalBase;
  if (globalLimit < limit) limit = static_cast<int>(std::max(globalLimit, 0LL));
  for (int s = 0; s < nbStates && s < limit; ++s) {
    // The first id indexes the label's weights, the second the global space. With both offsets 8,
    // 2 states, label 2 and state 1, they are 9 and 8 + 4 + 1 = 13.
    list.add(offset + s, idOffset + static_cast<int>(globalBase) + s, 1.0, s, -1, seqLabel,
             nodeIndex, -1);
  }
}

void LabelEdgeFeatures::getAllFeatures(featureVector& list, Model* m, int /*nbRawFeatures*/) {
  if (!m || idOffset < 0) return;
  const int nbStates = m->getNumberOfStates();
  const int nbLabels = m->getNumberOfSequenceLabels();
  int local = 0;
  for (int y = 0; y < nbLabels; ++y) {
    for (int s = 0; s < nbStates; ++s, ++local) {
      // Stops at the stored block size, so a model with more states or labels than the layout
      // cannot run into the next type's ids.
      if (local >= nbFeatures) return;
      list.add(idOffset + local, idOffset + local, 1.0, s, -1, y, featureTypeId, -1);
    }
  }
}

WeightCount LabelEdgeFeatures::weightCount(double S, double L) const {
  WeightCount count;
  count.fixed = L > 0 ? S * L : 0.0;
  return count;
}

DirectTerm LabelEdgeFeatures::directTerm(int S, int L, int seqLabel) const {
  DirectTerm term;
  int offset = 0, limit = 0;
  if (seqLabel < 0 || L <= 0 || !labelBlock(seqLabel, offset, limit)) {
    term.kind = DirectTerm::NOTHING;
    return term;
  }
  // The label's indicators start at S*y of the global block.
  const long long base = static_cast<long long>(S) * seqLabel;
  term.kind = DirectTerm::INDICATOR;
  term.offset = offset;
  term.globalBase = idOffset + base;
  // Applies the same cut as getFeatures, since the direct path has to cover the same records.
  term.listed = std::min<long long>(limit, nbFeatures - base);
  // Each label has its own global slice, so the gradient base depends on the label.
  term.shared = false;
  return term;
}
