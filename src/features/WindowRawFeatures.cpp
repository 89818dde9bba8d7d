#include "features/WindowRawFeatures.h"

#include <algorithm>

WindowRawFeatures::WindowRawFeatures(int w) : windowSize(std::max(w, 0)) {
  featureTypeName = "Window Raw Feature Type";
  featureTypeId = WINDOW_RAW_FEATURE_ID;
}

void WindowRawFeatures::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  if (dataSet.empty()) return;
  const Matrix<double>* raw = dataSet.at(0)->getPrecomputedFeatures();
  const int nbRaw = raw ? raw->getHeight() : 0;
  nbFeatures = m.getNumberOfStates() * nbRaw * (2 * windowSize + 1);
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbFeatures;
}

void WindowRawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  if (!seq || !m || prevNodeIndex != -1) return;
  const Matrix<double>* raw = seq->getPrecomputedFeatures();
  const int nbFrames = raw ? raw->getWidth() : 0;
  if (nodeIndex < 0 || nodeIndex >= nbFrames) return;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) return;
  limit = std::min(limit, nbFeatures);

  const int nbStates = m->getNumberOfStates();
  const int nbRaw = raw->getHeight();
  const int blockPerPosition = nbStates * nbRaw;  // ids of one window position
  for (int p = 0; p <= 2 * windowSize; ++p) {
    const int t = nodeIndex - windowSize + p;
    if (t < 0) continue;
    if (t >= nbFrames) return;
    const double* col = raw->getValues() + static_cast<long long>(t) * nbRaw;  // raw(:, t)
    int local = blockPerPosition * p;  // R * (S * p + s) + k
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
}

void WindowRawFeatures::getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) {
  if (!m || idOffset < 0) return;
  const int nbStates = m->getNumberOfStates();
  int local = 0;
  for (int p = 0; p <= 2 * windowSize; ++p) {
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
}
