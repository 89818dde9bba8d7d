/*
 * Builds a list of owned sequences from up to five parallel text files and derives model sizes
 * from it. Loading opens the files first, then takes one block per sequence from each open matrix
 * or vector stream, plus one integer from the sequence label stream, until a block cannot be read.
 * The searches scan the labels held in memory, so their results hold only until the list or its
 * labels change.
 */
#include "data/DataSet.h"

#include <climits>
#include <fstream>
#include <iostream>
#include <memory>

#include "data/TextFile.h"

DataSet::DataSet(const char* features, const char* stateLabels, const char* sequenceLabels,
                 const char* adjacency, const char* statesPerNode) {
  load(features, stateLabels, sequenceLabels, adjacency, statesPerNode);
}

DataSet::~DataSet() {
  clearSequence();
}

void DataSet::clearSequence() {
  for (DataSequence* s : sequences) delete s;
  sequences.clear();
}

namespace {
// Opens a data file; reports a missing one on standard error.
std::unique_ptr<std::ifstream> openData(const char* name, const char* what) {
  // A null name and a file that cannot be opened both yield a null stream, which load treats as
  // data that was not supplied; only the second is reported.
  if (!name) return nullptr;
  std::unique_ptr<std::ifstream> in(new std::ifstream());
  if (!openTextInput(*in, name, what)) return nullptr;
  return in;
}
}  // namespace

int DataSet::load(const char* features, const char* stateLabels, const char* sequenceLabels,
                  const char* adjacency, const char* statesPerNode) {
  auto fIn = openData(features, "Can't find precomputed features file: ");
  auto lIn = openData(stateLabels, "Can't find state labels file: ");
  auto sIn = openData(sequenceLabels, "Can't find sequence labels file: ");
  auto aIn = openData(adjacency, "Can't find adjency matrices file: ");
  auto pIn = openData(statesPerNode, "Can't find states per nodes file: ");
  for (;;) {
    std::unique_ptr<DataSequence> seq(new DataSequence());
    // The shortest of these files sets the number of sequences: with 5 feature blocks and 4 label
    // blocks, the fifth pass fails and its half-filled sequence is freed by the unique_ptr.
    // Sequence labels alone add nothing, since all four streams are then null.
    if (seq->load(fIn.get(), lIn.get(), aIn.get(), pIn.get()) != 0) break;
    if (sIn) {
      // A file that has run out of integers leaves the label at 0.
      int label = 0;
      if (!(*sIn >> label)) label = 0;
      seq->setSequenceLabel(label);
    }
    sequences.push_back(seq.release());
  }
  return 0;
}

int DataSet::searchNumberOfStates() const {
  // Stays -1 until a labelled sequence turns up, so a set without labels returns 0. Labels 0, 2, 1
  // give 3; a vector holding only negative labels gives 1.
  int maxLabel = -1;
  for (const DataSequence* s : sequences) {
    const Vector<int>* y = s->getStateLabels();
    if (!y) continue;
    if (maxLabel < 0) maxLabel = 0;
    const int n = y->getLength();
    const int* v = y->getValues();
    for (int i = 0; i < n; ++i) maxLabel = std::max(maxLabel, v[i]);
  }
  return maxLabel == INT_MAX ? INT_MAX : maxLabel + 1;  // no overflow on a hostile label
}

int DataSet::searchNumberOfSequenceLabels() const {
  if (sequences.empty()) return 0;
  // Starts from a real label rather than 0, so a set whose labels are all -1 gives 0.
  int maxLabel = sequences.front()->getSequenceLabel();
  for (const DataSequence* s : sequences) maxLabel = std::max(maxLabel, s->getSequenceLabel());
  return maxLabel == INT_MAX ? INT_MAX : maxLabel + 1;
}

int DataSet::getNumberofRawFeatures() const {
  if (sequences.empty() || !sequences.front()->getPrecomputedFeatures()) return 0;
  return sequences.front()->getPrecomputedFeatures()->getHeight();
}

std::ostream& operator<<(std::ostream& out, const DataSet& data) {
  int i = 0;
  for (const DataSequence* s : data) {
    out << "Sequence " << i++ << "\n";
    out << *s;
  }
  return out;
}
