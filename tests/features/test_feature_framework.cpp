// Feature records, the generator's layout, feature lists and label scores.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/StateBiasFeatures.h"
#include "features/WindowRawFeatures.h"
#include "support/sequences.h"

using namespace support;

// Follows one list through growth, clearing, resizing and reserving. The count and the capacity
// are separate numbers: growth must keep the stored records, and a smaller count must not give
// storage back.
TEST(Vector, GrowsKeepsRecordsAndClearKeepsStorage) {
  featureVector v;
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.getCapacity(), 0);
  // Each id is written through the pointer addElement() returns and read back after the last
  // growth, so a record lost while the storage grows would show up below.
  for (int i = 0; i < 5; ++i) v.addElement()->id = i;
  ASSERT_EQ(v.size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v.getPtr()[i].id, i);
  const int capacity = v.getCapacity();
  EXPECT_GE(capacity, 5);
  // Clearing sets the count to 0 and keeps the capacity. The generator's list, which is refilled
  // on every request, depends on this to avoid new allocations.
  v.clear();
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.getCapacity(), capacity);
  v.resize(12);
  EXPECT_EQ(v.size(), 12);
  EXPECT_GE(v.getCapacity(), 12);
  // reserve() reaches exactly the 40 asked for and leaves the 12 counted elements alone, unlike
  // resize(), which moves the count.
  v.reserve(40);
  EXPECT_EQ(v.getCapacity(), 40);
  EXPECT_EQ(v.size(), 12);
}

TEST(Vector, PrintsARecord) {
  // The initializer gives the later node before the earlier one: state 1, previous state 0, label
  // 2, node 5, previous node 4. The printed form turns this round, with i and yi for the previous
  // node and j and yj for the node itself. The second value, 7, is the global id and is not
  // printed.
  feature f{3, 7, 1.5, 1, 0, 2, 5, 4};
  std::ostringstream out;
  out << f;
  EXPECT_EQ(out.str(), "f[3] : (i=4, j=5, yi=0, yj=1, Y=2) = 1.5\n");
}

// Adds the types in the reverse of the expected order. The label-edge type counts as a node type
// despite its name, so it stands before the edge type, and the raw type, added after it, stands
// before both.
TEST(Generator, ListOrderPutsNodeTypesFirst) {
  FeatureGenerator gen;
  gen.addFeature(new EdgeFeatures());
  gen.addFeature(new LabelEdgeFeatures());
  gen.addFeature(new RawFeatures());
  const auto& list = gen.getListFeatureTypes();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->getFeatureTypeId(), RAW_FEATURE_ID);
  EXPECT_EQ(list[1]->getFeatureTypeId(), LABEL_EDGE_FEATURE_ID);
  EXPECT_EQ(list[2]->getFeatureTypeId(), EDGE_FEATURE_ID);
}

