// The five data files: the input is split at NUL bytes into the features,
// state labels, sequence labels, adjacency and states-per-node files (an
// absent part is a missing file). Loading must end, and whatever it loads
// must hold together: every sequence's matrices as read, the searches and
// the dump in range. The checked loader must end too, and what it accepts
// the lenient one reads alike wherever both read a sequence.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "data/DataFiles.h"
#include "data/DataSet.h"
#include "fuzz_common.h"

namespace {
ScratchDir scratch;
const char* const kNames[5] = {"features.txt", "labels.txt", "seqlabels.txt", "adjacency.txt",
                               "states.txt"};
// Same sizes and the same values (NaN equal to NaN); both absent counts.
template <class T>
bool sameMatrix(const Matrix<T>* a, const Matrix<T>* b) {
  if (!a || !b) return a == b;
  if (a->getHeight() != b->getHeight() || a->getWidth() != b->getWidth()) return false;
  for (int k = 0; k < a->getLength(); ++k) {
    const T x = a->getValues()[k], y = b->getValues()[k];
    if (!(x == y) && !(x != x && y != y)) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string parts[5];
  splitInput(data, size, '\0', parts, 5);
  // A part that holds only "-" stands for a missing file.
  std::string names[5];
  const char* args[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 5; ++k) {
    names[k] = scratch.file(kNames[k]);
    if (parts[k] == "-") {
      names[k] = scratch.file("missing.txt");
    } else if (!parts[k].empty() || k == 0) {
      writeBytes(names[k], parts[k]);
    } else {
      continue;
    }
    args[k] = names[k].c_str();
  }
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());  // missing-file lines stay quiet
  DataSet set(args[0], args[1], args[2], args[3], args[4]);
  std::cerr.rdbuf(old);

  for (const DataSequence* s : set) {
    FUZZ_CHECK(s->length() >= 0, "length");
    if (parts[0] != "-") FUZZ_CHECK(s->getPrecomputedFeatures() != nullptr, "features missing");
    if (args[1] && parts[1] != "-") FUZZ_CHECK(s->getStateLabels() != nullptr, "labels missing");
    if (const Matrix<unsigned char>* a = s->getAdjacencyMatrix())
      FUZZ_CHECK(a->getLength() == a->getHeight() * a->getWidth(), "adjacency length");
  }
  // The checked loader takes the files that open.
  std::string given[datafiles::kFileCount];
  for (int k = 0; k < 5; ++k)
    if (args[k] && parts[k] != "-") given[k] = args[k];
  DataSet checked;
  if (datafiles::loadChecked(given, checked).empty()) {
    const int n = std::min(checked.size(), set.size());
    for (int i = 0; i < n; ++i) {
      const DataSequence *a = checked.at(i), *b = set.at(i);
      FUZZ_CHECK(sameMatrix(a->getPrecomputedFeatures(), b->getPrecomputedFeatures()), "features");
      FUZZ_CHECK(sameMatrix(a->getStateLabels(), b->getStateLabels()), "labels");
      FUZZ_CHECK(sameMatrix(a->getAdjacencyMatrix(), b->getAdjacencyMatrix()), "adjacency");
      FUZZ_CHECK(sameMatrix(a->getStatesPerNode(), b->getStatesPerNode()), "states per node");
      FUZZ_CHECK(a->getSequenceLabel() == b->getSequenceLabel(), "sequence label");
    }
  } else {
    FUZZ_CHECK(checked.empty(), "a refused load appended sequences");
  }

  FUZZ_CHECK(set.searchNumberOfStates() >= 0, "states");
  set.searchNumberOfSequenceLabels();
  FUZZ_CHECK(set.getNumberofRawFeatures() >= 0, "raw features");
  std::ostringstream dump;
  dump << set;
  return 0;
}
