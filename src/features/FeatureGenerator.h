// FeatureGenerator: owns the feature types of a toolbox, lays out the global
// id space (the layout of the weight vector) and the model's feature mask,
// and hands out the concatenated feature lists; plus the features file
// (FeaturesFile.cpp).
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <vector>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "features/FeatureType.h"
#include "features/feature.h"
#include "model/Model.h"

// Selector of getNumberOfFeatures.
enum eFeatureTypes {
  ALL_FEATURE_TYPES = 0,
  EDGE_FEATURE_TYPES = 1,  // types whose isEdgeFeatureType() is true
  NODE_FEATURE_TYPES = 2   // the others
};

class FeatureGenerator {
 public:
  using FeatureTypeList = std::vector<FeatureType*>;

  FeatureGenerator();
  // A view of another generator: the same feature types (borrowed, not
  // deleted by the view) with a feature list of its own, so that several
  // threads can each list features while the source's types stay unchanged.
  struct SharedTypes {};
  FeatureGenerator(const FeatureGenerator& source, SharedTypes);
  // Makes this view list the source's current types again.
  void shareTypesOf(const FeatureGenerator& source);
  ~FeatureGenerator();
  FeatureGenerator(const FeatureGenerator&) = delete;
  FeatureGenerator& operator=(const FeatureGenerator&) = delete;

  // Takes ownership and places the type as its placement() says: FRONT
  // types in reverse order of addition, then AFTER_NODES types in order,
  // then END types in order. So the first types keep the layout of stored
  // models (node types, then edge types) and a later type shifts no id.
  void addFeature(FeatureType* type);
  // Deletes every type and empties the list.
  void clearFeatureList();
  // The list itself, in layout order.
  FeatureTypeList& getListFeatureTypes() { return listFeatureTypes; }
  const FeatureTypeList& getListFeatureTypes() const { return listFeatureTypes; }

  // Lays out the global and per-label ids of every type, reserves the
  // feature list to F records and, when the model has sequence labels,
  // builds the F x L mask and hands it to Model::setFeatureMask.
  void initFeatures(const DataSet& dataSet, Model& m);
  // Empties the list, lets every type append its features for node nodeIndex
  // (prevNodeIndex -1) or edge (prevNodeIndex, nodeIndex) under sequence
  // label seqLabel (-1 for none) and returns the list. The list belongs to
  // the generator and is overwritten by the next call (single caller).
  // Allocates nothing after initFeatures.
  featureVector* getFeatures(DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                             int seqLabel = -1);
  // The same with one descriptive record per global id (nbRawFeatures = rows
  // of the raw-feature matrix of the data set's first sequence).
  featureVector* getAllFeatures(Model* m, int nbRawFeatures);
  // Sum of the selected types' getNumberOfFeatures(seqLabel): F for
  // (ALL_FEATURE_TYPES, -1), the length of getWeights(y) for a label y. Any
  // other selector gives 0.
  int getNumberOfFeatures(eFeatureTypes typeFeature = ALL_FEATURE_TYPES, int seqLabel = -1) const;
  // Score of the sequence's own state labels under Model::getWeights(seqLabel):
  // node features whose nodeState is the node's label, then edge features
  // (m, n) for every non-zero adjacency entry, m < n, matching both labels.
  // 0 for a sequence without (enough) state labels or a label without weights;
  // ids outside the weight vector are skipped.
  double evaluateLabels(DataSequence* seq, Model* m, int seqLabel = -1);

  // 0 when every type's global block lies inside the model's full weight
  // vector and every per-label block inside getWeights(y); 1 otherwise (for
  // example after loading a features file that does not belong to the model).
  int checkLayout(Model& m) const;

  // Features file: one section per type in list order. save skips an
  // unopenable file silently; load prints "Can't find features definition
  // file: <name>" on stderr for a missing one. Results: 0 on success, 1 when
  // the file did not open or a section failed (callers may ignore it).
  int save(const char* fileName) const;
  int load(const char* fileName);
  // Sections on a stream: write stops at the first failed section. read
  // reads and checks every section first (sizes, and the sums of the counts
  // over the types, within 2^30) and applies them only when all are good:
  // 0 then, else 1 with every type as it was.
  int write(std::ostream& out) const;
  int read(std::istream& in);

 private:
  FeatureTypeList listFeatureTypes;  // owned types (borrowed in a view), in layout order
  bool ownsTypes = true;
  std::ptrdiff_t nbAtEnd = 0;  // END types, the last entries of the list
  featureVector featureList;   // reused by getFeatures/getAllFeatures
};