// A type placed at the end (the state bias) follows the edge types whenever
// it is added, so every id of the other types stays where it was.
TEST(Generator, ALaterTypeShiftsNoExistingId) {
  // Two frames of three raw features, no state labels, sequence label 1. The three raw features
  // set the width of the window block.
  DataSet data;
  data.push_back(makeSequence({{1, 2, 3}, {4, 5, 6}}, {}, 1));
  // Builds a fresh generator and model on each call, so no offset carries over from one layout to
  // the next. The result is flat, four numbers per type in list order, which lets whole layouts be
  // compared as vectors.
  auto layoutOf = [&](bool bias, bool biasFirst) {
    FeatureGenerator gen;
    Model m(2);
    m.setNumberOfSequenceLabels(2);
    if (bias && biasFirst) gen.addFeature(new StateBiasFeatures());
    gen.addFeature(new WindowRawFeatures(1));
    gen.addFeature(new EdgeFeatures());
    gen.addFeature(new LabelEdgeFeatures());
    if (bias && !biasFirst) gen.addFeature(new StateBiasFeatures());
    gen.initFeatures(data, m);
    std::vector<int> ids;  // per type: id, global offset, then each label's offset
    for (const FeatureType* t : gen.getListFeatureTypes()) {
      ids.push_back(t->getFeatureTypeId());
      ids.push_back(t->getIdOffset(-1));
      for (int y = 0; y < 2; ++y) ids.push_back(t->getIdOffset(y));
    }
    return ids;
  };
  const std::vector<int> plain = layoutOf(false, false);
  for (bool biasFirst : {false, true}) {
    std::vector<int> withBias = layoutOf(true, biasFirst);
    // Window 2 x 3 x 3 = 18, label-edge 2 x 2, edge 2 x 2 x 2: F = 30 before the bias.
    const std::vector<int> biasIds = {STATE_BIAS_FEATURE_ID, 30, 24, 24};
    // One more type means four more numbers. The size is asserted first because the ranges below
    // reach plain.size() elements in from the front and four in from the back. The bias starts at
    // global id 18 + 4 + 8 = 30, but at 18 + 2 + 4 = 24 under a label, since a label sees just its
    // own 2 label-edge ids and its own 4 transitions.
    ASSERT_EQ(withBias.size(), plain.size() + 4);
    EXPECT_EQ(std::vector<int>(withBias.begin(), withBias.begin() + plain.size()), plain);
    EXPECT_EQ(std::vector<int>(withBias.end() - 4, withBias.end()), biasIds);
  }
}

// Without sequence labels there is no per-label selection, so initFeatures() must not write a
// mask. A 1 x 1 matrix holding 7 is planted beforehand and has to come out unchanged.
TEST(Generator, CrfLayoutLeavesTheMaskAlone) {
  DataSet data;
  data.push_back(makeSequence({{1, 2, 3}, {4, 5, 6}}));
  Model m(2);
  Matrix<int> marker;
  marker.create(1, 1);
  marker(0, 0) = 7;
  m.setFeatureMask(marker);
  FeatureGenerator gen;
  gen.addFeature(new EdgeFeatures());
  gen.addFeature(new WindowRawFeatures(0));
  gen.initFeatures(data, m);
  const auto& list = gen.getListFeatureTypes();
  // The window type comes first although it was added second: 2 states x 1 position x 3 raw
  // features = ids 0 to 5. The 2 x 2 transitions follow at 6 to 9.
  EXPECT_EQ(list[0]->getIdOffset(-1), 0);
  EXPECT_EQ(list[0]->getNumberOfFeatures(-1), 6);
  EXPECT_EQ(list[1]->getIdOffset(-1), 6);
  EXPECT_EQ(list[1]->getNumberOfFeatures(-1), 4);
  EXPECT_EQ(gen.getNumberOfFeatures(ALL_FEATURE_TYPES, -1), 10);
  EXPECT_EQ(gen.getNumberOfFeatures(NODE_FEATURE_TYPES, -1), 6);
  EXPECT_EQ(gen.getNumberOfFeatures(EDGE_FEATURE_TYPES, -1), 4);
  // The value 9 is none of the known groups, and an unknown group counts as zero features.
  EXPECT_EQ(gen.getNumberOfFeatures(static_cast<eFeatureTypes>(9), -1), 0);
  ASSERT_EQ(m.getFeatureMask()->getLength(), 1);
  EXPECT_EQ((*m.getFeatureMask())(0, 0), 7);
}

