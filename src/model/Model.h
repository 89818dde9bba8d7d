// Model: sizes (states, state labels, sequence labels), graph structure,
// allowed states per node, the weight vector with its per-sequence-label
// views, and the feature mask; plus the model file (ModelFile.cpp).
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "data/DataSequence.h"
#include "data/Matrix.h"

class DataSet;

// Adjacency matrix type codes (adjMatType). Any other non-zero code behaves
// like ADJMAT_PREDEFINED without a loaded file.
enum {
  ADJMAT_CHAIN = 0,      // every sequence is a chain; adjMat grows to the longest length asked for
  ADJMAT_PREDEFINED = 1  // one matrix loaded by loadAdjacencyMatrix serves all sequences
};

// State matrix type codes (stateMatType). Any code other than 0 and 1
// behaves like STATEMAT_PREDEFINED without a loaded file.
enum {
  STATEMAT_ALL = 0,        // every state allowed at every node
  STATEMAT_LABELS = 1,     // at node n only the states of the node's state label (statesPerLabel)
  STATEMAT_PREDEFINED = 2  // one matrix loaded by loadStateMatrix serves all sequences
};

// Matrix conventions:
// - adjacency matrix of an N-node sequence: N x N, entry (p, q) non-zero when
//   nodes p and q are joined; symmetric, zero diagonal. Edges are the pairs
//   p < q with entry 1, numbered row by row.
// - state matrix of an N-node sequence: numberOfStates rows x N columns,
//   entry (s, n) non-zero when state s is allowed at node n.
//
// Lookups that change buffers (not safe to run on several threads at once):
// - getAdjacencyMatrix(seq) under ADJMAT_CHAIN grows adjMat (makeChain); the
//   chain walkers avoid it (usesImplicitChain), so only callers that need
//   the matrix itself pay its T x T bytes;
// - getStateMatrix(seq) under STATEMAT_ALL grows stateMat (makeFullStateMat);
//   under STATEMAT_LABELS it builds, or rebuilds when it no longer matches
//   the labels, the sequence's own state matrix (makeLabelsBasedStateMat);
// - getStateMatrix(seq, node) overwrites stateMatRow on every call.
// prepareSequence(seq) / prepareDataSet(data) run them ahead of time; after
// that, and as long as sizes, types, labels and statesPerLabel do not
// change, getStateMatrix(seq) (and getAdjacencyMatrix(seq) off the implicit
// chain) only read. getStateMatrix(seq, node) always writes stateMatRow;
// concurrent callers read column `node` of getStateMatrix(seq) instead.
class Model {
 public:
  // Each argument greater than 0 is applied: states, sequence labels, state
  // labels (in this order); then both structure types are set to 0.
  Model(int numberOfStates = -1, int numberOfSequenceLabels = -1, int numberOfStateLabels = -1);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // ---- sizes ----
  // Store the value (negative values are taken as 0) and rebuild
  // statesPerLabel / labelPerState (updateStatesPerLabel).
  void setNumberOfStates(int n);
  void setNumberOfStateLabels(int n);
  // Stores n (negative taken as 0) and resizes weightsPerLabel to n entries
  // (extra entries dropped from the end, new ones empty). refreshWeights
  // refills them.
  void setNumberOfSequenceLabels(int n);
  int getNumberOfStates() const { return numberOfStates; }
  int getNumberOfSequenceLabels() const { return numberOfSequenceLabels; }
  int getNumberOfStateLabels() const { return numberOfStateLabels; }
  int getNumberOfFeaturesPerLabel() const { return numberOfFeaturesPerLabel; }
  int getDebugLevel() const { return debugLevel; }
  void setDebugLevel(int level) { debugLevel = level; }
  int getAdjencyMatType() const { return adjMatType; }
  int getStateMatType() const { return stateMatType; }

  // Pointers to the fields themselves (not owned by the caller).
  Matrix<int>* getStatesPerLabel() {
    return &statesPerLabel;
  }  // numberOfStates x numberOfStateLabels
  Vector<int>* getLabelPerState() { return &labelPerState; }  // numberOfStates entries
  Matrix<int>* getFeatureMask() { return &featureMask; }      // F x numberOfSequenceLabels
  Matrix<unsigned char>* getInternalAdjencyMatrix() { return &adjMat; }
  Matrix<int>* getInternalStateMatrix() { return &stateMat; }

  // ---- structure types ----
  // For type 1 (ADJMAT_PREDEFINED) the file name is loaded with
  // loadAdjacencyMatrix; a null name or a failed load returns 1 and keeps the
  // previous type. Otherwise stores the type and returns 0.
  int setAdjacencyMatType(int type, const char* fileName = nullptr);
  // The same for type 2 (STATEMAT_PREDEFINED) with loadStateMatrix; on
  // success also calls updateStatesPerLabel.
  int setStateMatType(int type, const char* fileName = nullptr);
  // Read one matrix block from the named file into adjMat (N x N) or stateMat
  // (numberOfStates x N). 1 for a null name, a missing file or an unreadable
  // block (the matrix keeps its content, the kept file name is dropped); 0 on
  // success. Nothing is printed.
  int loadAdjacencyMatrix(const char* fileName);
  int loadStateMatrix(const char* fileName);

