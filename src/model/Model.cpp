#include "model/Model.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "data/DataSet.h"

Model::Model(int nbStates, int nbSequenceLabels, int nbStateLabels)
    : numberOfSequenceLabels(0),
      numberOfStates(0),
      numberOfStateLabels(0),
      numberOfFeaturesPerLabel(0),
      debugLevel(1),
      adjMatType(0),
      stateMatType(0),
      adjMatFileName(nullptr),
      stateMatFileName(nullptr) {
  // stateMatType is still 0 while these setters run, so none of them builds statesPerLabel. The
  // blocks first appear once the type is switched to STATEMAT_LABELS.
  if (nbStates > 0) setNumberOfStates(nbStates);
  if (nbSequenceLabels > 0) setNumberOfSequenceLabels(nbSequenceLabels);
  if (nbStateLabels > 0) setNumberOfStateLabels(nbStateLabels);
  setAdjacencyMatType(ADJMAT_CHAIN);
  setStateMatType(STATEMAT_ALL);
}

Model::~Model() {
  // Both names are new[] arrays made by copyName, or null when no file is kept, which delete[]
  // accepts.
  delete[] adjMatFileName;
  delete[] stateMatFileName;
}

// ---------------------------------------------------------------- sizes

void Model::setNumberOfStates(int n) {
  // Only the label blocks follow at once. stateMat keeps its old shape until a lookup finds that
  // its height no longer fits.
  numberOfStates = std::max(n, 0);
  updateStatesPerLabel();
}

void Model::setNumberOfStateLabels(int n) {
  numberOfStateLabels = std::max(n, 0);
  updateStatesPerLabel();
}

void Model::setNumberOfSequenceLabels(int n) {
  numberOfSequenceLabels = std::max(n, 0);
  weightsPerLabel.resize(static_cast<size_t>(numberOfSequenceLabels));
}

// Splits the states into consecutive blocks, one per state label. On the early return the previous
// blocks stay, so their dimensions can differ from the current sizes; readers therefore clamp to
// both.
void Model::updateStatesPerLabel() {
  if (numberOfStateLabels <= 0 || numberOfStates <= 0 || stateMatType != STATEMAT_LABELS) return;
  Matrix<int> fresh;
  fresh.create(numberOfStateLabels, numberOfStates);  // numberOfStates x numberOfStateLabels
  Vector<int> owner;
  owner.create(numberOfStates);
  // Block size is the rounded quotient, and the last label takes whatever remains. With 7 states
  // and 3 labels, 2.33 + 0.5 truncates to 2, giving states 0-1, 2-3 and 4-6. With 2 states and 5
  // labels k is 0, so each state moves on to the next label and labels 2 to 4 own no state.
  const int k = static_cast<int>(static_cast<float>(numberOfStates) / numberOfStateLabels + 0.5f);
  int label = 0, count = 0;
  for (int s = 0; s < numberOfStates; ++s) {
    fresh(s, label) = 1;
    owner[s] = label;
    ++count;
    if (count >= k && label < numberOfStateLabels - 1) {
      ++label;
      count = 0;
    }
  }
  // The dimensions are compared first so that std::equal reads only within both buffers. When
  // nothing changed, the existing matrices are left untouched.
  const bool same = fresh.getHeight() == statesPerLabel.getHeight() &&
                    fresh.getWidth() == statesPerLabel.getWidth() &&
                    std::equal(fresh.getValues(), fresh.getValues() + fresh.getLength(),
                               statesPerLabel.getValues());
  if (same) return;
  statesPerLabel = fresh;
  labelPerState = owner;
}

// ------------------------------------------------------ structure types

int Model::setAdjacencyMatType(int type, const char* fileName) {
  if (type == ADJMAT_PREDEFINED) {
    // Loading comes before the type is stored, so a failed load returns with the old type still in
    // force.
    if (!fileName || loadAdjacencyMatrix(fileName) != 0) return 1;
  }
  adjMatType = type;
  return 0;
}

int Model::setStateMatType(int type, const char* fileName) {
  if (type == STATEMAT_PREDEFINED) {
    if (!fileName || loadStateMatrix(fileName) != 0) return 1;
  }
  stateMatType = type;
  updateStatesPerLabel();
  return 0;
}

Matrix<unsigned char>* Model::getAdjacencyMatrix(DataSequence* seq) {
  if (!seq) return nullptr;
  const int n = seq->length();
  Matrix<unsigned char>* own = seq->getAdjacencyMatrix();
  // A sequence matrix smaller than the sequence cannot serve: it is treated
  // as absent.
  if (own && own->getHeight() >= n && own->getWidth() >= n) return own;
  if (adjMatType == ADJMAT_CHAIN) return makeChain(n);
  return predefAdjMat(n);
}

