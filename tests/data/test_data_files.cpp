// Checked reading of the data files: what DataSet::load would cut short or
// misread silently is refused, naming the file, the block and the counts;
// good files give what DataSet::load gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "data/DataFiles.h"

namespace {

// Each test runs in a folder of its own: the file names appear in the
// expected messages, and CTest runs the tests of this file side by side.
class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quorvel_datafiles.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    if (!previous.empty() && chdir(previous.c_str()) == 0)
      std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir, previous;
};

void writeFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

template <class T>
bool sameMatrix(const Matrix<T>* a, const Matrix<T>* b) {
  if (!a || !b) return a == b;
  if (a->getHeight() != b->getHeight() || a->getWidth() != b->getWidth()) return false;
  for (int k = 0; k < a->getLength(); ++k)
    if (a->getValues()[k] != b->getValues()[k]) return false;
  return true;
}

const char* const kFeatures = "2,3\n1,2,3\n4,5,6\n2,2\n-1.5,2e3\n0.25,7\n";
const char* const kLabels = "3,1\n0\n1\n2\n1,2\n1,0\n";

}  // namespace

// Files that hold together load exactly as DataSet::load reads them,
// including blank lines between blocks, carriage returns and blanks
// around values.
TEST_F(DataFiles, GoodFilesLoadAsTheLenientLoaderReadsThem) {
  struct Case {
    const char *features, *labels, *seqLabels, *adjacency;
  } cases[] = {
      {kFeatures, kLabels, "3\n 5\n", nullptr},
      {"2,3\r\n1, 2,3\r\n4,5 ,6\r\n\n\n2,2\r\n-1.5,2e3\r\n0.25,7", "1,3\n0,1,2\n2,1\n1\n0\n",
       nullptr, "3,3\n0,1,0\n1,0,1\n0,1,0\n2,2\n0,1\n1,0\n"},
      {"0,0\n0,3\n", nullptr, nullptr, nullptr},  // blocks with no values
      {nullptr, kLabels, nullptr, nullptr},       // labels without features
  };
  for (const Case& c : cases) {
    std::string names[datafiles::kFileCount];
    const char* texts[datafiles::kFileCount] = {c.features, c.labels, c.seqLabels, c.adjacency,
                                                nullptr};
    const char* files[] = {"f.txt", "l.txt", "s.txt", "a.txt", "p.txt"};
    for (int i = 0; i < datafiles::kFileCount; ++i)
      if (texts[i]) writeFile(names[i] = files[i], texts[i]);
    auto arg = [&](int i) { return names[i].empty() ? nullptr : names[i].c_str(); };
    DataSet lenient(arg(0), arg(1), arg(2), arg(3), arg(4));
    DataSet checked;
    ASSERT_EQ(datafiles::loadChecked(names, checked), "") << c.features;
    ASSERT_EQ(checked.size(), lenient.size());
    for (int k = 0; k < checked.size(); ++k) {
      const DataSequence *a = checked.at(k), *b = lenient.at(k);
      EXPECT_TRUE(sameMatrix(a->getPrecomputedFeatures(), b->getPrecomputedFeatures()));
      EXPECT_TRUE(sameMatrix<int>(a->getStateLabels(), b->getStateLabels()));
      EXPECT_TRUE(sameMatrix(a->getAdjacencyMatrix(), b->getAdjacencyMatrix()));
      EXPECT_EQ(a->getSequenceLabel(), b->getSequenceLabel());
    }
    for (const char* f : files) std::remove(f);
  }
}