TEST(Generator, HcrfWorkedLayout) {
  // S = 2 states, L = 3 labels, R = 2 raw features, window 0.
  DataSet data;
  data.push_back(makeSequence({{1, 2}, {3, 4}}, {}, 1));
  Model m(2, 3);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);

  const auto& list = gen.getListFeatureTypes();
  ASSERT_EQ(list.size(), 3u);
  const int expectIds[3] = {LABEL_EDGE_FEATURE_ID, WINDOW_RAW_FEATURE_ID, EDGE_FEATURE_ID};
  // Global blocks: label-edge 3 x 2 = 6 ids from 0, raw 2 x 2 = 4 from 6, edge 3 x 2 x 2 = 12 from
  // 10, 22 in total. Seen from one label the blocks shrink to 2, 4 and 4, so they start at 0, 2
  // and 6. These starts are the same for each label.
  const int expectOffset[3] = {0, 6, 10}, expectCount[3] = {6, 4, 12};
  const int expectLabelOffset[3] = {0, 2, 6}, expectLabelCount[3] = {2, 4, 4};
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(list[t]->getFeatureTypeId(), expectIds[t]);
    EXPECT_EQ(list[t]->getIdOffset(-1), expectOffset[t]);
    EXPECT_EQ(list[t]->getNumberOfFeatures(-1), expectCount[t]);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(list[t]->getIdOffset(y), expectLabelOffset[t]);
      EXPECT_EQ(list[t]->getNumberOfFeatures(y), expectLabelCount[t]);
    }
  }
  EXPECT_EQ(gen.getNumberOfFeatures(ALL_FEATURE_TYPES, -1), 22);

  // The mask has one row per global id and one column per label, and a 1 means that the label uses
  // the id. For label 1 these are rows 2 and 3, the shared raw rows 6 to 9 and rows 14 to 17, ten
  // in all.
  const Matrix<int>& mask = *m.getFeatureMask();
  ASSERT_EQ(mask.getHeight(), 22);
  ASSERT_EQ(mask.getWidth(), 3);
  for (int y = 0; y < 3; ++y) {
    for (int f = 0; f < 22; ++f) {
      const bool marked = f == 2 * y || f == 2 * y + 1 || (f >= 6 && f <= 9) ||
                          (f >= 10 + 4 * y && f <= 13 + 4 * y);
      EXPECT_EQ(mask(f, y), marked ? 1 : 0) << "row " << f << " label " << y;
    }
    EXPECT_EQ(gen.getNumberOfFeatures(ALL_FEATURE_TYPES, y), 10);
  }
  EXPECT_EQ(m.getNumberOfFeaturesPerLabel(), 10);

  Vector<double> w;
  w.create(22);
  // Each weight equals its own global id, so the vector read back for label 1 directly shows which
  // rows were picked, in ascending order.
  for (int i = 0; i < 22; ++i) w[i] = i;
  m.setWeights(&w);
  EXPECT_EQ(entries(*m.getWeights(1)), (std::vector<double>{2, 3, 6, 7, 8, 9, 14, 15, 16, 17}));
  EXPECT_EQ(gen.checkLayout(m), 0);
}

// The generator hands out one internal list and refills it on each request. A caller must
// therefore finish with the records, or copy them, before asking again.
TEST(Generator, FeatureListIsReusedWithoutAllocation) {
  DataSet data;
  data.push_back(makeSequence({{1, 2}, {3, 4}, {5, 6}}, {}, 0));
  Model m(3, 2);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  DataSequence* seq = data.at(0);

  featureVector* first = gen.getFeatures(seq, &m, 0, -1, 1);
  const int capacity = first->getCapacity();
  const feature* storage = first->getPtr();
  const int nodeRecords = first->size();
  EXPECT_EQ(nodeRecords, 3 + 6);  // label-edge per state, raw per state and raw feature
  // The arguments after the model are node, previous node and label. A previous node of -1 asks
  // for node records; 0 asks for the records of the edge from node 0 to node 1.
  featureVector* second = gen.getFeatures(seq, &m, 1, 0, 1);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->size(), 9);  // the edge table replaced the node records
  // The 3 x 3 transitions also make 9 records, the same count as the node request, so the size
  // alone could not tell that the contents changed. The previous node index can: node records
  // carry -1 there.
  EXPECT_EQ(second->getPtr()[0].prevNodeIndex, 0);
  for (int y = -1; y < 2; ++y)
    for (int n = 0; n < 3; ++n) {
      gen.getFeatures(seq, &m, n, -1, y);
      if (n > 0) gen.getFeatures(seq, &m, n, n - 1, y);
    }
  // Equal capacity and an equal address after requests for every node, chain edge and label show
  // that the storage was not replaced.
  EXPECT_EQ(first->getCapacity(), capacity);
  EXPECT_EQ(first->getPtr(), storage);
}