// Extends the existing chain instead of rebuilding it, relying on resize to keep the old entries.
// A buffer that is already large enough is returned as it is, so shorter sequences see a matrix
// bigger than themselves.
Matrix<unsigned char>* Model::makeChain(int n) {
  if (adjMat.getHeight() >= n && adjMat.getWidth() >= n) return &adjMat;
  const int m = std::min(adjMat.getHeight(), adjMat.getWidth());
  if (m == 0) adjMatIsChain = true;  // a fresh chain; a grown loaded matrix stays not one
  adjMat.resize(n, n, 0);
  // Restarts at the last old column, because that node had no successor before. Growing from 3 to
  // 5 nodes starts at i = 2, which adds (3, 2); i = 3 then adds (2, 3) and (4, 3), and i = 4 adds
  // (3, 4).
  for (int i = std::max(m - 1, 0); i < n; ++i) {
    if (i > 0) adjMat(i - 1, i) = 1;
    adjMat(i, i) = 0;
    if (i < n - 1) adjMat(i + 1, i) = 1;
  }
  return &adjMat;
}

Matrix<unsigned char>* Model::predefAdjMat(int n) {
  if (adjMat.getHeight() >= n && adjMat.getWidth() >= n) return &adjMat;
  return nullptr;
}

bool Model::coversSequence(const Matrix<int>* m, int length) const {
  return m && m->getHeight() >= numberOfStates && m->getWidth() >= length;
}

Matrix<int>* Model::getStateMatrix(DataSequence* seq) {
  if (!seq) return nullptr;
  const int n = seq->length();
  // Tested before the sequence's own matrix, since that one may have been derived from labels that
  // have changed since.
  if (stateMatType == STATEMAT_LABELS) return makeLabelsBasedStateMat(seq);
  Matrix<int>* own = seq->getStatesPerNode();
  // Unlike an undersized adjacency matrix, an undersized state matrix is not replaced by a shared
  // one: the lookup fails with null.
  if (own) return coversSequence(own, n) ? own : nullptr;
  if (stateMatType == STATEMAT_ALL) return makeFullStateMat(n);
  return predefStateMat(n);
}

Vector<int>* Model::getStateMatrix(DataSequence* seq, int node) {
  Matrix<int>* m = getStateMatrix(seq);
  if (!m || node < 0 || node >= seq->length() || node >= m->getWidth()) return nullptr;
  if (stateMatRow.getLength() != numberOfStates || stateMatRow.getWidth() != 1)
    stateMatRow.create(numberOfStates);
  // Values are stored column by column, so the stride is the matrix height, which may exceed
  // numberOfStates. The product is widened to avoid int overflow on large matrices.
  const int* column = m->getValues() + static_cast<long long>(node) * m->getHeight();
  std::copy(column, column + numberOfStates, stateMatRow.getValues());
  return &stateMatRow;
}

Matrix<int>* Model::makeFullStateMat(int n) {
  if (numberOfStates == 0) return nullptr;
  // The height must match exactly, while extra columns are harmless. Growing recreates the whole
  // matrix, so all of it is filled with ones again.
  if (stateMat.getHeight() != numberOfStates || stateMat.getWidth() < n) {
    stateMat.create(std::max(n, 0), numberOfStates);
    std::fill(stateMat.getValues(), stateMat.getValues() + stateMat.getLength(), 1);
  }
  return &stateMat;
}

Matrix<int>* Model::predefStateMat(int n) {
  // With zero states the row test in coversSequence would pass for any height, hence the separate
  // check.
  if (numberOfStates != 0 && coversSequence(&stateMat, n)) return &stateMat;
  return nullptr;
}

namespace {

// A state matrix a model derived from the state labels, with what it was
// derived from: the labels it read and the sizes and blocks it used. While
// those are unchanged the matrix is current, so a lookup compares T labels
// and the small block table instead of the T x S matrix. The matrix itself
// is the model's: nothing else writes into it.
class LabelsStateMatrix : public Matrix<int> {
 public:
  int states = -1, stateLabels = -1;
  std::vector<int> labels;  // the first min(length, labels) frame labels read
  std::vector<int> blocks;  // statesPerLabel's values
  int blocksHeight = -1, blocksWidth = -1;
};

}  // namespace

bool Model::labelsStampCurrent(const DataSequence* seq, const Matrix<int>* m) const {
  const auto* stamped = dynamic_cast<const LabelsStateMatrix*>(m);
  const Vector<int>* labels = seq->getStateLabels();
  if (!stamped || !labels) return false;
  const int n = seq->length();
  const int nbKnown = std::min(n, labels->getLength());
  return m->getHeight() == numberOfStates && m->getWidth() == n &&
         stamped->states == numberOfStates && stamped->stateLabels == numberOfStateLabels &&
         stamped->blocksHeight == statesPerLabel.getHeight() &&
         stamped->blocksWidth == statesPerLabel.getWidth() &&
         static_cast<long long>(stamped->labels.size()) == std::max(nbKnown, 0) &&
         std::equal(stamped->blocks.begin(), stamped->blocks.end(), statesPerLabel.getValues()) &&
         std::equal(stamped->labels.begin(), stamped->labels.end(), labels->getValues());
}

