// FeatureType: the base of every feature type. A type owns a contiguous
// block of global ids (idOffset .. idOffset + nbFeatures - 1) and, for each
// sequence label y, a block of per-label ids (offsetPerLabel[y] ..
// offsetPerLabel[y] + nbFeaturePerLabel[y] - 1) in Model::getWeights(y).
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"
#include "features/SeededDraws.h"
#include "features/feature.h"
#include "model/Model.h"

// Bit-flag identifiers of the concrete types (featureTypeId). Stored
// features files carry them: a new type takes the next free bit.
enum {
  RAW_FEATURE_ID = 1,          // RawFeatures
  EDGE_FEATURE_ID = 2,         // EdgeFeatures
  WINDOW_RAW_FEATURE_ID = 4,   // WindowRawFeatures
  LABEL_EDGE_FEATURE_ID = 8,   // LabelEdgeFeatures
  RAW_FEATURE_SQUARE_ID = 16,  // RawFeaturesSquare
  FEATURES_ONE_ID = 32,        // FeaturesOne
  STATE_BIAS_FEATURE_ID = 64   // StateBiasFeatures
};

// Where addFeature puts a type in the generator's list (the list order is
// the weight layout). The first types keep the order stored models were
// laid out in: node types at the front, edge types after them. Any later
// type goes to the very end, so adding it shifts no existing id.
enum class FeaturePlacement { FRONT, AFTER_NODES, END };

// The weights a type needs for S states, L sequence labels and R raw
// features: perRaw x R + fixed (counted in floating point, so that an
// absurd size never overflows).
struct WeightCount {
  double perRaw = 0.0;
  double fixed = 0.0;
};

// What an initialisation from the data needs to give a weight its start:
// the per-raw-feature mean and population deviation over the training
// frames, the range of the uniform draws, and the training's generator.
struct WeightStart {
  enum Kind { FROM_MEAN, RANDOM_MEAN_STD, GAUSSIAN };
  Kind kind;
  const Vector<double>& mean;    // R entries
  const Vector<double>& stdDev;  // R entries (zeros for FROM_MEAN)
  double minRange;               // low end of the uniform draws
  double width;                  // |maxRange - minRange|
  SeededDraws& draws;
  // A uniform draw in [minRange, minRange + width].
  double inRange() const { return draws.uniform() * width + minRange; }
};

// How the fast chain path scores a type for one label (FeatureType::
// directTerm). The chain engine sums the term's potentials itself, in the
// order getFeatures lists the records.
struct DirectTerm {
  enum Kind {
    NOT_DIRECT,  // the fast path cannot score this type: the engine uses the records
    NOTHING,     // the type lists nothing for this label
    WINDOW,      // per (window position, state, raw feature): the raw value
    SQUARE,      // per (state, raw feature): the squared raw value
    ONE,         // per (state, raw feature): 1
    INDICATOR,   // per state: 1 at every node (label-edge tables, biases)
    EDGE         // per (previous state, state) on every edge: 1
  };
  Kind kind = NOT_DIRECT;
  int window = 0;            // half-width of the WINDOW positions (0 for the others)
  long long offset = 0;      // first id in the scoring weights (getWeights(seqLabel))
  long long globalBase = 0;  // first global id (gradient)
  long long listed = 0;      // ids listed from offset on: records past them are cut
  bool shared = true;        // the same global block for every sequence label
};

class FeatureType {
 public:
  FeatureType();
  virtual ~FeatureType() = default;