  // Adjacency matrix for the sequence (not owned by the caller): the
  // sequence's own one if it has one covering every node (at least length
  // rows and columns; a smaller one is treated as absent); else for
  // ADJMAT_CHAIN makeChain(length); else adjMat when it has at least length
  // rows and columns; else null.
  Matrix<unsigned char>* getAdjacencyMatrix(DataSequence* seq);
  // &adjMat grown to a chain of at least n nodes.
  Matrix<unsigned char>* makeChain(int n);
  // True when a is the model's own chain (adjMat as makeChain built it, not
  // a loaded matrix): its only entries below any length are (i - 1, i) and
  // (i, i - 1), so walkers may visit just those.
  bool isOwnChain(const Matrix<unsigned char>* a) const {
    return adjMatType == ADJMAT_CHAIN && a == &adjMat && adjMatIsChain;
  }
  // &adjMat when it has at least n rows (and columns), else null.
  Matrix<unsigned char>* predefAdjMat(int n);

  // State matrix for the sequence (at least numberOfStates rows x length
  // columns, not owned by the caller), or null when none is available:
  // - STATEMAT_LABELS: makeLabelsBasedStateMat(seq), which keeps the
  //   sequence's own matrix while it fits;
  // - otherwise the sequence's own matrix when it has one: returned when it
  //   has at least numberOfStates rows and length columns, null when not;
  // - STATEMAT_ALL: makeFullStateMat(length) (null when numberOfStates is 0);
  // - other codes: predefStateMat(length).
  Matrix<int>* getStateMatrix(DataSequence* seq);
  // Column `node` of getStateMatrix(seq), copied into stateMatRow (one entry
  // per state; overwritten by the next call). Null when the matrix is null or
  // node is outside 0..length-1.
  Vector<int>* getStateMatrix(DataSequence* seq, int node);
  // &stateMat, grown to numberOfStates x n of ones unless it already has
  // numberOfStates rows and at least n columns; null when numberOfStates is 0.
  Matrix<int>* makeFullStateMat(int n);
  // &stateMat when it has at least numberOfStates rows and n columns and
  // numberOfStates is not 0; else null.
  Matrix<int>* predefStateMat(int n);
  // Builds the sequence's state matrix (numberOfStates x length) from its
  // state labels, entry (s, n) = statesPerLabel(s, label of node n), hands it
  // to the sequence (DataSequence::setStatesPerNodeFromLabels) and returns it.
  // A matrix derived from the labels is reused only while it equals what the
  // current labels, sizes and statesPerLabel give (checked on every lookup,
  // so it cannot go stale: changed labels, sizes or blocks rebuild it). The
  // matrix records the labels and blocks it was built from, so the check
  // compares those (O(length)) and looks at the matrix only when they
  // changed; the matrix is the model's and is not written by others. A
  // matrix the sequence got elsewhere (data files) is kept while it has
  // numberOfStates rows and at least length columns, rebuilt otherwise.
  // A node whose state label is outside 0..numberOfStateLabels-1 (or beyond
  // the label vector) gets an all-zero column: no state allowed. Null when
  // the model has no states or the sequence has no frames or no labels (the
  // sequence is left as it was).
  Matrix<int>* makeLabelsBasedStateMat(DataSequence* seq);
  // Rebuilds statesPerLabel and labelPerState (only under STATEMAT_LABELS
  // with states and state labels > 0; otherwise leaves them as they are).
  void updateStatesPerLabel();

  // True when the sequence's graph is the model's chain (ADJMAT_CHAIN and no
  // adjacency matrix of the sequence's own covering it): edges (i - 1, i)
  // only. Walkers use it instead of the chain matrix, which costs T x T.
  bool usesImplicitChain(const DataSequence* seq) const;

  // Runs the buffer-changing lookups for the sequence ahead of time (grows
  // stateMat, builds or rebuilds the label-based state matrix, and for
  // graphs other than the implicit chain grows adjMat), so that later
  // getStateMatrix(seq) (and getAdjacencyMatrix(seq) off the chain) only
  // read.
  void prepareSequence(DataSequence* seq);
  // The same for every sequence of data, the shared buffers grown to its
  // longest sequence first; returns that sequence's frames (0 for none).
  int prepareDataSet(DataSet* data);
  // True while the lookups of any sequence of at most `longest` frames
  // write nothing the model shares between sequences, as prepareDataSet of
  // a set whose longest sequence has that many frames leaves the model: no
  // change of states or structure type since has made stateMat due for
  // growing or rebuilding. What a lookup may still write concerns its own
  // sequence alone (a label-based state matrix checked against changed
  // labels). O(1): callers that share sequences out to threads prepare a
  // data set once and check this before each later round.
  bool sharedLookupsReady(int longest) const;

