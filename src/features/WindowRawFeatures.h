// WindowRawFeatures: the raw values of the frames t - w .. t + w around node t;
// S x R x (2w + 1) ids, id R*(S*p + s) + k for window position p. Positions
// outside the sequence add no record (their ids stay reserved).
#pragma once

#include "features/PerStateRawFeatures.h"

class WindowRawFeatures : public PerStateRawFeatures {
 public:
  explicit WindowRawFeatures(int windowSize = 0);
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
};
