// A literal, unoptimised transcription of the chain forward-backward in log
// space: potentials built twice per position, transposes, the full pairwise
// formula hi + log(1 + e^(lo - hi)) for every log-sum, and log Z taken from
// a complete beliefs run. The engine's chain path must reproduce it bit for
// bit.
#pragma once

#include "data/DataSequence.h"
#include "features/FeatureGenerator.h"
#include "inference/Beliefs.h"
#include "model/Model.h"

namespace reference {

int beliefsLogFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                 int seqLabel, bool maskStates);
double partitionFB(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                   bool maskStates);

}  // namespace reference
