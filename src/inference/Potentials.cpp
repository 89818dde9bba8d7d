// Potentials of one chain position built from the features the generator
// lists (the chain engine's computeLogMi, also used by the Viterbi decoder).
#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/ChainEngine.h"
#include "inference/PotentialSums.h"
#include "model/Model.h"

using potentials::WeightView;

void ChainEngine::computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i,
                               int seqLabel, Matrix<double>& Mi, Vector<double>& Ri, bool takeExp,
                               bool maskStates) {
  const int K = Ri.getLength();
  const WeightView wv(model->getWeights(seqLabel));
  const Matrix<int>* mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  potentials::nodePotentials(fGen->getFeatures(seq, model, i, -1, seqLabel), wv, mask, i, K,
                             takeExp, Ri.getValues());

  double* m = Mi.getValues();
  std::fill(m, m + Mi.getLength(), 0.0);
  if (i > 0 && Mi.getHeight() == K && Mi.getWidth() == K)
    potentials::addEdge(fGen->getFeatures(seq, model, i, i - 1, seqLabel), wv, K, m);
  if (takeExp)
    for (int k = 0; k < Mi.getLength(); ++k) m[k] = std::exp(m[k]);
}