bool Model::labelsMatCurrent(const DataSequence* seq, const Matrix<int>* m) const {
  const int n = seq->length();
  if (m->getHeight() != numberOfStates || m->getWidth() != n) return false;
  const Vector<int>* labels = seq->getStateLabels();
  if (!labels) return false;
  const int nbKnown = std::min(n, labels->getLength());
  const int nbLabels = std::min(numberOfStateLabels, statesPerLabel.getWidth());
  const int nbRows = std::min(numberOfStates, statesPerLabel.getHeight());
  for (int node = 0; node < n; ++node) {
    const int y = node < nbKnown ? (*labels)[node] : -1;
    const bool known = y >= 0 && y < nbLabels;
    const int* column = m->getValues() + static_cast<long long>(node) * numberOfStates;
    for (int s = 0; s < numberOfStates; ++s) {
      const int expected = known && s < nbRows ? statesPerLabel(s, y) : 0;
      if (column[s] != expected) return false;
    }
  }
  return true;
}

void Model::stampLabelsMat(const DataSequence* seq, Matrix<int>* m) const {
  auto* stamped = dynamic_cast<LabelsStateMatrix*>(m);
  if (!stamped) return;
  const Vector<int>* labels = seq->getStateLabels();
  const int nbKnown = labels ? std::min(seq->length(), labels->getLength()) : 0;
  stamped->states = numberOfStates;
  stamped->stateLabels = numberOfStateLabels;
  stamped->blocksHeight = statesPerLabel.getHeight();
  stamped->blocksWidth = statesPerLabel.getWidth();
  stamped->blocks.assign(statesPerLabel.getValues(),
                         statesPerLabel.getValues() + statesPerLabel.getLength());
  if (labels)
    stamped->labels.assign(labels->getValues(), labels->getValues() + std::max(nbKnown, 0));
  else
    stamped->labels.clear();
}

Matrix<int>* Model::currentLabelsMat(DataSequence* seq) const {
  Matrix<int>* own = seq->getStatesPerNode();
  if (!own) return nullptr;
  // A matrix derived from the labels (by this or another model) is checked
  // against the current labels and blocks, so it can never be used stale.
  if (seq->statesPerNodeIsFromLabels()) {
    if (labelsStampCurrent(seq, own)) return own;
    // Something it was derived from changed (or it carries no record): the
    // matrix itself is compared with what the labels give now. Still right
    // (a relabelling that gives the same columns, say), it records the new
    // state so later lookups are cheap again.
    if (!labelsMatCurrent(seq, own)) return nullptr;
    stampLabelsMat(seq, own);
    return own;
  }
  // The sequence's own matrix (from its data files): used while it has one
  // row per state and covers every node.
  if (own->getHeight() != numberOfStates || own->getWidth() < seq->length()) return nullptr;
  return own;
}

Matrix<int>* Model::makeLabelsBasedStateMat(DataSequence* seq) {
  if (!seq || numberOfStates <= 0) return nullptr;
  if (Matrix<int>* own = currentLabelsMat(seq)) return own;
  const int n = seq->length();
  const Vector<int>* labels = seq->getStateLabels();
  if (n <= 0 || !labels) return nullptr;

  std::unique_ptr<LabelsStateMatrix> fresh(new LabelsStateMatrix());
  fresh->create(n, numberOfStates);  // numberOfStates x n, all zero
  const int nbLabels = std::min(numberOfStateLabels, statesPerLabel.getWidth());
  const int nbRows = std::min(numberOfStates, statesPerLabel.getHeight());
  const int nbKnown = std::min(n, labels->getLength());
  for (int node = 0; node < nbKnown; ++node) {
    const int y = (*labels)[node];
    if (y < 0 || y >= nbLabels) continue;  // unknown label: no state allowed
    for (int s = 0; s < nbRows; ++s) (*fresh)(s, node) = statesPerLabel(s, y);
  }
  stampLabelsMat(seq, fresh.get());
  Matrix<int>* own = fresh.release();
  seq->setStatesPerNodeFromLabels(own);
  return own;
}

// Called for the side effects on the buffers; the returned pointers are dropped, and a null result
// is not reported.
void Model::prepareSequence(DataSequence* seq) {
  if (!seq) return;
  // Chains are walked without their matrix; only other graphs are looked up.
  if (!usesImplicitChain(seq)) getAdjacencyMatrix(seq);
  getStateMatrix(seq);
}

