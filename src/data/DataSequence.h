// One training or test example: raw observations of every frame (or node),
// optional frame labels, a sequence label, an optional graph and state
// matrix, and the estimates written by testing.
#pragma once

#include <istream>
#include <ostream>

#include "data/Matrix.h"

class DataSequence {
 public:
  DataSequence();
  // Takes ownership of features and stateLabels.
  DataSequence(Matrix<double>* features, Vector<int>* stateLabels, int sequenceLabel);
  ~DataSequence();
  DataSequence(const DataSequence&) = delete;
  DataSequence& operator=(const DataSequence&) = delete;

  // Number of frames: the width of the raw-feature matrix, 0 without one.
  // (Inline: sorts and loops over sequences call it per comparison.)
  int length() const { return precomputedFeatures ? precomputedFeatures->getWidth() : 0; }

  int getSequenceLabel() const { return sequenceLabel; }
  Vector<int>* getStateLabels() const { return stateLabels; }
  // Label of frame i (labels must be present; no range check).
  int getStateLabels(int i) const { return (*stateLabels)[i]; }
  Matrix<int>* getStatesPerNode() const { return statesPerNode; }
  Matrix<unsigned char>* getAdjacencyMatrix() const { return adjacencyMatrix; }
  Matrix<double>* getPrecomputedFeatures() const { return precomputedFeatures; }
  int getEstimatedSequenceLabel() const { return estimatedSequenceLabel; }
  Vector<int>* getEstimatedStateLabels() const { return estimatedStateLabels; }
  Matrix<double>* getEstimatedProbabilitiesPerStates() const {
    return estimatedProbabilitiesPerStates;
  }

  void setSequenceLabel(int y) { sequenceLabel = y; }
  void setEstimatedSequenceLabel(int y) { estimatedSequenceLabel = y; }

  // Each setter deletes the object the field held (unless it is the same
  // object) and takes ownership of the new one; null empties the field.
  void setStateLabels(Vector<int>* v);
  void setStatesPerNode(Matrix<int>* m);
  // The same for a matrix a model derived from the state labels; the mark
  // lasts until the matrix is replaced, so the model can tell its own
  // (re-checkable against the labels) from one the user gave.
  void setStatesPerNodeFromLabels(Matrix<int>* m);
  bool statesPerNodeIsFromLabels() const { return statesPerNodeFromLabels; }
  void setAdjacencyMatrix(Matrix<unsigned char>* m);
  void setPrecomputedFeatures(Matrix<double>* m);
  void setEstimatedStateLabels(Vector<int>* v);
  void setEstimatedProbabilitiesPerStates(Matrix<double>* m);

  // Reads the next block of every non-null stream into a fresh sequence.
  // 0 on success; 1 when all streams are null or a block failed to read.
  int load(std::istream* features, std::istream* stateLabels, std::istream* adjacency,
           std::istream* statesPerNode);

 private:
  int sequenceLabel;
  Vector<int>* stateLabels;                // frames x 1
  Matrix<int>* statesPerNode;              // states x nodes
  bool statesPerNodeFromLabels = false;    // statesPerNode was derived from the labels by a model
  Matrix<unsigned char>* adjacencyMatrix;  // nodes x nodes
  Matrix<double>* precomputedFeatures;     // raw features x frames
  int estimatedSequenceLabel;
  Vector<int>* estimatedStateLabels;  // frames x 1
  Matrix<double>* estimatedProbabilitiesPerStates;
};

// Diagnostic dump: "f(:,i) = [..." and "y(i) = ..." lines per frame.
std::ostream& operator<<(std::ostream& out, const DataSequence& seq);
