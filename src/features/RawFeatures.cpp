#include "features/RawFeatures.h"

#include <algorithm>

RawFeatures::RawFeatures() {
  featureTypeName = "Raw Feature Type";
  featureTypeId = RAW_FEATURE_ID;
}

void RawFeatures::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  if (dataSet.empty()) return;
  const Matrix<double>* raw = dataSet.at(0)->getPrecomputedFeatures();
  const int nbRaw = raw ? raw->getHeight() : 0;
  nbFeatures = m.getNumberOfStates() * nbRaw;
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbFeatures;
}

void RawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                          int prevNodeIndex, int seqLabel) {
  if (!seq || !m || prevNodeIndex != -1) return;
  const Matrix<double>* raw = seq->getPrecomputedFeatures();
  if (!raw || nodeIndex < 0 || nodeIndex >= raw->getWidth()) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  limit = std::min(limit, nbFeatures);

  const int nbStates = m->getNumberOfStates();
  const int nbRaw = raw->getHeight();
  const double* col = raw->getValues() + static_cast<long long>(nodeIndex) * nbRaw;  // raw(:, nodeIndex)
  int local = 0;  // R * s + k
  for (int s = 0; s < nbStates; ++s) {
    for (int k = 0; k < nbRaw; ++k, ++local) {
      if (local >= limit) return;
      feature* f = list.addElement();
      f->id = offset + local;
      f->globalId = idOffset + local;
      f->value = col[k];
      f->nodeState = s;
      f->prevNodeState = -1;
      f->sequenceLabel = seqLabel;
      f->nodeIndex = nodeIndex;
      f->prevNodeIndex = -1;
    }
  }
}

void RawFeatures::getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) {
  if (!m || idOffset < 0) return;
  const int nbStates = m->getNumberOfStates();
  int local = 0;
  for (int s = 0; s < nbStates; ++s) {
    for (int k = 0; k < nbRawFeatures; ++k, ++local) {
      if (local >= nbFeatures) return;
      feature* f = list.addElement();
      f->id = idOffset + local;
      f->globalId = idOffset + local;
      f->value = k;
      f->nodeState = s;
      f->prevNodeState = -1;
      f->sequenceLabel = -1;
      f->nodeIndex = featureTypeId;
      f->prevNodeIndex = -1;
    }
  }
}
