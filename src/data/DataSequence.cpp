/*
 * Keeps the matrices and vectors of one sequence as raw owning pointers, freed together on
 * destruction. The setters share one replacement helper, while load reads a block per given stream
 * into a new container and hands it over only once it has parsed. The dump walks the frames, which
 * are the columns of the raw features.
 */
#include "data/DataSequence.h"

#include <memory>

DataSequence::DataSequence()
    : sequenceLabel(0),
      stateLabels(nullptr),
      statesPerNode(nullptr),
      adjacencyMatrix(nullptr),
      precomputedFeatures(nullptr),
      estimatedSequenceLabel(0),
      estimatedStateLabels(nullptr),
      estimatedProbabilitiesPerStates(nullptr) {}

DataSequence::DataSequence(Matrix<double>* features, Vector<int>* labels, int label)
    : DataSequence() {
  // The delegated constructor has already nulled the other pointers, so the destructor can delete
  // them all.
  precomputedFeatures = features;
  stateLabels = labels;
  sequenceLabel = label;
}

DataSequence::~DataSequence() {
  delete adjacencyMatrix;
  delete stateLabels;
  delete statesPerNode;
  delete precomputedFeatures;
  delete estimatedStateLabels;
  delete estimatedProbabilitiesPerStates;
}

namespace {
template <class P>
void replaceOwned(P*& field, P* value) {
  // Setting the object already held must not free it, or the field would dangle.
  if (field != value) delete field;
  field = value;
}
}  // namespace

void DataSequence::setStateLabels(Vector<int>* v) {
  replaceOwned(stateLabels, v);
}
void DataSequence::setStatesPerNode(Matrix<int>* m) {
  // Compare before replacing: afterwards the field equals m and the mark would never be cleared.
  if (m != statesPerNode) statesPerNodeFromLabels = false;
  replaceOwned(statesPerNode, m);
}
void DataSequence::setStatesPerNodeFromLabels(Matrix<int>* m) {
  setStatesPerNode(m);
  // Set last, because setStatesPerNode clears the mark when the matrix changes.
  statesPerNodeFromLabels = m != nullptr;
}
void DataSequence::setAdjacencyMatrix(Matrix<unsigned char>* m) {
  replaceOwned(adjacencyMatrix, m);
}
void DataSequence::setPrecomputedFeatures(Matrix<double>* m) {
  replaceOwned(precomputedFeatures, m);
}
void DataSequence::setEstimatedStateLabels(Vector<int>* v) {
  replaceOwned(estimatedStateLabels, v);
}
void DataSequence::setEstimatedProbabilitiesPerStates(Matrix<double>* m) {
  replaceOwned(estimatedProbabilitiesPerStates, m);
}

namespace {
// Reads one block into a fresh container; stores it on success.
template <class C, class P>
bool loadField(std::istream* in, P*& field) {
  std::unique_ptr<C> fresh(new C());
  // On failure the unique_ptr frees the partial container and the field stays as it was.
  if (fresh->read(in) != 0) return false;
  delete field;  // fields are empty on the fresh sequences load is used on
  field = fresh.release();
  return true;
}
}  // namespace

int DataSequence::load(std::istream* features, std::istream* labels, std::istream* adjacency,
                       std::istream* states) {
  if (!features && !labels && !adjacency && !states) return 1;
  // A failure at a later stream keeps the fields already loaded, and the earlier streams stay
  // advanced past their blocks.
  if (features && !loadField<Matrix<double>>(features, precomputedFeatures)) return 1;
  if (labels && !loadField<Vector<int>>(labels, stateLabels)) return 1;
  if (adjacency && !loadField<Matrix<unsigned char>>(adjacency, adjacencyMatrix)) return 1;
  if (states && !loadField<Matrix<int>>(states, statesPerNode)) return 1;
  return 0;
}

std::ostream& operator<<(std::ostream& out, const DataSequence& seq) {
  const Matrix<double>* f = seq.getPrecomputedFeatures();
  const Vector<int>* y = seq.getStateLabels();
  const int n = seq.length();
  for (int i = 0; i < n; ++i) {
    if (f) {
      out << "f(:," << i << ") = [";
      for (int k = 0; k < f->getHeight(); ++k) out << (*f)(k, i) << " ";
      out << "\n";
    }
    // Labels may be fewer than frames: with 5 frames and 3 labels, y is printed for frames 0 to 2
    // only.
    if (y && i < y->getLength()) out << "y(" << i << ") = " << (*y)[i] << "\n";
  }
  return out;
}
