// Model structure: sizes, chains, states per label, state matrices, weights.
#include <gtest/gtest.h>

#include <memory>

#include "model/Model.h"
#include "support/sequences.h"

using namespace support;

namespace {

std::vector<int> column(const Matrix<int>& m, int c) {
  std::vector<int> out;
  for (int r = 0; r < m.getHeight(); ++r) out.push_back(m(r, c));
  return out;
}

}  // namespace

TEST(Structure, DefaultsOfAnEmptyModel) {
  Model m(-1, -1, -1);
  EXPECT_EQ(m.getNumberOfStates(), 0);
  EXPECT_EQ(m.getNumberOfSequenceLabels(), 0);
  EXPECT_EQ(m.getNumberOfStateLabels(), 0);
  EXPECT_EQ(m.getNumberOfFeaturesPerLabel(), 0);
  EXPECT_EQ(m.getDebugLevel(), 1);
  EXPECT_EQ(m.getAdjencyMatType(), ADJMAT_CHAIN);
  EXPECT_EQ(m.getStateMatType(), STATEMAT_ALL);
  EXPECT_EQ(m.getWeights(-1)->getLength(), 0);
  EXPECT_EQ(m.getWeights(0), nullptr);
}

TEST(Structure, ChainGrowsAndIsReused) {
  Model m;
  std::unique_ptr<DataSequence> s3(makeSequence(3)), s5(makeSequence(5)), s2(makeSequence(2));
  Matrix<unsigned char>* a = m.getAdjacencyMatrix(s3.get());
  Matrix<unsigned char>* b = m.getAdjacencyMatrix(s5.get());
  EXPECT_EQ(a, b);
  ASSERT_EQ(b->getHeight(), 5);
  ASSERT_EQ(b->getWidth(), 5);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ((*b)(r, c), (r - c == 1 || c - r == 1) ? 1 : 0) << r << "," << c;
  EXPECT_EQ(m.getAdjacencyMatrix(s2.get()), b);
  EXPECT_EQ(b->getHeight(), 5);

  Model single;
  std::unique_ptr<DataSequence> s1(makeSequence(1));
  Matrix<unsigned char>* one = single.getAdjacencyMatrix(s1.get());
  ASSERT_EQ(one->getHeight(), 1);
  EXPECT_EQ((*one)(0, 0), 0);
}

TEST(Structure, SequenceAdjacencyIsUsedOnlyWhenItCoversTheSequence) {
  Model m;
  std::unique_ptr<DataSequence> seq(makeSequence(4));
  Matrix<unsigned char>* own = new Matrix<unsigned char>();
  own->create(4, 4);
  seq->setAdjacencyMatrix(own);
  EXPECT_EQ(m.getAdjacencyMatrix(seq.get()), own);
  Matrix<unsigned char>* small = new Matrix<unsigned char>();
  small->create(2, 2);
  seq->setAdjacencyMatrix(small);
  // Too small for 4 nodes: the model's chain serves instead.
  EXPECT_EQ(m.getAdjacencyMatrix(seq.get()), m.getInternalAdjencyMatrix());
  m.setAdjacencyMatType(5);  // predefined without a file: adjMat (4 x 4 by now) serves
  EXPECT_EQ(m.getAdjacencyMatrix(seq.get()), m.getInternalAdjencyMatrix());
  std::unique_ptr<DataSequence> longer(makeSequence(6));
  EXPECT_EQ(m.getAdjacencyMatrix(longer.get()), nullptr);
}

TEST(Structure, StatesPerLabelBlocks) {
  struct Case {
    int states, labels;
    std::vector<int> labelPerState;
  };
  const Case cases[] = {{6, 2, {0, 0, 0, 1, 1, 1}},
                        {5, 2, {0, 0, 0, 1, 1}},
                        {7, 2, {0, 0, 0, 0, 1, 1, 1}},
                        {2, 3, {0, 1}}};
  for (const Case& c : cases) {
    Model m;
    m.setNumberOfStateLabels(c.labels);
    m.setNumberOfStates(c.states);
    ASSERT_EQ(m.setStateMatType(STATEMAT_LABELS), 0);
    const Vector<int>& lps = *m.getLabelPerState();
    EXPECT_EQ(entries(lps), c.labelPerState) << c.states << " over " << c.labels;
    const Matrix<int>& spl = *m.getStatesPerLabel();
    ASSERT_EQ(spl.getHeight(), c.states);
    ASSERT_EQ(spl.getWidth(), c.labels);
    for (int s = 0; s < c.states; ++s)
      for (int l = 0; l < c.labels; ++l) EXPECT_EQ(spl(s, l), c.labelPerState[s] == l ? 1 : 0);
  }
}

