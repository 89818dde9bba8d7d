// The share reader of quorvel-cli against the host's DataSet::load: the
// shares of any number of processes, put end to end, are the data set the
// host loads, and every share but the last holds whole summation blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DataShare.h"
#include "data/DataSet.h"
#include "objectives/Objective.h"

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // name is returned. Binary mode keeps each line end a single character.
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

template <class T>
bool sameMatrix(const Matrix<T>* a, const Matrix<T>* b) {
  // Two null pointers count as equal, and a null against a matrix as different, so a part that
  // only one side loaded fails the comparison.
  if (!a || !b) return a == b;
  if (a->getHeight() != b->getHeight() || a->getWidth() != b->getWidth()) return false;
  for (int c = 0; c < a->getWidth(); ++c)
    for (int r = 0; r < a->getHeight(); ++r)
      if ((*a)(r, c) != (*b)(r, c)) return false;
  return true;
}

// 75 sequences (three blocks, the last one partial) of 1 to 4 frames, with
// blank lines between some blocks and no line end after the last one.
struct Files {
  cli::DataFiles names;
  explicit Files(bool allFive) {
    std::string f, l, s, a, p;
    for (int k = 0; k < 75; ++k) {
      // Lengths run 1, 2, 3, 4, 1 and so on, so a reader that loses its place in a file soon meets
      // a header with another width.
      const int T = 1 + k % 4;
      f += "2," + std::to_string(T) + "\n";
      // The value depends on sequence, row and frame: k = 1, r = 1, t = 1 gives 1.249000. Mixed-up
      // rows, frames or neighbouring sequences therefore show up.
      for (int r = 0; r < 2; ++r)
        for (int t = 0; t < T; ++t)
          f += std::to_string(k * 0.25 + r - t * 1e-3) + (t + 1 < T ? "," : "\n");
      if (k % 10 == 3) f += "\n\n";
      l += "1," + std::to_string(T) + "\n";
      for (int t = 0; t < T; ++t) l += std::to_string((k + t) % 3) + (t + 1 < T ? "," : "\n");
      // Labels are separated by a line end after every seventh sequence and by a space otherwise,
      // so a reader can't rely on one label per line.
      s += std::to_string(k % 5) + (k % 7 == 0 ? "\n" : " ");
      a += std::to_string(T) + "," + std::to_string(T) + "\n";
      // Frames are linked to their direct neighbours only. T = 3 gives the rows 0,1,0 then 1,0,1
      // then 0,1,0.
      for (int r = 0; r < T; ++r)
        for (int c = 0; c < T; ++c)
          a += std::string(r + 1 == c || c + 1 == r ? "1" : "0") + (c + 1 < T ? "," : "\n");
      p += "3," + std::to_string(T) + "\n";
      for (int r = 0; r < 3; ++r)
        for (int t = 0; t < T; ++t) p += std::string("1") + (t + 1 < T ? "," : "\n");
    }
    // The last k is 74, which gets no blank lines, so the removed character is the line end of the
    // last row of values.
    f.pop_back();  // the last line has no line end
    names.features = writeFile("share.features", f);
    names.stateLabels = writeFile("share.labels", l);
    if (allFive) {
      names.sequenceLabels = writeFile("share.seqlabels", s);
      names.adjacency = writeFile("share.adjacency", a);
      names.statesPerNode = writeFile("share.states", p);
    }
  }
  ~Files() {
    // Names of files that were not written are still empty and are skipped.
    for (const std::string* n : {&names.features, &names.stateLabels, &names.sequenceLabels,
                                 &names.adjacency, &names.statesPerNode})
      if (!n->empty()) std::remove(n->c_str());
  }
};

// DataSet takes a null pointer for a file that is not given, while DataFiles marks it with an
// empty name.
const char* orNull(const std::string& s) {
  return s.empty() ? nullptr : s.c_str();
}

