/*
 * Checks how a DataSet is put together from block files and how a DataSequence keeps and prints
 * its parts. The tests write small text files, load them through the five-argument constructor and
 * compare the sequences with values worked out by hand. A null file name means that the part is
 * not given, whereas a name that can't be opened is reported on std::cerr.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "data/DataSet.h"

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
  std::ofstream(name) << text;
  return name;
}

// Captures what the code under test writes to std::cerr.
struct CerrCapture {
  std::ostringstream buf;
  std::streambuf* old;
  // buf is declared before old, so it already exists when its buffer is installed; rdbuf returns
  // the previous buffer, which the destructor puts back.
  CerrCapture() : old(std::cerr.rdbuf(buf.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old); }
};

}  // namespace

TEST(DataSet, LoadsUntilTheShortestBlockFile) {
  // Three feature blocks meet two label blocks, so only two sequences are built and the 2 by 3
  // block is dropped.
  auto f = writeFile("f3.txt", "2,2\n1,2\n3,4\n2,1\n5\n6\n2,3\n1,1,1\n2,2,2\n");
  auto l = writeFile("l2.txt", "2,1\n0\n2\n1,1\n1\n");
  auto s = writeFile("s.txt", "4 \n\t7");
  DataSet d(f.c_str(), l.c_str(), s.c_str(), nullptr, nullptr);
  ASSERT_EQ(d.size(), 2);
  EXPECT_EQ(d.at(0)->length(), 2);
  EXPECT_EQ(d.at(1)->length(), 1);
  EXPECT_EQ(d.at(0)->getStateLabels(1), 2);
  EXPECT_EQ(d.at(0)->getSequenceLabel(), 4);
  EXPECT_EQ(d.at(1)->getSequenceLabel(), 7);
  // The count is the largest label plus one: labels 0, 2 and 1 give 3. Likewise the sequence
  // labels 4 and 7 give 8, although only two values occur.
  EXPECT_EQ(d.searchNumberOfStates(), 3);
  EXPECT_EQ(d.searchNumberOfSequenceLabels(), 8);
  EXPECT_EQ(d.getNumberofRawFeatures(), 2);
  EXPECT_THROW(d.at(2), std::out_of_range);
}

TEST(DataSet, SearchesAndEmptySets) {
  DataSet empty;
  EXPECT_EQ(empty.searchNumberOfSequenceLabels(), 0);
  EXPECT_EQ(empty.getNumberofRawFeatures(), 0);
  EXPECT_EQ(empty.searchNumberOfStates(), 0);

  auto f = writeFile("f1.txt", "1,2\n1,2\n1,3\n1,2,3\n");
  DataSet noLabels(f.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(noLabels.size(), 2);
  EXPECT_EQ(noLabels.searchNumberOfStates(), 0);
  EXPECT_EQ(noLabels.at(0)->getStateLabels(), nullptr);

  // Labels 0,2,1 and 0,0 give three states; a sequence-labels file that runs
  // out of integers leaves the later labels at 0.
  auto l = writeFile("l3.txt", "3,1\n0\n2\n1\n1,2\n0,0\n");
  auto s = writeFile("s1.txt", "5\n");
  // Label blocks alone are enough to create sequences, and both a 3 by 1 column and a 1 by 2 row
  // are accepted.
  DataSet labelled(nullptr, l.c_str(), s.c_str(), nullptr, nullptr);
  ASSERT_EQ(labelled.size(), 2);
  EXPECT_EQ(labelled.searchNumberOfStates(), 3);
  EXPECT_EQ(labelled.at(1)->getSequenceLabel(), 0);
}

TEST(DataSet, MissingFilesAreReportedAndSkipped) {
  auto l = writeFile("l1.txt", "2,1\n0\n1\n");
  // The capture must start before the DataSet is built, because the constructor writes the
  // messages.
  CerrCapture cap;
  DataSet d("no_such_features.txt", l.c_str(), "no_such_seq.txt", "no_adj.txt", "no_states.txt");
  EXPECT_EQ(cap.buf.str(),
            "Can't find precomputed features file: no_such_features.txt\n"
            "Can't find sequence labels file: no_such_seq.txt\n"
            "Can't find adjency matrices file: no_adj.txt\n"
            "Can't find states per nodes file: no_states.txt\n");
  ASSERT_EQ(d.size(), 1);
  // The length comes from the features, so it is 0 here although two labels were loaded.
  EXPECT_EQ(d.at(0)->length(), 0);
  EXPECT_NE(d.at(0)->getStateLabels(), nullptr);

  DataSet onlySeq(nullptr, nullptr, "s.txt", nullptr, nullptr);
  EXPECT_EQ(onlySeq.size(), 0);
}

TEST(DataSet, AdjacencyAndStatesPerNodeBlocks) {
  auto f = writeFile("fa.txt", "1,3\n1,2,3\n");
  auto a = writeFile("a.txt", "3,3\n0,1,1\n1,0,0\n1,0,0\n");
  auto p = writeFile("p.txt", "2,3\n1,1,0\n0,1,1\n");
  DataSet d(f.c_str(), nullptr, nullptr, a.c_str(), p.c_str());
  ASSERT_EQ(d.size(), 1);
  EXPECT_EQ((*d.at(0)->getAdjacencyMatrix())(0, 2), 1);
  EXPECT_EQ((*d.at(0)->getStatesPerNode())(1, 0), 0);
}

TEST(DataSequence, SettersOwnTheirObjects) {
  // The sequence deletes what it is given, so the test itself must not delete v.
  DataSequence s;
  Vector<int>* v = new Vector<int>(2, 1);
  s.setEstimatedStateLabels(v);
  s.setEstimatedStateLabels(v);  // same object: kept, not deleted
  EXPECT_EQ((*s.getEstimatedStateLabels())[1], 1);
  s.setEstimatedStateLabels(new Vector<int>(3, 2));
  EXPECT_EQ(s.getEstimatedStateLabels()->getLength(), 3);
  s.setEstimatedStateLabels(nullptr);
  EXPECT_EQ(s.getEstimatedStateLabels(), nullptr);
}

TEST(DataSequence, TextDump) {
  // The constructor takes the width first: this is one frame with two features.
  Matrix<double>* f = new Matrix<double>(1, 2);
  (*f)(0, 0) = 1;
  (*f)(1, 0) = 2;
  DataSequence s(f, new Vector<int>(1, 3), 0);
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(), "f(:,0) = [1 2 \ny(0) = 3\n");
  DataSet d;
  // Without labels the dump has no y line.
  d.push_back(new DataSequence(new Matrix<double>(1, 1), nullptr, 0));
  std::ostringstream out2;
  out2 << d;
  EXPECT_EQ(out2.str(), "Sequence 0\nf(:,0) = [0 \n");
}