TEST(Generator, EvaluateLabelsMatchesAHandSum) {
  // crf layout: WindowRawFeatures(0) ids 0..3 (R = 2, S = 2), EdgeFeatures ids 4..7.
  DataSet data;
  data.push_back(makeSequence({{0.5, -1}, {2, 3}, {-4, 0.25}}, {1, 0, 1}));
  Model m(2);
  FeatureGenerator gen;
  addCrfTypes(gen);
  gen.initFeatures(data, m);
  // The first four weights belong to raw ids 2s + k, the last four to transitions 4 + 2i + j. With
  // states 1, 0, 1 the nodes give -0.55, -0.4 and -1.025, the transitions 1 to 0 and 0 to 1 give
  // 1.7 and -1.3, and the score is -1.575.
  Vector<double> w = makeVector({0.1, -0.2, 0.3, 0.7, 1.1, -1.3, 1.7, 1.9});
  m.setWeights(&w);
  const double raw[3][2] = {{0.5, -1}, {2, 3}, {-4, 0.25}};
  const int y[3] = {1, 0, 1};
  double expected = 0;
  for (int n = 0; n < 3; ++n)
    for (int k = 0; k < 2; ++k) expected += w[2 * y[n] + k] * raw[n][k];
  for (int n = 1; n < 3; ++n) expected += w[4 + 2 * y[n - 1] + y[n]];
  EXPECT_NEAR(gen.evaluateLabels(data.at(0), &m, -1), expected, 1e-12);

  // One node: node features only.
  std::unique_ptr<DataSequence> single(makeSequence({{2, 5}}, {0}));
  EXPECT_NEAR(gen.evaluateLabels(single.get(), &m, -1), 0.1 * 2 - 0.2 * 5, 1e-12);
  // No labels, or no weights for the label: nothing to score.
  std::unique_ptr<DataSequence> unlabelled(makeSequence({{2, 5}}));
  EXPECT_EQ(gen.evaluateLabels(unlabelled.get(), &m, -1), 0.0);
  EXPECT_EQ(gen.evaluateLabels(single.get(), &m, 3), 0.0);
}

TEST(Generator, EvaluateLabelsOnTheSequenceGraph) {
  // crf layout, S = 2, R = 1: raw ids 0..1 (2s), edge ids 2..5 (2 + 2i + j).
  DataSet data;
  data.push_back(makeSequence({{1.5}, {-2}, {0.5}, {3}}, {1, 0, 0, 1}));
  DataSequence* seq = data.at(0);
  Model m(2);
  FeatureGenerator gen;
  addCrfTypes(gen);
  gen.initFeatures(data, m);
  Vector<double> w = makeVector({0.3, -0.7, 1.1, -1.3, 1.7, 2.3});
  m.setWeights(&w);
  const double raw[4] = {1.5, -2, 0.5, 3};
  const int s[4] = {1, 0, 0, 1};
  double nodes = 0;
  for (int n = 0; n < 4; ++n) nodes += w[s[n]] * raw[n];
  // The first argument is the earlier node and picks the row of the transition table: edge(0, 1)
  // has states 1 and 0 and reads w[2 + 2 + 0] = 1.7.
  auto edge = [&](int a, int b) { return w[2 + 2 * s[a] + s[b]]; };

  // The sequence has no matrix of its own yet, so the edges join each node to the one before it.
  // Nodes give -3.6 and edges 1.7 + 1.1 - 1.3 = 1.5, hence -2.1.
  const double onModelChain = gen.evaluateLabels(seq, &m, -1);
  EXPECT_NEAR(onModelChain, nodes + edge(0, 1) + edge(1, 2) + edge(2, 3), 1e-12);

  // The same chain as the sequence's own matrix: the full scan agrees.
  Matrix<unsigned char>* chain = new Matrix<unsigned char>();
  chain->create(4, 4);
  // Both triangles are filled, as in a symmetric matrix, yet each edge must be counted once for
  // the score to stay the same.
  for (int i = 1; i < 4; ++i) (*chain)(i - 1, i) = (*chain)(i, i - 1) = 1;
  seq->setAdjacencyMatrix(chain);
  EXPECT_NEAR(gen.evaluateLabels(seq, &m, -1), onModelChain, 1e-12);

  // A tree 0-2, 1-2, 2-3; any non-zero entry is an edge, the lower triangle
  // is not read.
  Matrix<unsigned char>* tree = new Matrix<unsigned char>();
  tree->create(4, 4);
  (*tree)(0, 2) = 1;
  (*tree)(1, 2) = 2;
  (*tree)(2, 3) = 1;
  (*tree)(1, 0) = 1;
  seq->setAdjacencyMatrix(tree);
  EXPECT_NEAR(gen.evaluateLabels(seq, &m, -1), nodes + edge(0, 2) + edge(1, 2) + edge(2, 3), 1e-12);
}

