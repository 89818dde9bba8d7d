#include "features/FeaturesOne.h"

#include <algorithm>

FeaturesOne::FeaturesOne() {
  featureTypeName = "Feature One Type";
  featureTypeId = FEATURES_ONE_ID;
}

void FeaturesOne::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  if (dataSet.empty()) return;
  const Matrix<double>* raw = dataSet.at(0)->getPrecomputedFeatures();
  const int nbRaw = raw ? raw->getHeight() : 0;
  nbFeatures = m.getNumberOfStates() * nbRaw;
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbFeatures;
}

void FeaturesOne::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                          int prevNodeIndex, int seqLabel) {
  if (!seq || !m || prevNodeIndex != -1) return;
  const Matrix<double>* raw = seq->getPrecomputedFeatures();
  if (!raw || nodeIndex < 0 || nodeIndex >= raw->getWidth()) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  limit = std::min(limit, nbFeatures);

  const int nbStates = m->getNumberOfStates();
  const int nbRaw = raw->getHeight();
  int local = 0;  // R * s + k
  for (int s = 0; s < nbStates; ++s) {
    for (int k = 0; k < nbRaw; ++k, ++local) {
      if (local >= limit) return;
      feature* f = list.addElement();
      f->id = offset + local;
      f->globalId = idOffset + local;
      f->value = 1.0;
      f->nodeState = s;
      f->prevNodeState = -1;
      f->sequenceLabel = seqLabel;
      f->nodeIndex = nodeIndex;
      f->prevNodeIndex = -1;
    }
  }
}

void FeaturesOne::getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) {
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
