/*
 * Keeps an ordered list of feature types and turns it into one id space, where each type's block
 * starts where the previous one ends. Types are added first, then initFeatures fixes the offsets,
 * and only then do the listing and scoring methods produce usable ids. getFeatures and
 * getAllFeatures fill the same member list, so a result must be consumed before the next call to
 * either, and evaluateLabels overwrites it too. A view shares the type pointers but has its own
 * list.
 */
#include "features/FeatureGenerator.h"

#include <algorithm>

FeatureGenerator::FeatureGenerator() {}

FeatureGenerator::FeatureGenerator(const FeatureGenerator& source, SharedTypes) : ownsTypes(false) {
  shareTypesOf(source);
}

void FeatureGenerator::shareTypesOf(const FeatureGenerator& source) {
  // An owning generator ignores the call, since overwriting its list would lose the only pointers
  // through which it deletes its types.
  if (ownsTypes) return;
  // Only pointers are copied, so the view's list dangles once the source clears its types, until
  // this is called again.
  listFeatureTypes = source.listFeatureTypes;
  nbAtEnd = source.nbAtEnd;
  featureList.reserve(source.getNumberOfFeatures(ALL_FEATURE_TYPES, -1));
}

FeatureGenerator::~FeatureGenerator() {
  clearFeatureList();
}

void FeatureGenerator::addFeature(FeatureType* type) {
  if (!type) return;
  switch (type->placement()) {
    case FeaturePlacement::FRONT:
      listFeatureTypes.insert(listFeatureTypes.begin(), type);
      break;
    case FeaturePlacement::AFTER_NODES:
      // Inserts just before the END types. With the list A, B, X and nbAtEnd 1, a new type N gives
      // A, B, N, X.
      listFeatureTypes.insert(listFeatureTypes.end() - nbAtEnd, type);
      break;
    case FeaturePlacement::END:
      listFeatureTypes.push_back(type);
      ++nbAtEnd;
      break;
  }
}

void FeatureGenerator::clearFeatureList() {
  // A view merely forgets its pointers; the source still deletes the types.
  if (ownsTypes)
    for (FeatureType* type : listFeatureTypes) delete type;
  listFeatureTypes.clear();
  // Must drop to 0 with the list, or the next AFTER_NODES insertion would compute a position
  // before the beginning.
  nbAtEnd = 0;
}

void FeatureGenerator::initFeatures(const DataSet& dataSet, Model& m) {
  const int nbLabels = std::max(m.getNumberOfSequenceLabels(), 0);
  std::vector<int> labelOffset(static_cast<size_t>(nbLabels), 0);  // running per-label offsets
  int count = 0;                                                   // running global count
  for (FeatureType* type : listFeatureTypes) {
    // init has to precede setIdOffset: it sizes the per-label offsets, and while those are empty a
    // per-label call would overwrite the global offset instead.
    type->init(dataSet, m);
    type->setIdOffset(count, -1);
    for (int y = 0; y < nbLabels; ++y) type->setIdOffset(labelOffset[static_cast<size_t>(y)], y);
    // Global and per-label totals advance separately. Suppose 8 ids shared by 3 labels are
    // followed by a label-edge type with 2 states: that type starts at 8 in both spaces, then the
    // global count grows by 6 to 14 while each label's offset grows by 2 to 10.
    count += type->getNumberOfFeatures(-1);
    for (int y = 0; y < nbLabels; ++y)
      labelOffset[static_cast<size_t>(y)] += type->getNumberOfFeatures(y);
  }
  // One node or edge never yields more records than there are ids.
  featureList.reserve(count);

  if (nbLabels > 0) {
    Matrix<int> mask;
    mask.create(nbLabels, count);  // count x nbLabels
    // Runs after the layout loop because the types derive their mask rows from their final
    // offsets.
    for (FeatureType* type : listFeatureTypes) type->computeFeatureMask(mask, m);
    m.setFeatureMask(mask);
  }
}

featureVector* FeatureGenerator::getFeatures(DataSequence* seq, Model* m, int nodeIndex,
                                             int prevNodeIndex, int seqLabel) {
  featureList.clear();
  for (FeatureType* type : listFeatureTypes)
    type->getFeatures(featureList, seq, m, nodeIndex, prevNodeIndex, seqLabel);
  return &featureList;
}

