/*
 * Sizes and enumerates a block of per-state raw-feature weights and supplies the statistics their
 * start values need. init fixes nbFeatures, which then bounds both getAllFeatures and the per-node
 * listing in listNode, so it has to run before either. The index k that getAllFeatures stores as a
 * record's value is what statisticsOf later reads back.
 */
#include "features/PerStateRawFeatures.h"

#include <cmath>

PerStateRawFeatures::PerStateRawFeatures(const char* name, int typeId, DirectTerm::Kind kind, int w)
    : windowSize(std::max(w, 0)), valueKind(kind) {
  featureTypeName = name;
  featureTypeId = typeId;
}

void PerStateRawFeatures::init(const DataSet& dataSet, const Model& m) {
  FeatureType::init(dataSet, m);
  // With no sequence there is no R to size the block from, so the counts stay as the base init
  // left them.
  if (dataSet.empty()) return;
  const Matrix<double>* raw = dataSet.at(0)->getPrecomputedFeatures();
  const int nbRaw = raw ? raw->getHeight() : 0;
  // For example, 3 states, 4 raw features and w = 1 give 3 * 4 * 3 = 36 ids.
  nbFeatures = m.getNumberOfStates() * nbRaw * (2 * windowSize + 1);
  for (int y = 0; y < nbFeaturePerLabel.getLength(); ++y) nbFeaturePerLabel[y] = nbFeatures;
}

void PerStateRawFeatures::getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) {
  if (!m || idOffset < 0) return;
  const int nbStates = m->getNumberOfStates();
  if (nbStates <= 0 || nbRawFeatures <= 0) return;
  // In id order: positions p, states s, raw features k; never past the block.
  int local = 0;
  for (long long p = 0; p <= 2LL * windowSize; ++p) {
    for (int s = 0; s < nbStates; ++s) {
      for (int k = 0; k < nbRawFeatures; ++k, ++local) {
        // Needed when nbRawFeatures is larger than the R that init saw.
        if (local >= nbFeatures) return;
        list.add(idOffset + local, idOffset + local, k, s, -1, -1, featureTypeId, -1);
      }
    }
  }
}

WeightCount PerStateRawFeatures::weightCount(double S, double /*L*/) const {
  WeightCount count;
  count.perRaw = S * (2.0 * windowSize + 1);
  return count;
}

DirectTerm PerStateRawFeatures::directTerm(int /*S*/, int /*L*/, int seqLabel) const {
  return sharedTerm(valueKind, seqLabel, windowSize);
}

void PerStateRawFeatures::statisticsOf(const WeightStart& start, const feature& record, double& mu,
                                       double& sigma) {
  const int k = static_cast<int>(record.value);
  const bool known = k >= 0 && k < start.mean.getLength() && k < start.stdDev.getLength();
  mu = known ? start.mean[k] : 0.0;
  sigma = known ? start.stdDev[k] : 0.0;
}

double PerStateRawFeatures::gaussianDeviation(double mu, double sigma) {
  // A sigma of 1e-200 is positive, but its square underflows to 0 and the quotient becomes
  // infinite, so 1 is used.
  if (sigma > 0 && std::isfinite(mu / sigma) && std::isfinite(1 / (2 * sigma * sigma)))
    return sigma;
  return 1.0;
}
