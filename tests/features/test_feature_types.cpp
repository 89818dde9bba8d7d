// Node and edge feature types: the records they list.
#include <gtest/gtest.h>

#include <memory>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/FeaturesOne.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/RawFeaturesSquare.h"
#include "features/StateBiasFeatures.h"
#include "features/WindowRawFeatures.h"
#include "support/sequences.h"

using namespace support;

namespace {

// The fields that differ from record to record. Node, previous node and sequence label are the
// same for a whole request and are passed to expectRecords() once. The tests fill this by
// position, with the node's state before the previous node's state.
struct Expected {
  int id, globalId, nodeState, prevNodeState;
  double value;
};

// Compares a list with the expected records position by position, so the order in which a type
// lists its records is checked too.
void expectRecords(const featureVector& list, const std::vector<Expected>& expected, int nodeIndex,
                   int prevNodeIndex, int seqLabel) {
  // A wrong size leaves this helper before the loop can index past the end of expected. It ends
  // the helper alone; the calling test carries on.
  ASSERT_EQ(list.size(), static_cast<int>(expected.size()));
  for (int i = 0; i < list.size(); ++i) {
    const feature& f = list[i];
    const Expected& e = expected[static_cast<size_t>(i)];
    EXPECT_EQ(f.id, e.id) << i;
    EXPECT_EQ(f.globalId, e.globalId) << i;
    EXPECT_EQ(f.nodeState, e.nodeState) << i;
    EXPECT_EQ(f.prevNodeState, e.prevNodeState) << i;
    EXPECT_DOUBLE_EQ(f.value, e.value) << i;
    EXPECT_EQ(f.nodeIndex, nodeIndex) << i;
    EXPECT_EQ(f.prevNodeIndex, prevNodeIndex) << i;
    EXPECT_EQ(f.sequenceLabel, seqLabel) << i;
  }
}

// 3 frames of 3 raw features: raw(k, t) = 10 t + k - 1 (frame 0 holds -1, 0, 1).
DataSet* threeFrames() {
  // The caller owns the returned set; the tests here put it into a unique_ptr at once.
  DataSet* data = new DataSet();
  data->push_back(makeSequence({{-1, 0, 1}, {9, 10, 11}, {19, 20, 21}}));
  return data;
}

}  // namespace

// Pins the identifiers, each a separate bit from 1 to 32. The plain and the squared raw types
// report the same name, so the identifier is what tells them apart.
TEST(NodeTypes, NamesAndIdentifiers) {
  RawFeatures raw;
  RawFeaturesSquare square;
  WindowRawFeatures window(1);
  FeaturesOne one;
  EdgeFeatures edge;
  LabelEdgeFeatures label;
  // The three arrays run in parallel and are ordered by identifier, so a new entry has to go to
  // the same place in each.
  const FeatureType* types[] = {&raw, &edge, &window, &label, &square, &one};
  const char* names[] = {"Raw Feature Type",        "Edge Feature Type", "Window Raw Feature Type",
                         "Label Edge Feature Type", "Raw Feature Type",  "Feature One Type"};
  const int ids[] = {1, 2, 4, 8, 16, 32};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(types[i]->getFeatureTypeName(), names[i]);
    EXPECT_EQ(types[i]->getFeatureTypeId(), ids[i]);
    // Identifier 2 is the one edge type here. The label-edge type, identifier 8, answers false and
    // is asked for records at nodes.
    EXPECT_EQ(types[i]->isEdgeFeatureType(), ids[i] == 2);
  }
}

