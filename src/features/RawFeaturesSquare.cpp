/*
 * Emits the squared raw values of a node's frame by handing a squaring function to the listNode
 * shared through PerStateRawFeatures.
 */
#include "features/RawFeaturesSquare.h"

RawFeaturesSquare::RawFeaturesSquare()
    : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_SQUARE_ID) {}

void RawFeaturesSquare::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x * x; });
}
