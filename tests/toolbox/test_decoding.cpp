// Viterbi decoding through the toolboxes' test: the labels are those of the
// best state path found by enumeration (ldcrf: the best hidden-state path,
// each state mapped to the label owning it), while the stored
// probabilities stay the marginals.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "support/sequences.h"
#include "toolbox/ToolboxFactory.h"

namespace {

// Best state path of seq by enumeration, scored by the toolbox's generator.
std::vector<int> bestPath(Toolbox& t, DataSequence* seq) {
  Model* m = t.getModel();
  const int K = m->getNumberOfStates(), T = seq->length();
  Vector<int> saved(*seq->getStateLabels());
  std::vector<int> a(T, 0), best;
  double bestScore = -HUGE_VAL;
  for (;;) {
    for (int i = 0; i < T; ++i) seq->getStateLabels()->getValues()[i] = a[i];
    const double s = t.getFeatureGenerator()->evaluateLabels(seq, m, -1);
    if (s > bestScore) {
      bestScore = s;
      best = a;
    }
    int i = T - 1;
    while (i >= 0 && ++a[i] == K) a[i--] = 0;
    if (i < 0) break;
  }
  for (int i = 0; i < T; ++i) seq->getStateLabels()->getValues()[i] = saved[i];
  return best;
}

TEST(Decoding, ViterbiLabelsAreTheBestPathsLabels) {
  for (const char* type : {"crf", "ldcrf"}) {
    SCOPED_TRACE(type);
    DataSet data;
    const std::vector<std::vector<int>> labels = {
        {0, 0, 1, 1, 2}, {2, 1, 0, 0}, {1, 1, 1, 2, 0}, {0, 2, 2, 1, 1}};
    for (size_t i = 0; i < labels.size(); ++i)
      data.push_back(support::gaussianSequence(labels[i], 2, 11 + static_cast<unsigned>(i)));
    ToolboxSettings settings;
    settings.hiddenStates = 2;  // ldcrf: 6 states
    std::unique_ptr<Toolbox> t(createToolbox(type, settings));
    t->setRandomSeed(3);
    t->setMaxNbIteration(15);
    t->setDebugLevel(0);
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    t->train(data, true);
    t->test(data, nullptr, nullptr);
    std::vector<Matrix<double>> marginals;
    for (DataSequence* seq : data) marginals.push_back(*seq->getEstimatedProbabilitiesPerStates());
    t->setDecoding(DECODING_VITERBI);
    ASSERT_EQ(t->checkTestData(data), "");
    t->test(data, nullptr, nullptr);
    std::cout.rdbuf(old);

    const Vector<int>* owner = t->getModel()->getLabelPerState();
    int differ = 0;
    for (int i = 0; i < data.size(); ++i) {
      DataSequence* seq = data.at(i);
      std::vector<int> expected = bestPath(*t, seq);
      if (std::string(type) == "ldcrf")
        for (int& s : expected) s = (*owner)[s];
      const Vector<int>* got = seq->getEstimatedStateLabels();
      EXPECT_EQ(support::entries(*got), expected) << "sequence " << i;
      const Matrix<double>* p = seq->getEstimatedProbabilitiesPerStates();
      ASSERT_EQ(p->getLength(), marginals[i].getLength());
      for (int k = 0; k < p->getLength(); ++k)
        EXPECT_EQ(p->getValues()[k], marginals[i].getValues()[k]);
      // Frames where the path's label is not the largest marginal's.
      for (int f = 0; f < p->getWidth(); ++f) {
        int arg = 0;
        for (int k = 1; k < p->getHeight(); ++k)
          if ((*p)(k, f) > (*p)(arg, f)) arg = k;
        differ += arg != (*got)[f];
      }
    }
    // On this crf the two decodings disagree on some frames, so the labels
    // seen above really come from the path.
    if (std::string(type) == "crf") {
      EXPECT_GT(differ, 0);
    }
  }
}

TEST(Decoding, ViterbiNeedsAChain) {
  DataSet data;
  data.push_back(support::gaussianSequence({0, 1, 0}, 2, 5));
  std::unique_ptr<Toolbox> t(createToolbox("crf", ToolboxSettings()));
  t->setDebugLevel(0);
  t->setMaxNbIteration(2);
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  t->train(data, true);
  std::cout.rdbuf(old);
  t->setDecoding(DECODING_VITERBI);
  EXPECT_EQ(t->checkTestData(data), "");
  t->getModel()->setAdjacencyMatType(2);  // a graph model of the sequences' own matrices
  EXPECT_NE(t->checkTestData(data).find("needs a chain model"), std::string::npos);
}

}  // namespace