TEST(NodeTypes, RawSquareAndOneBlocks) {
  std::unique_ptr<DataSet> data(threeFrames());
  Model m(2);
  RawFeatures raw;
  RawFeaturesSquare square;
  FeaturesOne one;
  FeatureType* types[] = {&raw, &square, &one};
  for (FeatureType* t : types) {
    // init() sizes the block from the data and the model: 2 states x 3 raw features = 6. The
    // offset 5 is not zero, so a type that left it out of its ids would be noticed.
    t->init(*data, m);
    EXPECT_EQ(t->getNumberOfFeatures(-1), 6);
    t->setIdOffset(5, -1);
  }
  featureVector list;
  // Ids run over the raw features inside each state, 5 + 3s + k. State 1 with k = 2 gives id 10
  // and takes the value 11 from frame 1.
  raw.getFeatures(list, data->at(0), &m, 1, -1, -1);
  expectRecords(list,
                {{5, 5, 0, -1, 9},
                 {6, 6, 0, -1, 10},
                 {7, 7, 0, -1, 11},
                 {8, 8, 1, -1, 9},
                 {9, 9, 1, -1, 10},
                 {10, 10, 1, -1, 11}},
                1, -1, -1);
  // The types append to the list they are given and do not empty it, which is how the generator
  // can gather several types in one list. Each new check has to clear it first.
  list.clear();
  // Frame 0 holds -1, 0 and 1, so squaring shows in the first value, which loses its sign.
  square.getFeatures(list, data->at(0), &m, 0, -1, -1);
  expectRecords(list,
                {{5, 5, 0, -1, 1},
                 {6, 6, 0, -1, 0},
                 {7, 7, 0, -1, 1},
                 {8, 8, 1, -1, 1},
                 {9, 9, 1, -1, 0},
                 {10, 10, 1, -1, 1}},
                0, -1, -1);
  list.clear();
  // The value is 1 whatever the frame holds, but there is still one record per state and raw
  // feature.
  one.getFeatures(list, data->at(0), &m, 2, -1, -1);
  expectRecords(list,
                {{5, 5, 0, -1, 1},
                 {6, 6, 0, -1, 1},
                 {7, 7, 0, -1, 1},
                 {8, 8, 1, -1, 1},
                 {9, 9, 1, -1, 1},
                 {10, 10, 1, -1, 1}},
                2, -1, -1);

  // Edges, nodes outside the sequence and sequences without raw features add nothing.
  list.clear();
  std::unique_ptr<DataSequence> bare(new DataSequence());
  for (FeatureType* t : types) {
    t->getFeatures(list, data->at(0), &m, 1, 0, -1);
    t->getFeatures(list, data->at(0), &m, 3, -1, -1);
    t->getFeatures(list, data->at(0), &m, -1, -1, -1);
    t->getFeatures(list, bare.get(), &m, 0, -1, -1);
  }
  EXPECT_EQ(list.size(), 0);
}

// An id is 6 x position + 3s + k, and position p of node n reads frame n + p - 1. Positions that
// fall outside the sequence leave a gap in the ids and do not move the later ones, so an id keeps
// its meaning at each node.
TEST(NodeTypes, WindowPositionsInsideTheSequenceOnly) {
  std::unique_ptr<DataSet> data(threeFrames());
  Model m(2);
  WindowRawFeatures window(1);
  window.init(*data, m);
  EXPECT_EQ(window.getNumberOfFeatures(-1), 2 * 3 * 3);
  featureVector list;
  // Node 0: positions 1 and 2 (frames 0 and 1); the 6 ids of position 0 are skipped.
  window.getFeatures(list, data->at(0), &m, 0, -1, -1);
  ASSERT_EQ(list.size(), 12);
  EXPECT_EQ(list[0].id, 6);
  EXPECT_EQ(list[0].value, -1);
  // The seventh record starts position 2, which for node 0 is frame 1: id 6 x 2 = 12, value 9.
  EXPECT_EQ(list[6].id, 12);
  EXPECT_EQ(list[6].value, 9);
  EXPECT_EQ(list[11].nodeState, 1);
  // Last node: positions 0 and 1 (frames 1 and 2).
  list.clear();
  window.getFeatures(list, data->at(0), &m, 2, -1, -1);
  ASSERT_EQ(list.size(), 12);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[0].value, 9);
  // Position 1, state 1, k = 2 gives 6 + 3 + 2 = 11, and its frame is node 2 itself, whose last
  // raw value is 21.
  EXPECT_EQ(list[11].id, 11);
  EXPECT_EQ(list[11].value, 21);

  // A one-frame sequence with w = 2: only position 2.
  DataSet single;
  single.push_back(makeSequence({{4, 5, 6}}));
  // With w = 2 there are five positions and the centre is number 2. Its ids start at 2 x 6 = 12,
  // although no other position yields a record.
  WindowRawFeatures wide(2);
  wide.init(single, m);
  list.clear();
  wide.getFeatures(list, single.at(0), &m, 0, -1, -1);
  ASSERT_EQ(list.size(), 6);
  EXPECT_EQ(list[0].id, 12);
  EXPECT_EQ(list[5].id, 17);
  EXPECT_EQ(list[5].value, 6);
}