TEST(Structure, PerLabelWeightsFollowTheMask) {
  Model m;
  m.setNumberOfSequenceLabels(2);
  Matrix<int> mask;
  mask.create(2, 4);  // 4 features x 2 labels
  mask(0, 0) = mask(1, 0) = mask(2, 0) = 1;
  mask(0, 1) = mask(1, 1) = mask(3, 1) = 1;
  m.setFeatureMask(mask);
  EXPECT_EQ(m.getNumberOfFeaturesPerLabel(), 3);
  Vector<double> w = makeVector({1.5, 2.5, 3.5, 4.5});
  m.setWeights(&w);
  w[0] = 99;  // the model keeps its own copy
  EXPECT_EQ(entries(*m.getWeights(-1)), (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(entries(*m.getWeights(0)), (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(entries(*m.getWeights(1)), (std::vector<double>{1.5, 2.5, 4.5}));
  // Labels outside 0..L-1 have no vector.
  EXPECT_EQ(m.getWeights(2), nullptr);
  EXPECT_EQ(m.getWeights(-2), nullptr);
}

TEST(Structure, RefreshNeverLeavesThePerLabelVectors) {
  // A mask marking more rows than the weights hold, and a column count that
  // differs from numberOfFeaturesPerLabel (taken from column 0).
  Model m;
  m.setNumberOfSequenceLabels(3);
  Matrix<int> mask;
  mask.create(2, 5);  // 5 features x 2 labels: fewer columns than labels
  mask(0, 0) = 1;
  for (int f = 0; f < 5; ++f) mask(f, 1) = 1;
  m.setFeatureMask(mask);
  EXPECT_EQ(m.getNumberOfFeaturesPerLabel(), 1);
  Vector<double> w = makeVector({1, 2, 3});
  m.setWeights(&w);
  EXPECT_EQ(entries(*m.getWeights(0)), (std::vector<double>{1}));
  EXPECT_EQ(entries(*m.getWeights(1)), (std::vector<double>{1, 2, 3, 0, 0}));
  EXPECT_EQ(m.getWeights(2)->getLength(), 0);
}

TEST(Structure, FailedStructureTypesKeepTheOldOne) {
  Model m;
  EXPECT_EQ(m.setStateMatType(STATEMAT_PREDEFINED, "no_such_state_file.txt"), 1);
  EXPECT_EQ(m.getStateMatType(), STATEMAT_ALL);
  EXPECT_EQ(m.setStateMatType(STATEMAT_PREDEFINED), 1);
  EXPECT_EQ(m.setAdjacencyMatType(ADJMAT_PREDEFINED, nullptr), 1);
  EXPECT_EQ(m.setAdjacencyMatType(ADJMAT_PREDEFINED, "no_such_adjacency_file.txt"), 1);
  EXPECT_EQ(m.getAdjencyMatType(), ADJMAT_CHAIN);
  EXPECT_EQ(m.setStateMatType(7), 0);  // behaves as predefined, no file needed
  EXPECT_EQ(m.getStateMatType(), 7);
}

TEST(StateMatrix, FullMatrixAndColumns) {
  Model empty;
  std::unique_ptr<DataSequence> seq(makeSequence(3));
  EXPECT_EQ(empty.getStateMatrix(seq.get()), nullptr);
  EXPECT_EQ(empty.getStateMatrix(seq.get(), 0), nullptr);

  Model m(2);
  Matrix<int>* full = m.getStateMatrix(seq.get());
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->getHeight(), 2);
  EXPECT_GE(full->getWidth(), 3);
  Vector<int>* col = m.getStateMatrix(seq.get(), 2);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->getLength(), 2);
  EXPECT_EQ((*col)[0], 1);
  EXPECT_EQ((*col)[1], 1);
  EXPECT_EQ(m.getStateMatrix(seq.get(), 3), nullptr);
  EXPECT_EQ(m.getStateMatrix(seq.get(), -1), nullptr);
}

TEST(StateMatrix, SequenceMatrixMustFitTheModel) {
  Model m(3);
  std::unique_ptr<DataSequence> seq(makeSequence(4));
  Matrix<int>* own = new Matrix<int>();
  own->create(4, 3);  // 3 states x 4 nodes
  (*own)(1, 2) = 1;
  seq->setStatesPerNode(own);
  EXPECT_EQ(m.getStateMatrix(seq.get()), own);
  Vector<int>* col = m.getStateMatrix(seq.get(), 2);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(std::vector<int>(col->getValues(), col->getValues() + 3), (std::vector<int>{0, 1, 0}));
  Matrix<int>* wrong = new Matrix<int>();
  wrong->create(4, 2);  // 2 states only
  seq->setStatesPerNode(wrong);
  EXPECT_EQ(m.getStateMatrix(seq.get()), nullptr);
}

TEST(StateMatrix, LabelsBasedMatrixIsBuiltOnceAndRebuiltWhenStale) {
  DataSet data;
  data.push_back(makeSequence(4, {0, 1, 1, 0}));
  DataSequence* seq = data.at(0);

  Model m;
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(4);  // 2 hidden states per label
  m.setStateMatType(STATEMAT_LABELS);
  Matrix<int>* first = m.getStateMatrix(seq);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(seq->getStatesPerNode(), first);
  EXPECT_EQ(m.getStateMatrix(seq), first);  // reused
  EXPECT_EQ(column(*first, 0), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(column(*first, 1), (std::vector<int>{0, 0, 1, 1}));

  // Another number of hidden states on the same sequence: rebuilt to fit.
  m.setNumberOfStates(6);
  Matrix<int>* second = m.getStateMatrix(seq);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->getHeight(), 6);
  ASSERT_EQ(second->getWidth(), 4);
  EXPECT_EQ(column(*second, 2), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  Vector<int>* col = m.getStateMatrix(seq, 3);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(std::vector<int>(col->getValues(), col->getValues() + 6),
            (std::vector<int>{1, 1, 1, 0, 0, 0}));

  // Same number of states, other label blocks (6 states over 3 labels): the
  // size still fits but the content is stale.
  m.setNumberOfStateLabels(3);
  Matrix<int>* third = m.getStateMatrix(seq);
  EXPECT_EQ(column(*third, 0), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(column(*third, 1), (std::vector<int>{0, 0, 1, 1, 0, 0}));

  // A fresh model with another size on the same loaded data.
  Model other;
  other.setNumberOfStateLabels(2);
  other.setNumberOfStates(2);
  other.setStateMatType(STATEMAT_LABELS);
  Matrix<int>* fourth = other.getStateMatrix(seq);
  ASSERT_EQ(fourth->getHeight(), 2);
  EXPECT_EQ(column(*fourth, 1), (std::vector<int>{0, 1}));
}

TEST(StateMatrix, LabelsModeKeepsAFittingMatrixOfTheSequence) {
  std::unique_ptr<DataSequence> seq(makeSequence(3, {0, 1, 1}));
  Matrix<int>* given = new Matrix<int>();
  given->create(3, 2);  // 2 states x 3 nodes, all forbidden
  seq->setStatesPerNode(given);
  Model m;
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(2);
  m.setStateMatType(STATEMAT_LABELS);
  EXPECT_EQ(m.getStateMatrix(seq.get()), given);
  m.setNumberOfStates(4);  // no longer one row per state: rebuilt from the labels
  Matrix<int>* rebuilt = m.getStateMatrix(seq.get());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->getHeight(), 4);
  EXPECT_EQ(column(*rebuilt, 2), (std::vector<int>{0, 0, 1, 1}));
}

TEST(StateMatrix, UnknownStateLabelsAllowNoState) {
  // Frame labels 5 and -1 are outside the two state labels; the last frame
  // has no label at all.
  std::unique_ptr<DataSequence> seq(makeSequence(4, {1, 5, -1}));
  Model m;
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(2);
  m.setStateMatType(STATEMAT_LABELS);
  Matrix<int>* mat = m.getStateMatrix(seq.get());
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(column(*mat, 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(column(*mat, 1), (std::vector<int>{0, 0}));
  EXPECT_EQ(column(*mat, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(column(*mat, 3), (std::vector<int>{0, 0}));

  std::unique_ptr<DataSequence> unlabelled(makeSequence(3));
  EXPECT_EQ(m.getStateMatrix(unlabelled.get()), nullptr);
}

TEST(StateMatrix, PreparedLookupsOnlyRead) {
  DataSet data;
  data.push_back(makeSequence(3, {0, 0, 1}));
  data.push_back(makeSequence(6, {1, 1, 0, 0, 1, 1}));
  Model m;
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(4);
  m.setStateMatType(STATEMAT_LABELS);
  m.prepareDataSet(&data);
  // Chains are walked without their T x T matrix: preparing builds none.
  const Matrix<unsigned char>* chain = m.getInternalAdjencyMatrix();
  EXPECT_EQ(chain->getHeight(), 0);
  EXPECT_TRUE(m.usesImplicitChain(data.at(1)));
  Matrix<int>* attached0 = data.at(0)->getStatesPerNode();
  Matrix<int>* attached1 = data.at(1)->getStatesPerNode();
  ASSERT_NE(attached0, nullptr);
  ASSERT_NE(attached1, nullptr);
  for (DataSequence* seq : data) m.getStateMatrix(seq);
  EXPECT_EQ(data.at(0)->getStatesPerNode(), attached0);
  EXPECT_EQ(data.at(1)->getStatesPerNode(), attached1);
}

// A label-derived state matrix is checked against the labels on every
// lookup: new labels on the same sequence rebuild it, and a matrix the user
// gives later is the user's (kept while it fits), whatever its address.
TEST(StateMatrix, LabelsBasedMatrixFollowsChangedLabels) {
  std::unique_ptr<DataSequence> seq(makeSequence(3, {0, 0, 1}));
  Model m;
  m.setNumberOfStateLabels(2);
  m.setNumberOfStates(2);
  m.setStateMatType(STATEMAT_LABELS);
  Matrix<int>* first = m.getStateMatrix(seq.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(column(*first, 1), (std::vector<int>{1, 0}));
  (*seq->getStateLabels())[1] = 1;  // relabel frame 1 in place
  Matrix<int>* second = m.getStateMatrix(seq.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(column(*second, 1), (std::vector<int>{0, 1}));
  EXPECT_EQ(m.getStateMatrix(seq.get()), second);  // current again: reused

  seq->setStatesPerNode(nullptr);
  Matrix<int>* given = new Matrix<int>();
  given->create(3, 2);  // the user's own: all forbidden
  seq->setStatesPerNode(given);
  EXPECT_EQ(m.getStateMatrix(seq.get()), given);
}

// Every way the inputs of a label-derived matrix can change gives the matrix
// of the new inputs (compared with one built from scratch), and a change
// that leaves the columns as they were keeps the matrix.
TEST(StateMatrix, LabelsBasedMatrixIsFreshAfterAnyChange) {
  struct Case {
    const char* what;
    void (*change)(DataSequence*, Model*);
    bool sameColumns;
  };
  const Case cases[] = {
      {"label in place", [](DataSequence* s, Model*) { (*s->getStateLabels())[2] = 0; }, false},
      {"new label vector",
       [](DataSequence* s, Model*) {
         Vector<int>* y = new Vector<int>(4, 1);
         s->setStateLabels(y);
       },
       false},
      {"fewer labels than frames",
       [](DataSequence* s, Model*) { s->setStateLabels(new Vector<int>(2, 0)); }, false},
      {"longer sequence",
       [](DataSequence* s, Model*) { s->setPrecomputedFeatures(new Matrix<double>(5, 1)); }, false},
      {"blocks written in place",
       [](DataSequence*, Model* m) {
         Matrix<int>* b = m->getStatesPerLabel();
         std::fill(b->getValues(), b->getValues() + b->getLength(), 1);
       },
       false},
      {"more states", [](DataSequence*, Model* m) { m->setNumberOfStates(6); }, false},
      // Label 2 owns no state (3 states over 3 labels would own one each; 2
      // states over 3 labels leave label 2 empty): the same columns as -1.
      {"label to another with the same column",
       [](DataSequence* s, Model*) { (*s->getStateLabels())[3] = -1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DataSequence> seq(makeSequence(4, {0, 1, 1, 2}));
    Model m;
    m.setNumberOfStateLabels(3);
    m.setNumberOfStates(2);
    m.setStateMatType(STATEMAT_LABELS);
    Matrix<int>* first = m.getStateMatrix(seq.get());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(m.getStateMatrix(seq.get()), first);
    c.change(seq.get(), &m);
    Matrix<int>* after = m.getStateMatrix(seq.get());
    ASSERT_NE(after, nullptr);
    if (c.sameColumns) {
      EXPECT_EQ(after, first);
    }
    EXPECT_EQ(m.getStateMatrix(seq.get()), after);  // current again: reused

    // The same inputs on a sequence that never had a matrix.
    std::unique_ptr<DataSequence> twin(new DataSequence(
        new Matrix<double>(*seq->getPrecomputedFeatures()),
        seq->getStateLabels() ? new Vector<int>(*seq->getStateLabels()) : nullptr, 0));
    Matrix<int>* expected = m.getStateMatrix(twin.get());
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(after->getHeight(), expected->getHeight());
    ASSERT_EQ(after->getWidth(), expected->getWidth());
    for (int n = 0; n < after->getWidth(); ++n)
      EXPECT_EQ(column(*after, n), column(*expected, n)) << "node " << n;
  }
}