// Scores the same states under each label in turn, not just under the label 2 stored in the
// sequence. The raw part is shared and gives 3.5 each time; label-edge and transition weights come
// from the label's own block. The totals are 1, 5 and 9 for labels 0, 1 and 2.
TEST(Generator, EvaluateLabelsWithSequenceLabelUsesItsBlock) {
  DataSet data;
  data.push_back(makeSequence({{1, 2}, {3, -1}}, {1, 0}, 2));
  Model m(2, 3);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  Vector<double> w;
  w.create(22);
  for (int i = 0; i < 22; ++i) w[i] = 0.5 * i - 3;
  m.setWeights(&w);
  // Global ids: label-edge 2y + s, raw 6 + 2s + k, edge 10 + 4y + 2i + j.
  const double raw[2][2] = {{1, 2}, {3, -1}};
  const int s[2] = {1, 0};
  for (int label = 0; label < 3; ++label) {
    double expected = 0;
    for (int n = 0; n < 2; ++n) {
      expected += w[2 * label + s[n]];
      for (int k = 0; k < 2; ++k) expected += w[6 + 2 * s[n] + k] * raw[n][k];
    }
    expected += w[10 + 4 * label + 2 * s[0] + s[1]];
    EXPECT_NEAR(gen.evaluateLabels(data.at(0), &m, label), expected, 1e-12) << label;
  }
}

TEST(Generator, GetAllFeaturesDescribesEveryId) {
  DataSet data;
  data.push_back(makeSequence({{1, 2}}));
  Model m(2, 3);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  // The second argument is the number of raw features to describe. No sequence is involved, so
  // some record fields take another meaning: nodeIndex holds the type's identifier, not a
  // position.
  featureVector* all = gen.getAllFeatures(&m, 2);
  ASSERT_EQ(all->size(), 22);
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ((*all)[i].id, i);
    EXPECT_EQ((*all)[i].globalId, i);
  }
  // Label-edge: (y, s) = (1, 1) at id 3; raw: s = 1, k = 0 at id 8; edge: y = 2, i = 1, j = 0 at
  // id 20.
  EXPECT_EQ((*all)[3].nodeIndex, LABEL_EDGE_FEATURE_ID);
  EXPECT_EQ((*all)[3].sequenceLabel, 1);
  EXPECT_EQ((*all)[3].nodeState, 1);
  EXPECT_EQ((*all)[8].nodeIndex, WINDOW_RAW_FEATURE_ID);
  EXPECT_EQ((*all)[8].nodeState, 1);
  // For a raw feature, value holds the index k of the raw feature instead of a measurement: ids 8
  // and 9 are k = 0 and k = 1 of state 1.
  EXPECT_EQ((*all)[8].value, 0.0);
  EXPECT_EQ((*all)[9].value, 1.0);
  EXPECT_EQ((*all)[20].nodeIndex, EDGE_FEATURE_ID);
  EXPECT_EQ((*all)[20].sequenceLabel, 2);
  EXPECT_EQ((*all)[20].prevNodeState, 1);
  EXPECT_EQ((*all)[20].nodeState, 0);
  // More raw features than the layout holds: ids stay inside the blocks.
  featureVector* wider = gen.getAllFeatures(&m, 5);
  for (const feature& f : *wider) EXPECT_LT(f.id, 22);
}