// With w = 0 the centre is the single position, so the ids reduce to 3s + k and must match those
// of the raw type record by record.
TEST(NodeTypes, WindowZeroEqualsRaw) {
  std::unique_ptr<DataSet> data(threeFrames());
  Model m(3);
  RawFeatures raw;
  WindowRawFeatures window(0);
  raw.init(*data, m);
  window.init(*data, m);
  for (int n = 0; n < 3; ++n) {
    featureVector a, b;
    raw.getFeatures(a, data->at(0), &m, n, -1, -1);
    window.getFeatures(b, data->at(0), &m, n, -1, -1);
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].id, b[i].id);
      EXPECT_EQ(a[i].nodeState, b[i].nodeState);
      EXPECT_EQ(a[i].value, b[i].value);
    }
  }
}

TEST(NodeTypes, WideWindowNeverLeavesItsBlock) {
  // A layout of 40 ids read from elsewhere and a window far wider than the
  // sequence: positions whose ids start past the block add nothing, and no
  // id wraps around.
  std::unique_ptr<DataSet> data(threeFrames());
  Model m(2);
  // Each position takes 2 x 3 = 6 ids, so the centre would start at 6 x 2^29 = 3221225472, more
  // than a 32-bit int can hold. The comparison with the block size has to work without computing
  // that id as an int.
  WindowRawFeatures window(1 << 29);
  // Sets the block size directly, without init(), so the size does not match the window.
  window.setNumberOfFeatures(40);
  featureVector list;
  for (int n = 0; n < 3; ++n) window.getFeatures(list, data->at(0), &m, n, -1, -1);
  EXPECT_EQ(list.size(), 0);
  window.getAllFeatures(list, &m, 3);
  // The listing stops at the block size, even though 40 is not a multiple of the 6 ids of a
  // position.
  ASSERT_EQ(list.size(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(list[i].id, i);
}

TEST(NodeTypes, PerLabelIdsAndGlobalIds) {
  // hcrf layout, S = 2, L = 3, R = 2: the raw block has global ids 6..9 and
  // per-label ids 2..5.
  DataSet data;
  data.push_back(makeSequence({{1, 2}, {3, 4}}));
  Model m(2, 3);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  // Each record carries two ids. For label 2 the label-edge records have per-label ids 0 and 1 but
  // global ids 2 x 2 + s = 4 and 5. The raw records run from 2 and from 6, and their values 3 and
  // 4 come from frame 1.
  featureVector* list = gen.getFeatures(data.at(0), &m, 1, -1, 2);
  // Label-edge first (2 records), then raw (4 records).
  expectRecords(*list,
                {{0, 4, 0, -1, 1},
                 {1, 5, 1, -1, 1},
                 {2, 6, 0, -1, 3},
                 {3, 7, 0, -1, 4},
                 {4, 8, 1, -1, 3},
                 {5, 9, 1, -1, 4}},
                1, -1, 2);
  // A label the layout does not know yields nothing.
  EXPECT_EQ(gen.getFeatures(data.at(0), &m, 1, -1, 3)->size(), 0);
}

TEST(NodeTypes, IdsStayInsideTheBlockForWiderData) {
  // Layout made for 2 raw features; a sequence with 4 must not produce ids
  // beyond the block.
  DataSet data;
  data.push_back(makeSequence({{1, 2}}));
  Model m(2);
  RawFeatures raw;
  // The block is fixed here at 2 states x 2 raw features = 4 ids. The wider sequence below would
  // need 2 x 4 = 8, and just 4 records may come out.
  raw.init(data, m);
  std::unique_ptr<DataSequence> wide(makeSequence({{1, 2, 3, 4}}));
  featureVector list;
  raw.getFeatures(list, wide.get(), &m, 0, -1, -1);
  ASSERT_EQ(list.size(), 4);
  for (const feature& f : list) EXPECT_LT(f.id, 4);
}

TEST(EdgeTypes, TransitionsWithoutLabels) {
  DataSet data;
  // Transitions need no raw features; the sequence only has to be long enough for the edge from
  // node 4 to node 5.
  data.push_back(makeSequence(6));
  Model m(3);
  EdgeFeatures edge;
  edge.init(data, m);
  EXPECT_EQ(edge.getNumberOfFeatures(-1), 9);
  edge.setIdOffset(4, -1);
  featureVector list;
  edge.getFeatures(list, data.at(0), &m, 5, 4, -1);
  ASSERT_EQ(list.size(), 9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The previous state is the outer index: i = 2, j = 1 is record 7 with id 4 + 7 = 11.
      const feature& f = list[3 * i + j];
      EXPECT_EQ(f.id, 4 + 3 * i + j);
      EXPECT_EQ(f.globalId, f.id);
      EXPECT_EQ(f.prevNodeState, i);
      EXPECT_EQ(f.nodeState, j);
      EXPECT_EQ(f.value, 1.0);
      EXPECT_EQ(f.nodeIndex, 5);
      EXPECT_EQ(f.prevNodeIndex, 4);
    }
  list.clear();
  // A previous node of -1 is a node request, which the edge type leaves unanswered.
  edge.getFeatures(list, data.at(0), &m, 5, -1, -1);
  EXPECT_EQ(list.size(), 0);
}

// With sequence labels each label has a transition table of its own, 3 x 2 x 2 = 12 ids. The
// tables lie one after another globally, while every label sees its table at the same per-label
// offset.
TEST(EdgeTypes, PerLabelTablesAndMask) {
  DataSet data;
  data.push_back(makeSequence(3));
  Model m(2, 3);
  EdgeFeatures edge;
  edge.init(data, m);
  EXPECT_EQ(edge.getNumberOfFeatures(-1), 12);
  edge.setIdOffset(10, -1);
  for (int y = 0; y < 3; ++y) edge.setIdOffset(6, y);
  featureVector list;
  // The table of label 2 starts at global id 10 + 4 x 2 = 18 and at per-label id 6; both advance
  // by 2i + j.
  edge.getFeatures(list, data.at(0), &m, 2, 1, 2);
  expectRecords(list, {{6, 18, 0, 0, 1}, {7, 19, 1, 0, 1}, {8, 20, 0, 1, 1}, {9, 21, 1, 1, 1}}, 2,
                1, 2);

  Matrix<int> mask;
  mask.create(3, 22);  // 22 features x 3 labels
  // Marks rows by global offset, 14 to 17 for label 1. The cells it does not mark are expected to
  // be 0, so the check relies on create() handing out a zeroed matrix.
  edge.computeFeatureMask(mask, m);
  for (int f = 0; f < 22; ++f)
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(mask(f, y), (f >= 10 + 4 * y && f <= 13 + 4 * y) ? 1 : 0) << f << "," << y;
}

TEST(EdgeTypes, LabelEdgeNeedsSequenceLabels) {
  DataSet data;
  data.push_back(makeSequence(3));
  Model noLabels(2);
  LabelEdgeFeatures label;
  // With no sequence labels in the model the block is empty, and the listing and mask calls that
  // follow must do nothing.
  label.init(data, noLabels);
  EXPECT_EQ(label.getNumberOfFeatures(-1), 0);
  featureVector list;
  label.getFeatures(list, data.at(0), &noLabels, 0, -1, 0);
  label.getAllFeatures(list, &noLabels, 1);
  EXPECT_EQ(list.size(), 0);
  Matrix<int> mask;
  mask.create(1, 4);
  label.computeFeatureMask(mask, noLabels);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(mask(f, 0), 0);

  Model labelled(2, 3);
  // The same object is initialised again for a model with 3 labels, and its size must follow the
  // new model: 3 x 2 = 6.
  label.init(data, labelled);
  EXPECT_EQ(label.getNumberOfFeatures(-1), 6);
  label.getFeatures(list, data.at(0), &labelled, 0, -1, -1);  // no sequence label
  label.getFeatures(list, data.at(0), &labelled, 1, 0, 1);    // an edge
  EXPECT_EQ(list.size(), 0);
  label.getFeatures(list, data.at(0), &labelled, 1, -1, 1);
  // No offset was set, so ids start at 0: state s has per-label id s and global id 2 x 1 + s for
  // label 1.
  expectRecords(list, {{0, 2, 0, -1, 1}, {1, 3, 1, -1, 1}}, 1, -1, 1);
}

// One indicator per state at every node, the same global block under every
// sequence label; nothing on edges or outside the sequence.
TEST(NodeTypes, StateBiasIsOneIndicatorPerStateSharedByTheLabels) {
  DataSet data;
  data.push_back(makeSequence(3));
  Model m(3, 2);
  StateBiasFeatures bias;
  EXPECT_EQ(bias.getFeatureTypeName(), "State Bias Feature Type");
  EXPECT_EQ(bias.getFeatureTypeId(), STATE_BIAS_FEATURE_ID);
  EXPECT_FALSE(bias.isEdgeFeatureType());
  bias.init(data, m);
  EXPECT_EQ(bias.getNumberOfFeatures(-1), 3);
  // The count under a label equals the global count because the labels share the one block.
  EXPECT_EQ(bias.getNumberOfFeatures(1), 3);
  // The three offsets differ so that a record shows which one was used: label -1 gives id 20 + s,
  // label 1 gives id 7 + s, and the global id is 20 + s in both cases.
  bias.setIdOffset(20, -1);
  bias.setIdOffset(4, 0);
  bias.setIdOffset(7, 1);
  featureVector list;
  bias.getFeatures(list, data.at(0), &m, 2, -1, -1);
  expectRecords(list, {{20, 20, 0, -1, 1}, {21, 21, 1, -1, 1}, {22, 22, 2, -1, 1}}, 2, -1, -1);
  list.clear();
  bias.getFeatures(list, data.at(0), &m, 0, -1, 1);
  expectRecords(list, {{7, 20, 0, -1, 1}, {8, 21, 1, -1, 1}, {9, 22, 2, -1, 1}}, 0, -1, 1);
  list.clear();
  bias.getFeatures(list, data.at(0), &m, 1, 0, 1);   // an edge
  bias.getFeatures(list, data.at(0), &m, 3, -1, 1);  // past the last frame
  bias.getFeatures(list, data.at(0), &m, 0, -1, 2);  // a label without a block
  EXPECT_EQ(list.size(), 0);
  bias.getAllFeatures(list, &m, 1);
  ASSERT_EQ(list.size(), 3);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(list[s].globalId, 20 + s);
    EXPECT_EQ(list[s].nodeIndex, STATE_BIAS_FEATURE_ID);
  }
  // A shared block is marked in every column: rows 20 to 22 are 1 for both labels, where the edge
  // type would mark separate rows for each label.
  Matrix<int> mask;
  mask.create(2, 24);  // 24 features x 2 labels
  bias.computeFeatureMask(mask, m);
  for (int f = 0; f < 24; ++f)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(mask(f, y), f >= 20 && f < 23 ? 1 : 0) << f;
}
