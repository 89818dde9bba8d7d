/*
 * Lists one feature of value 1.0 for every pair of states along an edge, with a separate table of
 * pairs for each sequence label. init sizes the block from the model; getFeatures, getAllFeatures
 * and directTerm then place pair (i, j) of label y at S*S*y + S*i + j. That layout is written out
 * in each of them, so a change to one must be made in all.
 */
#include "features/EdgeFeatures.h"

#include <algorithm>

EdgeFeatures::EdgeFeatures() {
  featureTypeName = "Edge Feature Type";
  featureTypeId = EDGE_FEATURE_ID;
}

void EdgeFeatures::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  const int nbStates = m.getNumberOfStates();
  const int nbLabels = m.getNumberOfSequenceLabels();
  // A model without sequence labels still gets one table: 3 states give 9 features, and with 2
  // labels 18.
  nbFeatures = nbStates * nbStates * (nbLabels > 0 ? nbLabels : 1);
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y)
    nbFeaturePerLabel[y] = nbStates * nbStates;
}

void EdgeFeatures::computeFeatureMask(Matrix<int>& featureMask, const Model& m) {
  markPerLabelBlocks(featureMask, m);
}

void EdgeFeatures::getFeatures(featureVector& list, DataSequence* /*seq*/, Model* m, int nodeIndex,
                               int prevNodeIndex, int seqLabel) {
  // Without a previous node there is no edge, and the list is left as it was.
  if (!m || prevNodeIndex < 0) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  const int nbStates = m->getNumberOfStates();
  // Local index in the global block: S*S*y + S*i + j (y = 0 without a label).
  const long long globalBase =
      seqLabel >= 0 ? static_cast<long long>(nbStates) * nbStates * seqLabel : 0;
  // With 3 states and 2 labels, label 1 starts at 9 and has 18 - 9 = 9 entries left; a label 2
  // would have none, so nothing is listed.
  const long long globalLimit = nbFeatures - globalBase;  // room left for this label's table
  if (globalLimit < limit) limit = static_cast<int>(std::max(globalLimit, 0LL));
  int local = 0;  // S * i + j
  for (int i = 0; i < nbStates; ++i) {
    for (int j = 0; j < nbStates; ++j, ++local) {
      if (local >= limit) return;
      const int globalId =
          seqLabel >= 0 ? idOffset + static_cast<int>(globalBase) + local : offset + local;
      list.add(offset + local, globalId, 1.0, j, i, seqLabel, nodeIndex, prevNodeIndex);
    }
  }
}

void EdgeFeatures::getAllFeatures(featureVector& list, Model* m, int /*nbRawFeatures*/) {
  if (!m || idOffset < 0) return;
  const int nbStates = m->getNumberOfStates();
  const int nbTables = std::max(m->getNumberOfSequenceLabels(), 1);
  // Runs on across labels without a reset: for 3 states, y = 1, i = 2, j = 0 is reached at 9 + 6 =
  // 15.
  int local = 0;
  for (int y = 0; y < nbTables; ++y) {
    for (int i = 0; i < nbStates; ++i) {
      for (int j = 0; j < nbStates; ++j, ++local) {
        if (local >= nbFeatures) return;
        list.add(idOffset + local, idOffset + local, 1.0, j, i, y, featureTypeId, -1);
      }
    }
  }
}

WeightCount EdgeFeatures::weightCount(double S, double L) const {
  WeightCount count;
  count.fixed = S * S * (L > 0 ? L : 1);
  return count;
}

DirectTerm EdgeFeatures::directTerm(int S, int /*L*/, int seqLabel) const {
  DirectTerm term;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) {
    term.kind = DirectTerm::NOTHING;
    return term;
  }
  // The label's table starts at S*S*y of the global block (y = 0 without a label).
  const long long base = seqLabel >= 0 ? static_cast<long long>(S) * S * seqLabel : 0;
  term.kind = DirectTerm::EDGE;
  term.offset = offset;
  // Equals the global id getFeatures gives the label's first pair.
  term.globalBase = seqLabel >= 0 ? idOffset + base : offset;
  term.listed = std::min<long long>(limit, nbFeatures - base);
  term.shared = false;
  return term;
}