featureVector* FeatureGenerator::getAllFeatures(Model* m, int nbRawFeatures) {
  featureList.clear();
  // Reserved again because loading a features file caps the reservation at 65536 records, which
  // can be fewer than the ids listed here.
  featureList.reserve(getNumberOfFeatures(ALL_FEATURE_TYPES, -1));
  for (FeatureType* type : listFeatureTypes) type->getAllFeatures(featureList, m, nbRawFeatures);
  return &featureList;
}

int FeatureGenerator::getNumberOfFeatures(eFeatureTypes typeFeature, int seqLabel) const {
  int total = 0;
  for (const FeatureType* type : listFeatureTypes) {
    const bool edge = type->isEdgeFeatureType();
    if (typeFeature == ALL_FEATURE_TYPES || (typeFeature == EDGE_FEATURE_TYPES && edge) ||
        (typeFeature == NODE_FEATURE_TYPES && !edge))
      total += type->getNumberOfFeatures(seqLabel);
  }
  return total;
}

double FeatureGenerator::evaluateLabels(DataSequence* seq, Model* m, int seqLabel) {
  if (!seq || !m) return 0.0;
  const Vector<int>* labels = seq->getStateLabels();
  const Vector<double>* w = m->getWeights(seqLabel);
  const int nbNodes = seq->length();
  // Extra labels beyond the sequence length are tolerated and ignored; too few give a score of 0.
  if (!labels || !w || labels->getLength() < nbNodes) return 0.0;
  const double* weight = w->getValues();
  const int nbWeights = w->getLength();
  const int* state = labels->getValues();

  double score = 0.0;
  // Adds the features of node n (prev = -1) or edge (prev, n) that match the
  // labels of both ends.
  auto addMatching = [&](int n, int prev) {
    const int prevState = prev >= 0 ? state[prev] : -1;
    // The types list records for all states, so the filter keeps those matching the labels. For an
    // edge labelled 0 then 1 with 2 states, EdgeFeatures contributes its per-label id 2*0 + 1 = 1,
    // counted from the type's offset.
    for (const feature& f : *getFeatures(seq, m, n, prev, seqLabel))
      if (f.nodeState == state[n] && (prev < 0 || f.prevNodeState == prevState) && f.id >= 0 &&
          f.id < nbWeights)
        score += weight[f.id] * f.value;
  };
  for (int n = 0; n < nbNodes; ++n) addMatching(n, -1);

  if (m->usesImplicitChain(seq)) {
    // A chain model on a sequence without a graph of its own: node n's only
    // earlier neighbour is n - 1 (the terms and the order of a scan of the
    // chain matrix, without building it).
    for (int n = 1; n < nbNodes; ++n) addMatching(n, n - 1);
    return score;
  }
  const Matrix<unsigned char>* adjacency = m->getAdjacencyMatrix(seq);
  if (!adjacency) return score;
  if (m->isOwnChain(adjacency)) {
    // The model's own chain: node n's only earlier neighbour is n - 1, so
    // the scan of column n reduces to one entry (same terms, same order).
    for (int n = 1; n < nbNodes; ++n) addMatching(n, n - 1);
  } else {
    // Reads only entries above the diagonal, so a symmetric matrix counts each edge once and
    // self-links are ignored.
    for (int n = 0; n < nbNodes; ++n)
      for (int prev = 0; prev < n; ++prev)
        if ((*adjacency)(prev, n) != 0) addMatching(n, prev);
  }
  return score;
}

int FeatureGenerator::checkLayout(Model& m) const {
  const long long nbWeights = m.getWeights(-1)->getLength();
  const int nbLabels = m.getNumberOfSequenceLabels();
  for (const FeatureType* type : listFeatureTypes) {
    // Held as long long so that first + size cannot overflow an int. A block may end exactly at
    // the vector's length: first 8 and size 6 fit 14 weights but not 13.
    const long long first = type->getIdOffset(-1), size = type->getNumberOfFeatures(-1);
    if (first < 0 || size < 0 || first + size > nbWeights) return 1;
    const Vector<int>& offsets = *type->getOffsetPerLabel();
    for (int y = 0; y < nbLabels && y < offsets.getLength(); ++y) {
      const long long labelFirst = offsets[y], labelSize = type->getNumberOfFeatures(y);
      if (labelFirst < 0 || labelSize < 0 || labelFirst + labelSize > m.getWeights(y)->getLength())
        return 1;
    }
  }
  return 0;
}
