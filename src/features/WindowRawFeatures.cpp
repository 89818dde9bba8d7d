/*
 * Passes its half-width to the base class, which raises a negative one to 0, and gives listNode
 * the unchanged raw value.
 */
#include "features/WindowRawFeatures.h"

WindowRawFeatures::WindowRawFeatures(int w)
    : PerStateRawFeatures("Window Raw Feature Type", WINDOW_RAW_FEATURE_ID, DirectTerm::WINDOW, w) {
}

void WindowRawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x; });
}
