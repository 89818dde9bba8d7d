/*
 * Lists the constant 1 for each state and raw feature of a node, whatever the raw value is.
 */
#include "features/FeaturesOne.h"

FeaturesOne::FeaturesOne() : PerStateRawFeatures("Feature One Type", FEATURES_ONE_ID) {}

void FeaturesOne::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double) { return 1.0; });
}
