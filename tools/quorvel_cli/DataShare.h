// Reading the five data files, whole or one process's share.
//
// indexDataFiles scans the block files once without parsing the numbers: it
// counts the sequences and notes where every summation block (kSumBlock
// sequences) starts in each file. A process then seeks to its first block
// and parses only its own sequences. Files that disagree on the number of
// sequences, or that cannot be opened, are errors here (the host loader
// reads what the shortest file allows).
#pragma once

#include <string>
#include <vector>

#include "data/DataSet.h"

namespace cli {

// Names of the five data files; an empty name means "not given".
struct DataFiles {
  std::string features, stateLabels, sequenceLabels, adjacency, statesPerNode;
};

struct DataIndex {
  long long sequences = 0;
  // For each of the five files in the order of DataFiles (empty when not
  // given): byte offset of the start of every block of kSumBlock sequences.
  std::vector<long long> blockStart[5];

  long long blocks() const;
  // Flattened for a broadcast, and back.
  std::vector<long long> pack() const;
  void unpack(const std::vector<long long>& v);
};

// Builds the index; returns an error message (empty on success).
std::string indexDataFiles(const DataFiles& files, DataIndex& index);

// Contiguous share of whole blocks for `rank` of `size`: [firstBlock, endBlock).
void shareOf(long long blocks, int rank, int size, long long& firstBlock, long long& endBlock);

// Appends the sequences of blocks [firstBlock, endBlock) to data; returns an
// error message (empty on success). Each file is parsed by up to `threads`
// threads, cut at its summation blocks: the same sequences for any count.
std::string readShare(const DataFiles& files, const DataIndex& index, long long firstBlock,
                      long long endBlock, DataSet& data, int threads = 1);

}  // namespace cli
