// PerStateRawFeatures: the block shared by RawFeatures, RawFeaturesSquare,
// FeaturesOne and WindowRawFeatures. For each window position p (frames
// t - w .. t + w around node t, w = 0 for all but WindowRawFeatures) it has
// one feature per (state s, raw feature k): S x R x (2w + 1) ids laid out as
// R*(S*p + s) + k, shared by all sequence labels. The concrete types differ
// only in the window and in the value they give raw value x (x, x*x or 1),
// which is also the kind of their fast-path term.
#pragma once

#include <algorithm>

#include "features/FeatureType.h"

class PerStateRawFeatures : public FeatureType {
 public:
  // nbFeatures = S x R x (2w + 1), R from the data set's first sequence.
  void init(const DataSet& dataSet, const Model& m) override;
  // One record per global id: value = raw-feature index k, nodeIndex = type id.
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
  // Half-width w of the window (0 for the per-frame types).
  int getWindowSize() const { return windowSize; }
  // The first types of a layout: at the front.
  FeaturePlacement placement() const override { return FeaturePlacement::FRONT; }
  // S x (2w + 1) per raw feature.
  WeightCount weightCount(double S, double L) const override;
  // The shared block of every label, of the type's value kind.
  DirectTerm directTerm(int S, int L, int seqLabel) const override;

 protected:
  // valueKind: WINDOW (the raw value), SQUARE or ONE, as getFeatures lists them.
  PerStateRawFeatures(const char* name, int typeId, DirectTerm::Kind valueKind, int windowSize = 0);

  // The start of a weight that follows the statistics of its record's raw
  // feature k (the record's value): mu and sigma, the mean and deviation of
  // k (0 and 0 for a k the statistics do not have), give centre(mu) for
  // FROM_MEAN, centre(mu) + sigma (2u - 1) for a uniform draw u for
  // RANDOM_MEAN_STD, and gaussian(mu, s) for GAUSSIAN, s being sigma, or 1
  // when sigma is 0 (a constant feature) or so small that mu / sigma or
  // 1 / sigma^2 would not be finite.
  template <class Centre, class Gaussian>
  static double statisticsStart(const WeightStart& start, const feature& record, Centre centre,
                                Gaussian gaussian) {
    double mu, sigma;
    statisticsOf(start, record, mu, sigma);
    switch (start.kind) {
      case WeightStart::RANDOM_MEAN_STD:
        return 2 * start.draws.uniform() * sigma - sigma + centre(mu);
      case WeightStart::FROM_MEAN:
        return centre(mu);
      default:
        return gaussian(mu, gaussianDeviation(mu, sigma));
    }
  }
  static void statisticsOf(const WeightStart& start, const feature& record, double& mu,
                           double& sigma);
  static double gaussianDeviation(double mu, double sigma);

  // Appends the records of node nodeIndex: for every window position whose
  // frame t lies inside the sequence, valueOf(raw(k, t)) for each (s, k).
  // Positions outside the sequence add nothing; their ids stay reserved.
  template <class ValueOf>
  void listNode(featureVector& list, DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                int seqLabel, ValueOf valueOf) {
    if (!seq || !m || prevNodeIndex != -1) return;
    const Matrix<double>* raw = seq->getPrecomputedFeatures();
    const int nbFrames = raw ? raw->getWidth() : 0;
    if (nodeIndex < 0 || nodeIndex >= nbFrames) return;
    int offset = 0, limit = 0;
    if (!labelBlock(seqLabel, offset, limit)) return;
    limit = std::min(limit, nbFeatures);

    const int nbStates = m->getNumberOfStates();
    const int nbRaw = raw->getHeight();
    const long long blockSize = static_cast<long long>(nbStates) * nbRaw;  // ids of one position
    if (blockSize <= 0 || limit <= 0) return;
    const long long lastPosition =
        (limit - 1) / blockSize;  // positions past it start beyond the block
    // Only the frames inside the sequence: t = nodeIndex - w + p.
    const long long firstFrame = std::max(0LL, static_cast<long long>(nodeIndex) - windowSize);
    const long long lastFrame =
        std::min<long long>(nbFrames - 1, static_cast<long long>(nodeIndex) + windowSize);
    for (long long t = firstFrame; t <= lastFrame; ++t) {
      const long long p = t - nodeIndex + windowSize;
      if (p > lastPosition) return;
      const double* col = raw->getValues() + t * nbRaw;  // raw(:, t)
      int local = static_cast<int>(blockSize * p);       // R * (S * p + s) + k
      for (int s = 0; s < nbStates; ++s) {
        for (int k = 0; k < nbRaw; ++k, ++local) {
          if (local >= limit) return;
          list.add(offset + local, idOffset + local, valueOf(col[k]), s, -1, seqLabel, nodeIndex,
                   -1);
        }
      }
    }
  }

  int windowSize;  // w >= 0: half-width of the window (0: the node's own frame only)
  DirectTerm::Kind valueKind;
};
