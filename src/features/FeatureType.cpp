/*
 * Holds the id bookkeeping that concrete feature types share: a block in the global id space plus
 * an optional block for each sequence label. A concrete init sets the counts, the generator then
 * sets the offsets, and labelBlock combines both into the range used for scoring. When the
 * per-label vectors are empty, lookups fall back to the global block, which is how a model without
 * sequence labels works.
 */
#include "features/FeatureType.h"

#include <algorithm>

FeatureType::FeatureType() : idOffset(0), nbFeatures(0), featureTypeName(), featureTypeId(0) {}

void FeatureType::init(const DataSet& /*dataSet*/, const Model& m) {
  const int nbLabels = std::max(m.getNumberOfSequenceLabels(), 0);
  offsetPerLabel.create(nbLabels);
  nbFeaturePerLabel.create(nbLabels);
}

void FeatureType::computeFeatureMask(Matrix<int>& featureMask, const Model& /*m*/) {
  const long long first = std::max(idOffset, 0);
  // The sum is formed in 64 bits and clipped to the mask height, so an oversized layout neither
  // overflows nor writes outside the matrix.
  const long long last =
      std::min<long long>(static_cast<long long>(idOffset) + nbFeatures, featureMask.getHeight());
  for (int y = 0; y < featureMask.getWidth(); ++y)
    for (long long f = first; f < last; ++f) featureMask(static_cast<int>(f), y) = 1;
}

void FeatureType::markPerLabelBlocks(Matrix<int>& featureMask, const Model& m) const {
  const int nbLabels = std::min(
      {m.getNumberOfSequenceLabels(), featureMask.getWidth(), nbFeaturePerLabel.getLength()});
  // Blocks follow one another by label. With idOffset 8 and 2 ids for each of 3 labels, column 0
  // gets rows 8 and 9, column 1 rows 10 and 11, column 2 rows 12 and 13.
  long long row = idOffset;
  for (int y = 0; y < nbLabels; ++y) {
    const long long end = row + nbFeaturePerLabel[y];
    const long long first = std::max(row, 0LL);
    const long long last = std::min<long long>(end, featureMask.getHeight());
    for (long long f = first; f < last; ++f) featureMask(static_cast<int>(f), y) = 1;
    // Advances by the unclipped end, so a block partly outside the mask does not shift the rows of
    // later labels.
    row = end;
  }
}

int FeatureType::getNumberOfFeatures(int seqLabel) const {
  if (seqLabel == -1 || nbFeaturePerLabel.getLength() == 0) return nbFeatures;
  if (seqLabel < 0 || seqLabel >= nbFeaturePerLabel.getLength()) return 0;
  return nbFeaturePerLabel[seqLabel];
}

void FeatureType::setIdOffset(int offset, int seqLabel) {
  if (seqLabel == -1 || offsetPerLabel.getLength() == 0) {
    idOffset = offset;
  } else if (seqLabel >= 0 && seqLabel < offsetPerLabel.getLength()) {
    offsetPerLabel[seqLabel] = offset;
  }
}

int FeatureType::getIdOffset(int seqLabel) const {
  if (seqLabel == -1 || offsetPerLabel.getLength() == 0) return idOffset;
  if (seqLabel < 0 || seqLabel >= offsetPerLabel.getLength()) return -1;
  return offsetPerLabel[seqLabel];
}

bool FeatureType::labelBlock(int seqLabel, int& offset, int& idLimit) const {
  // A negative global offset rules out even a valid per-label block, because records carry a
  // global id as well.
  if (seqLabel < -1 || idOffset < 0) return false;
  if (seqLabel == -1 || offsetPerLabel.getLength() == 0) {
    offset = idOffset;
    idLimit = nbFeatures;
  } else {
    if (seqLabel >= offsetPerLabel.getLength()) return false;
    offset = offsetPerLabel[seqLabel];
    // The two per-label vectors can differ in length after a file is read; a label missing from a
    // non-empty count vector gets 0 here and so has no block.
    idLimit = getNumberOfFeatures(seqLabel);
  }
  return offset >= 0 && idLimit > 0;
}

double FeatureType::startWeight(const WeightStart& start, const feature& /*record*/) const {
  return start.inRange();
}

DirectTerm FeatureType::sharedTerm(DirectTerm::Kind kind, int seqLabel, int window) const {
  DirectTerm term;
  int offset = 0, limit = 0;
  if (!labelBlock(seqLabel, offset, limit)) {
    term.kind = DirectTerm::NOTHING;
    return term;
  }
  term.kind = kind;
  term.window = window;
  term.offset = offset;
  term.globalBase = idOffset;
  // One local index runs through both the scoring and the global block, so the shorter one
  // decides: a limit of 10 with 8 global ids lists 8.
  term.listed = std::min(limit, nbFeatures);
  term.shared = true;
  return term;
}

DirectTerm FeatureType::directTerm(int /*S*/, int /*L*/, int /*seqLabel*/) const {
  return DirectTerm();
}