bool Model::usesImplicitChain(const DataSequence* seq) const {
  if (!seq || adjMatType != ADJMAT_CHAIN) return false;
  const Matrix<unsigned char>* own = seq->getAdjacencyMatrix();
  const int n = seq->length();
  // Must stay the same size test as in getAdjacencyMatrix, or walkers would follow a chain while
  // the lookup returns the sequence's own graph.
  return !(own && own->getHeight() >= n && own->getWidth() >= n);
}

int Model::prepareDataSet(DataSet* data) {
  if (!data) return 0;
  // Grow the shared buffers to the longest sequence first so that no
  // later lookup resizes them.
  int longest = 0;
  for (DataSequence* seq : *data)
    if (seq) longest = std::max(longest, seq->length());
  if (stateMatType == STATEMAT_ALL) makeFullStateMat(longest);
  for (DataSequence* seq : *data) prepareSequence(seq);
  return longest;
}

bool Model::sharedLookupsReady(int longest) const {
  // Only makeFullStateMat writes a shared buffer on a lookup (the chain
  // walkers never ask for the implicit chain's matrix, and every other
  // adjacency lookup reads); it does so when stateMat lacks a row per state
  // or the columns of a sequence without a matrix of its own.
  if (stateMatType != STATEMAT_ALL || numberOfStates == 0) return true;
  return stateMat.getHeight() == numberOfStates && stateMat.getWidth() >= longest;
}

// -------------------------------------------------------------- weights

void Model::setWeights(const Vector<double>* w) {
  if (!w) return;
  // A caller may edit the vector obtained from getWeights(-1) and pass it back; then no copy is
  // needed, only the refresh. For equal shapes the values are copied into the existing storage.
  if (w != &weights) {
    if (w->getHeight() == weights.getHeight() && w->getWidth() == weights.getWidth())
      std::copy(w->getValues(), w->getValues() + w->getLength(), weights.getValues());
    else
      weights = *w;
  }
  refreshWeights();
}

Vector<double>* Model::getWeights(int seqLabel) {
  if (seqLabel == -1) return &weights;
  if (seqLabel < 0 || seqLabel >= static_cast<int>(weightsPerLabel.size())) return nullptr;
  // This is a copy of selected weights: edits to it do not reach the full vector and are
  // overwritten by the next refreshWeights.
  return &weightsPerLabel[static_cast<size_t>(seqLabel)];
}

void Model::setFeatureMask(const Matrix<int>& mask) {
  featureMask = mask;
  // The minimum with the length gives 0 rows for a mask that has rows but no columns, so no value
  // is read. The per-label vectors are not refilled here; that takes a later refreshWeights or
  // setWeights.
  const int rows = std::min(featureMask.getHeight(), featureMask.getLength());
  const int* column = featureMask.getValues();
  int count = 0;
  for (int f = 0; f < rows; ++f)
    if (column[f] != 0) ++count;
  numberOfFeaturesPerLabel = count;
}

void Model::refreshWeights() {
  if (numberOfSequenceLabels <= 0) return;
  const int rows = featureMask.getHeight();
  const int known = std::min(rows, weights.getLength());
  const double* w = weights.getValues();
  for (int y = 0; y < numberOfSequenceLabels && y < static_cast<int>(weightsPerLabel.size()); ++y) {
    Vector<double>& perLabel = weightsPerLabel[static_cast<size_t>(y)];
    const int* column = y < featureMask.getWidth()
                            ? featureMask.getValues() + static_cast<long long>(y) * rows
                            : nullptr;
    // Marks are counted first so that the vector has its final size before filling. Weights 0.5,
    // 1.5, 2.5 with mask column 1, 0, 1 give the vector 0.5, 2.5. A label without a mask column
    // ends up with an empty vector.
    int marked = 0;
    if (column)
      for (int f = 0; f < rows; ++f)
        if (column[f] != 0) ++marked;
    if (perLabel.getLength() != marked || perLabel.getWidth() != 1) perLabel.create(marked);
    if (!column) continue;
    double* out = perLabel.getValues();
    int k = 0;
    for (int f = 0; f < rows; ++f)
      if (column[f] != 0) out[k++] = f < known ? w[f] : 0.0;
  }
}

bool Model::setFeatureScaling(const Vector<double>& mean, const Vector<double>& scale) {
  const int R = mean.getLength();
  if (R == 0 || scale.getLength() != R) return false;
  for (int k = 0; k < R; ++k)
    if (!std::isfinite(mean[k]) || !std::isfinite(scale[k]) || !(scale[k] > 0)) return false;
  Vector<double> m(R, 0.0), s(R, 0.0);
  for (int k = 0; k < R; ++k) {
    m[k] = mean[k];
    s[k] = scale[k];
  }
  featureMean = m;
  featureScale = s;
  return true;
}

void Model::clearFeatureScaling() {
  featureMean = Vector<double>();
  featureScale = Vector<double>();
}