  // ---- weights ----
  // Copies *w into weights, then refreshWeights(). Null is ignored.
  void setWeights(const Vector<double>* w);
  // -1: the full weight vector (F entries). 0 <= y < numberOfSequenceLabels:
  // the per-label vector of y. Any other y: null. Not owned by the caller;
  // per-label pointers stay valid until the number of sequence labels changes.
  Vector<double>* getWeights(int seqLabel = -1);
  // Copies the mask (F x numberOfSequenceLabels); numberOfFeaturesPerLabel =
  // number of non-zero entries of its first column.
  void setFeatureMask(const Matrix<int>& mask);
  // Refills weightsPerLabel[y] with the weights whose mask entry (f, y) is
  // non-zero, in global-id order. Each per-label vector is sized from what
  // column y really marks; mask rows beyond the weight vector give 0.
  void refreshWeights();

  // ---- model file ----
  // Writes the model file; an unopenable file is skipped silently. 0 when
  // written, 1 otherwise.
  int save(const char* fileName) const;
  // Reads the model file; a missing file prints "Can't find model definition
  // file: <name>" on stderr and leaves the model unchanged. Returns 1 for a
  // missing file or a malformed one (nothing printed, model unchanged), 0
  // otherwise; callers report the failure.
  int load(const char* fileName);
  // 0 on success; 1 as soon as the stream failed.
  int write(std::ostream* out) const;
  // Digits of the weights that write and save use: 2 (the default) writes
  // two digits after the point in fixed notation; 17 writes 17 significant
  // digits, which read back as the same doubles. read accepts both.
  void setWeightPrecision(int digits) { weightPrecision = digits == 17 ? 17 : 2; }
  int getWeightPrecision() const { return weightPrecision; }
  // 0 on success; 1 on failure, with the model unchanged: the whole file is
  // read and checked before anything is applied. Absurd sizes, negative
  // counts, weights that are not finite and a weights/mask/
  // numberOfFeaturesPerLabel disagreement also fail.
  int read(std::istream* in);

  // ---- feature scaling ----
  // The standardisation the model was trained with: raw feature k enters
  // every computation as (x_k - mean[k]) / scale[k]. Both vectors have one
  // entry per raw feature, or are empty when the raw features are used as
  // they are. The model file keeps them in an optional last section.
  // setFeatureScaling needs two vectors of one length, finite means and
  // finite scales above 0; false (nothing changed) otherwise.
  bool setFeatureScaling(const Vector<double>& mean, const Vector<double>& scale);
  void clearFeatureScaling();
  bool hasFeatureScaling() const { return featureMean.getLength() > 0; }
  const Vector<double>& getFeatureMean() const { return featureMean; }
  const Vector<double>& getFeatureScale() const { return featureScale; }

 private:
  // True when m has at least numberOfStates rows and length columns.
  bool coversSequence(const Matrix<int>* m, int length) const;
  // The matrix the sequence carries when it can serve under STATEMAT_LABELS
  // (a label-derived one equal to the current labels, or a fitting one
  // from the data files); null otherwise.
  Matrix<int>* currentLabelsMat(DataSequence* seq) const;
  // True when m is exactly the label-based matrix of seq (numberOfStates x
  // length, entries from the labels and statesPerLabel): O(length x states).
  bool labelsMatCurrent(const DataSequence* seq, const Matrix<int>* m) const;
  // True when m was derived by makeLabelsBasedStateMat and the labels, sizes
  // and blocks it recorded are the current ones: O(length + blocks). False
  // says nothing (labelsMatCurrent decides).
  bool labelsStampCurrent(const DataSequence* seq, const Matrix<int>* m) const;
  // Records in m (when it is a matrix makeLabelsBasedStateMat made) the
  // labels, sizes and blocks it now matches.
  void stampLabelsMat(const DataSequence* seq, Matrix<int>* m) const;

  int numberOfSequenceLabels;
  int numberOfStates;
  int numberOfStateLabels;
  int numberOfFeaturesPerLabel;
  Vector<double> weights;                       // F entries, index = global feature id
  std::vector<Vector<double>> weightsPerLabel;  // numberOfSequenceLabels vectors
  int debugLevel;
  int weightPrecision = 2;  // digits of the weights in the model file (2 or 17)
  int adjMatType;
  int stateMatType;
  char* adjMatFileName;
  char* stateMatFileName;
  Matrix<unsigned char> adjMat;  // N x N: grown chain (type 0) or loaded matrix (type 1)
  bool adjMatIsChain = true;     // adjMat holds only the chain that makeChain grew
  Matrix<int> stateMat;          // numberOfStates x N: all ones (type 0) or loaded (type 2)
  Matrix<int> featureMask;       // F x numberOfSequenceLabels
  Matrix<int> statesPerLabel;    // numberOfStates x numberOfStateLabels
  Vector<int> stateMatRow;       // numberOfStates entries
  Vector<int> labelPerState;     // numberOfStates entries
  Vector<double> featureMean;    // R entries, or empty: no scaling
  Vector<double> featureScale;   // R entries (each > 0), or empty
};

std::ostream& operator<<(std::ostream& out, const Model& m);
std::istream& operator>>(std::istream& in, Model& m);
