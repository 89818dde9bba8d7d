// An ordered, owning list of sequences, loaded from the data files or built
// from host arrays.
#pragma once

#include <ostream>
#include <vector>

#include "data/DataSequence.h"

class DataSet {
 public:
  using iterator = std::vector<DataSequence*>::iterator;
  using const_iterator = std::vector<DataSequence*>::const_iterator;

  DataSet() = default;
  // Any name may be null: features, state labels, sequence labels,
  // adjacency matrices, states per node.
  DataSet(const char* features, const char* stateLabels, const char* sequenceLabels,
          const char* adjacency, const char* statesPerNode);
  ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // Deletes every sequence and empties the list.
  void clearSequence();
  // Appends the sequences found in the data files. Returns 0.
  int load(const char* features, const char* stateLabels, const char* sequenceLabels,
           const char* adjacency, const char* statesPerNode);

  // One more than the largest state label of any labelled sequence (an
  // empty label vector counts as 0); 0 when no sequence has labels.
  int searchNumberOfStates() const;
  // One more than the largest sequence label; 0 for an empty set.
  int searchNumberOfSequenceLabels() const;
  // Height of the first sequence's raw features; 0 when there is none.
  int getNumberofRawFeatures() const;

  int size() const { return static_cast<int>(sequences.size()); }
  bool empty() const { return sequences.empty(); }
  // Throws std::out_of_range for an index outside the list.
  DataSequence* at(int i) const { return sequences.at(static_cast<size_t>(i)); }
  void push_back(DataSequence* seq) { sequences.push_back(seq); }
  iterator begin() { return sequences.begin(); }
  iterator end() { return sequences.end(); }
  const_iterator begin() const { return sequences.begin(); }
  const_iterator end() const { return sequences.end(); }

 private:
  std::vector<DataSequence*> sequences;
};

std::ostream& operator<<(std::ostream& out, const DataSet& data);