// Each bad file is refused with its message, and the data set it would
// have been appended to keeps what it held.
TEST_F(DataFiles, BadFilesAreRefusedNamingFileBlockAndCounts) {
  struct Case {
    const char *features, *labels, *seqLabels, *message;
  } cases[] = {
      {kFeatures, "3,1\n0\n1\n2\n1,2\n1\n", nullptr,
       "the state labels file 'l.txt': block 2, row 1 holds 1 values where the header announces "
       "2"},
      {kFeatures, "3,1\n0\n1\n2\n2,1\n1\n", nullptr,
       "the state labels file 'l.txt': block 2 is cut short or is not a matrix block (its header "
       "announces 2 rows, 1 follow)"},
      {"2,3\n1,2,3\n4,5,6\n1000000000,2\n1,2\n", nullptr, nullptr,
       "the features file 'f.txt': block 2 is cut short or is not a matrix block (its header "
       "announces 1000000000 rows, 1 follow)"},
      // A row announcing far more values than the file holds (no huge allocation).
      {"2,3\n1,2,3\n4,5,6\n1,200000000\n0.5,55\n", nullptr, nullptr,
       "the features file 'f.txt': block 2, row 1 holds 2 values where the header announces "
       "200000000"},
      {"2,3\n1,2,3\n4,5,6\ngarbage\n", nullptr, nullptr,
       "the features file 'f.txt': block 2 is cut short or is not a matrix block ('garbage' is "
       "not a header 'rows,columns')"},
      {kFeatures, "3,1\n0\n1\n2\n", nullptr,
       "the features file 'f.txt' holds 2 sequences but the state labels file 'l.txt' holds 1"},
      {kFeatures, nullptr, "0\n1\n2\n",
       "the features file 'f.txt' holds 2 sequences but the sequence labels file 's.txt' holds "
       "3"},
      {kFeatures, nullptr, "0 0.5\n",
       "the sequence labels file 's.txt' holds something other than an integer after 1 labels "
       "('0.5')"},
      {kFeatures, "3,1\n0\n0.5\n2\n1,2\n1,0\n", nullptr,
       "the state labels file 'l.txt': block 1, row 2: '0.5' is not an integer"},
      {kFeatures, "3,1\n0\n1\n3000000000\n1,2\n1,0\n", nullptr,
       "the state labels file 'l.txt': block 1, row 3: '3000000000' is out of range"},
      {"2,3\n1,2,3,4\n4,5,6\n", nullptr, nullptr,
       "the features file 'f.txt': block 1, row 1 holds more values than the 3 the header "
       "announces"},
      {"2,3\n1,x,3\n4,5,6\n", nullptr, nullptr,
       "the features file 'f.txt': block 1, row 1: 'x' is not a number"},
      {"2,3\n1,,3\n4,5,6\n", nullptr, nullptr,
       "the features file 'f.txt': block 1, row 1: '' is not a number"},
      {"2,3 junk\n1,2,3\n4,5,6\n", nullptr, nullptr,
       "the features file 'f.txt': block 1, has the header '2,3 junk', not 'rows,columns'"},
      {"2,0\n\n\n", nullptr, nullptr,
       "the features file 'f.txt': block 1, announces 2 x 0 values, which no block may hold"},
  };
  for (const Case& c : cases) {
    std::string names[datafiles::kFileCount];
    writeFile(names[0] = "f.txt", c.features);
    if (c.labels) writeFile(names[1] = "l.txt", c.labels);
    if (c.seqLabels) writeFile(names[2] = "s.txt", c.seqLabels);
    DataSet data;
    data.push_back(new DataSequence());
    EXPECT_EQ(datafiles::loadChecked(names, data), c.message);
    EXPECT_EQ(data.size(), 1);
    for (const char* f : {"f.txt", "l.txt", "s.txt"}) std::remove(f);
  }
}

// The index notes where every n-th sequence starts, for readers that seek.
TEST_F(DataFiles, IndexNotesBlockStarts) {
  writeFile("f.txt", "1,1\n1\n1,1\n2\n\n1,1\n3\n");
  long long count = 0;
  std::vector<long long> starts;
  EXPECT_EQ(datafiles::indexFile(datafiles::kFeatures, "f.txt", 2, count, starts), "");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(starts, (std::vector<long long>{0, 13}));
  EXPECT_EQ(datafiles::indexFile(datafiles::kFeatures, "missing.txt", 2, count, starts),
            "cannot open the features file 'missing.txt'");
  std::remove("f.txt");
}
