// The five data files: the input is split at NUL bytes into the features,
// state labels, sequence labels, adjacency and states-per-node files (an
// absent part is a missing file). Loading must end, and whatever it loads
// must hold together: every sequence's matrices as read, the searches and
// the dump in range.
#include <iostream>
#include <sstream>
#include <string>

#include "data/DataSet.h"
#include "fuzz_common.h"

namespace {
ScratchDir scratch;
const char* const kNames[5] = {"features.txt", "labels.txt", "seqlabels.txt", "adjacency.txt",
                               "states.txt"};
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
  FUZZ_CHECK(set.searchNumberOfStates() >= 0, "states");
  set.searchNumberOfSequenceLabels();
  FUZZ_CHECK(set.getNumberofRawFeatures() >= 0, "raw features");
  std::ostringstream dump;
  dump << set;
  return 0;
}