TEST(DataShare, SharesPutEndToEndAreTheHostsDataSet) {
  for (bool allFive : {false, true}) {
    Files files(allFive);
    const cli::DataFiles& n = files.names;
    DataSet host(orNull(n.features), orNull(n.stateLabels), orNull(n.sequenceLabels),
                 orNull(n.adjacency), orNull(n.statesPerNode));
    ASSERT_EQ(host.size(), 75);
    cli::DataIndex index;
    ASSERT_EQ(cli::indexDataFiles(n, index), "");
    EXPECT_EQ(index.sequences, 75);
    EXPECT_EQ(index.blocks(), 3);
    // The shares are read through an index that went through pack and unpack, so anything pack
    // drops that readShare needs makes the test fail.
    cli::DataIndex copy;
    copy.unpack(index.pack());
    // There are three blocks, so with 4 or 7 processes some ranks get none and must still yield a
    // valid, empty share.
    for (int P : {1, 2, 3, 4, 7}) {
      std::vector<DataSequence*> joined;
      // The sets stay here until the comparison is over, because joined holds only plain pointers
      // to their sequences.
      std::vector<std::unique_ptr<DataSet>> shares;
      long long expectedFirst = 0;
      for (int r = 0; r < P; ++r) {
        long long first = 0, end = 0;
        cli::shareOf(copy.blocks(), r, P, first, end);
        // Each rank must start where the one before ended. Together with the check for 3 after the
        // loop, this rules out gaps and overlaps between shares.
        EXPECT_EQ(first, expectedFirst) << "P " << P << " rank " << r;
        expectedFirst = end;
        shares.emplace_back(new DataSet());
        ASSERT_EQ(cli::readShare(n, copy, first, end, *shares.back()), "");
        // Block numbers are turned into sequence numbers; the end is capped at 75 because the
        // third block is not full.
        EXPECT_EQ(shares.back()->size(),
                  std::min<long long>(75, end * kSumBlock) - first * kSumBlock);
        for (DataSequence* q : *shares.back()) joined.push_back(q);
      }
      EXPECT_EQ(expectedFirst, 3);
      ASSERT_EQ(joined.size(), 75u) << "P " << P;
      for (int k = 0; k < 75; ++k) {
        const DataSequence* h = host.at(k);
        const DataSequence* q = joined[static_cast<size_t>(k)];
        // Exact equality is fair even for doubles, since both readers parse the same text.
        EXPECT_TRUE(sameMatrix(h->getPrecomputedFeatures(), q->getPrecomputedFeatures()))
            << "sequence " << k;
        EXPECT_TRUE(sameMatrix<int>(h->getStateLabels(), q->getStateLabels())) << "sequence " << k;
        EXPECT_TRUE(sameMatrix(h->getAdjacencyMatrix(), q->getAdjacencyMatrix()))
            << "sequence " << k;
        EXPECT_TRUE(sameMatrix(h->getStatesPerNode(), q->getStatesPerNode())) << "sequence " << k;
        EXPECT_EQ(h->getSequenceLabel(), q->getSequenceLabel()) << "sequence " << k;
      }
    }
  }
}

// The cases cover files with unequal counts, a block with too few rows, a header that is not a
// number, a label that is not an integer, and an empty file.
TEST(DataShare, FilesTheHostWouldCutShortAreRefused) {
  struct Case {
    const char* features;
    const char* labels;
    const char* seqLabels;
    const char* message;
  } cases[] = {
      {"1,2\n1,2\n1,2\n3,4\n", "1,2\n0,1\n", nullptr,
       "the features file 'case.features' holds 2 sequences but the state labels file "
       "'case.labels' holds 1"},
      {"1,2\n1,2\n2,2\n3,4\n", nullptr, nullptr,
       "the features file 'case.features': block 2 is cut short"},
      {"1,2\n1,2\nx,2\n3,4\n", nullptr, nullptr,
       "the features file 'case.features': block 2 is cut short"},
      {"1,2\n1,2\n", nullptr, "0 1",
       "holds 1 sequences but the sequence labels file 'case.seqlabels' holds 2"},
      {"1,2\n1,2\n", nullptr, "zero",
       "the sequence labels file 'case.seqlabels' holds something other than an integer"},
      {"", nullptr, nullptr, "the features file 'case.features' holds no sequence"},
  };
  for (const Case& c : cases) {
    cli::DataFiles n;
    n.features = writeFile("case.features", c.features);
    if (c.labels) n.stateLabels = writeFile("case.labels", c.labels);
    if (c.seqLabels) n.sequenceLabels = writeFile("case.seqlabels", c.seqLabels);
    cli::DataIndex index;
    const std::string problem = cli::indexDataFiles(n, index);
    // The expected text need only occur somewhere in the problem, so a case may leave out the
    // start of the message.
    EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
    std::remove("case.features");
    // Removing a file that this case did not write merely returns an error, which is ignored.
    std::remove("case.labels");
    std::remove("case.seqlabels");
  }
}

}  // namespace
