/*
 * Lists each raw value of a node's frame unchanged as the feature value, once for every state.
 */
#include "features/RawFeatures.h"

RawFeatures::RawFeatures() : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_ID) {}

void RawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x; });
}
