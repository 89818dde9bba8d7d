// PerStateRawFeatures: the block shared by RawFeatures, RawFeaturesSquare and
// FeaturesOne: one feature per (state s, raw feature k), S x R ids laid out
// as R*s + k, shared by all sequence labels. The concrete types differ only
// in the value they give raw value x (x, x*x or 1).
#pragma once

#include <algorithm>

#include "features/FeatureType.h"

class PerStateRawFeatures : public FeatureType {
 public:
  // nbFeatures = S x R, R from the data set's first sequence.
  void init(const DataSet& dataSet, const Model& m) override;
  // One record per global id: value = raw-feature index k, nodeIndex = type id.
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;

 protected:
  PerStateRawFeatures(const char* name, int typeId);

  // Appends the records of node nodeIndex, valueOf(raw(k, nodeIndex)) each.
  template <class ValueOf>
  void listNode(featureVector& list, DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                int seqLabel, ValueOf valueOf) {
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
        f->value = valueOf(col[k]);
        f->nodeState = s;
        f->prevNodeState = -1;
        f->sequenceLabel = seqLabel;
        f->nodeIndex = nodeIndex;
        f->prevNodeIndex = -1;
      }
    }
  }
};