  // Sizes offsetPerLabel and nbFeaturePerLabel to numberOfSequenceLabels
  // entries, all 0. Concrete types call it first, then set nbFeatures and
  // nbFeaturePerLabel.
  virtual void init(const DataSet& dataSet, const Model& m);
  // Appends the type's active features for node nodeIndex (prevNodeIndex ==
  // -1) or for the edge (prevNodeIndex, nodeIndex), for sequence label
  // seqLabel (-1 for none). Ids never leave the type's block: a label outside
  // offsetPerLabel yields nothing, and records whose id would pass the block
  // (data or model sizes other than the layout was made for) are not added.
  // Allocates nothing once the list has room.
  virtual void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                           int prevNodeIndex, int seqLabel) = 0;
  // Appends one descriptive record per global id of the type.
  virtual void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) = 0;
  // Marks rows idOffset .. idOffset + nbFeatures - 1 in every column (the
  // type is shared by all labels). featureMask: F x numberOfSequenceLabels.
  // Rows outside the mask are skipped.
  virtual void computeFeatureMask(Matrix<int>& featureMask, const Model& m);
  // Features file section: "idOffset nbFeatures" line, then the offsetPerLabel
  // and nbFeaturePerLabel blocks (columns). read: 0 on success, 1 on failure;
  // negative or absurd values and two-dimensional blocks fail and leave
  // the type as it was. write: result of the last block.
  virtual int read(std::istream& in);
  virtual int write(std::ostream& out) const;
  virtual const std::string& getFeatureTypeName() const { return featureTypeName; }
  virtual int getFeatureTypeId() const { return featureTypeId; }
  virtual bool isEdgeFeatureType() const { return false; }
  // Where addFeature puts the type (default: at the end).
  virtual FeaturePlacement placement() const { return FeaturePlacement::END; }
  // The number of weights init gives the type for S states and L sequence
  // labels (0 or less: none), per raw feature and fixed. The model size
  // check before training and the test-time layout check both use it, so
  // every type must say it (a type the check could not place would train
  // and then be refused at test).
  virtual WeightCount weightCount(double S, double L) const = 0;
  // The start of the weight of one descriptive record (getAllFeatures) under
  // an initialisation from the data. Default: a uniform draw in the range,
  // whichever the kind. Called once per record in id order, so the draws
  // follow the records.
  virtual double startWeight(const WeightStart& start, const feature& record) const;
  // The fast path's term of the type for label seqLabel with S states and
  // L sequence labels (L <= 0: none). Default: NOT_DIRECT.
  virtual DirectTerm directTerm(int S, int L, int seqLabel) const;

  Vector<int>* getOffsetPerLabel() { return &offsetPerLabel; }
  Vector<int>* getNbFeaturePerLabel() { return &nbFeaturePerLabel; }
  const Vector<int>* getOffsetPerLabel() const { return &offsetPerLabel; }
  const Vector<int>* getNbFeaturePerLabel() const { return &nbFeaturePerLabel; }
  void setOffsetPerLabel(const Vector<int>& v) { offsetPerLabel = v; }
  void setNbFeaturePerLabel(const Vector<int>& v) { nbFeaturePerLabel = v; }
  void setNumberOfFeatures(int n) { nbFeatures = n; }
  // -1, or nbFeaturePerLabel empty: nbFeatures. Else entry y of
  // nbFeaturePerLabel (0 for y outside it).
  int getNumberOfFeatures(int seqLabel = -1) const;
  // -1, or offsetPerLabel empty: sets idOffset. Else sets entry y of
  // offsetPerLabel (ignored for y outside it).
  void setIdOffset(int offset, int seqLabel = -1);
  // The id offset used for label y: entry y of offsetPerLabel when y != -1
  // and offsetPerLabel is not empty, otherwise idOffset. -1 for a label
  // outside offsetPerLabel.
  int getIdOffset(int seqLabel = -1) const;

 protected:
  // The scoring block for label seqLabel: its first id (getIdOffset) and the
  // number of ids it holds (nbFeatures for -1 or without per-label vectors,
  // else getNumberOfFeatures(seqLabel)). False when the label has no block
  // (label outside the per-label vectors or below -1, negative offsets).
  bool labelBlock(int seqLabel, int& offset, int& idLimit) const;
  // The direct term of a type whose global block serves every label (the
  // same ids for each): the label's scoring block as labelBlock finds it,
  // NOTHING for a label without one.
  DirectTerm sharedTerm(DirectTerm::Kind kind, int seqLabel, int window = 0) const;
  // Per-label mask blocks: starting at row idOffset, for each label y marks
  // the next nbFeaturePerLabel[y] rows in column y only. Rows and columns
  // outside the mask are skipped.
  void markPerLabelBlocks(Matrix<int>& featureMask, const Model& m) const;

  int idOffset;                   // first global id of this type
  int nbFeatures;                 // number of global ids of this type
  Vector<int> offsetPerLabel;     // numberOfSequenceLabels entries (or empty)
  Vector<int> nbFeaturePerLabel;  // numberOfSequenceLabels entries (or empty)
  std::string featureTypeName;
  int featureTypeId;
};
