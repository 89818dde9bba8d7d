/*
 * Splits the data files into contiguous shares of whole summation blocks and loads one share as
 * sequences. The index is built by scanning the files, can be flattened to plain integers and
 * rebuilt from them, and its block count is what gets divided among ranks. Reading a share then
 * uses the stored byte offsets to start at the right place in each file. Errors travel as returned
 * messages, with an empty string for success.
 */
#include "DataShare.h"

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "data/BlockReader.h"
#include "data/DataFiles.h"
#include "objectives/Objective.h"

namespace cli {

namespace {

// The numbers 0 to 4 are the file order used throughout: the same i selects the name here, the
// offsets in blockStart and the wording in describe.
const std::string& nameOf(const DataFiles& f, int i) {
  switch (i) {
    case 0:
      return f.features;
    case 1:
      return f.stateLabels;
    case 2:
      return f.sequenceLabels;
    case 3:
      return f.adjacency;
    default:
      return f.statesPerNode;
  }
}

std::string describe(const DataFiles& f, int i) {
  return datafiles::describe(i, nameOf(f, i));
}

}  // namespace

// Rounds up so that a last, partly filled block counts: with blocks of 8, 17 sequences would give
// 3.
long long DataIndex::blocks() const {
  return (sequences + kSumBlock - 1) / kSumBlock;
}

// Layout: the sequence count, then for each file its number of offsets followed by the offsets.
// Three sequences in one block with only a features file starting at 0 give 3, 1, 0, 0, 0, 0, 0.
std::vector<long long> DataIndex::pack() const {
  std::vector<long long> v{sequences};
  for (const auto& s : blockStart) {
    v.push_back(static_cast<long long>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
  }
  return v;
}

// Expects a complete pack() result, since each stored count decides how many offsets are copied
// and where the next file's entry begins.
void DataIndex::unpack(const std::vector<long long>& v) {
  size_t k = 0;
  sequences = v.at(k++);
  for (auto& s : blockStart) {
    const size_t n = static_cast<size_t>(v.at(k++));
    s.assign(v.begin() + static_cast<long>(k), v.begin() + static_cast<long>(k + n));
    k += n;
  }
}

std::string indexDataFiles(const DataFiles& files, DataIndex& index) {
  index = DataIndex();
  if (files.features.empty()) return "no data features file given (--data-features)";
  std::string names[5];
  // A count stays -1 for a file that was not given, which keeps it apart from a file holding zero
  // sequences.
  long long counts[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    names[i] = nameOf(files, i);
    if (names[i].empty()) continue;
    const std::string problem =
        datafiles::indexFile(i, names[i], kSumBlock, counts[i], index.blockStart[i]);
    if (!problem.empty()) return problem;
  }
  index.sequences = counts[0];
  if (index.sequences == 0) return "the " + describe(files, 0) + " holds no sequence";
  return datafiles::compareCounts(names, counts);
}

void shareOf(long long blocks, int rank, int size, long long& firstBlock, long long& endBlock) {
  // Ten blocks over four ranks give the bounds 0, 2, 5, 7, 10. One rank's end is the next one's
  // start, so no block is lost or read twice; with fewer blocks than ranks some shares are empty.
  firstBlock = blocks * rank / size;
  endBlock = blocks * (rank + 1) / size;
}

std::string readShare(const DataFiles& files, const DataIndex& index, long long firstBlock,
                      long long endBlock, DataSet& data, int threads) {
  const long long first = firstBlock * kSumBlock;
  // The last block may be partial, so the end is capped at the real number of sequences.
  const long long end = std::min(index.sequences, endBlock * kSumBlock);
  if (first >= end) return std::string();
  const long long count = end - first;
  // The block files, each cut at the starts of its summation blocks for
  // the threads; the first failure in reading order (sequence, then file)
  // is the one reported.
  std::vector<std::unique_ptr<Matrix<double>>> features;
  std::vector<std::unique_ptr<Vector<int>>> labels;
  std::vector<std::unique_ptr<Matrix<unsigned char>>> adjacency;
  std::vector<std::unique_ptr<Matrix<int>>> states;
  long long failed = count;  // the sequence (from first) that failed
  std::string problem;
  // Reads one block file into out, pairing each block's first sequence, counted from the share's
  // start, with its byte offset.
  auto read = [&](int i, auto& out) {
    if (nameOf(files, i).empty()) return;
    std::vector<blocktext::Mark> marks;
    for (long long b = firstBlock; b < endBlock; ++b)
      marks.push_back(
          {(b - firstBlock) * kSumBlock, index.blockStart[i].at(static_cast<size_t>(b))});
    const blocktext::Failure f = blocktext::readBlocks(nameOf(files, i), blocktext::Rules::kLenient,
                                                       marks, count, threads, out);
    // The strict order matters: if the features fail at sequence 7 and the labels at 4, the labels
    // are reported, and a later file failing at 4 too does not replace them.
    if (f.block < 0 || f.block >= failed) return;  // files are read in reading order
    failed = f.block;
    problem = f.unopened
                  ? "cannot open the " + describe(files, i)
                  : "the " + describe(files, i) + ": sequence " +
                        std::to_string(first + f.block + 1) + " is not a well-formed matrix block";
  };
  read(0, features);
  read(1, labels);
  read(3, adjacency);
  read(4, states);
  std::unique_ptr<std::ifstream> seqLabels;
  if (!files.sequenceLabels.empty()) {
    seqLabels.reset(new std::ifstream(files.sequenceLabels, std::ios::binary));
    if (!*seqLabels) return "cannot open the " + describe(files, 2);
    seqLabels->seekg(index.blockStart[2].at(static_cast<size_t>(firstBlock)));
    if (!*seqLabels) return "cannot seek in the " + describe(files, 2);
  }
  // Sequences before the first failure are still appended, so data can hold a partial share when a
  // message is returned. A missing sequence label found on the way is reported instead, as it
  // comes earlier.
  for (long long k = 0; k < failed; ++k) {
    const size_t i = static_cast<size_t>(k);
    std::unique_ptr<DataSequence> seq(new DataSequence());
    if (!features.empty()) seq->setPrecomputedFeatures(features[i].release());
    if (!labels.empty()) seq->setStateLabels(labels[i].release());
    if (!adjacency.empty()) seq->setAdjacencyMatrix(adjacency[i].release());
    if (!states.empty()) seq->setStatesPerNode(states[i].release());
    if (seqLabels) {
      int label = 0;
      if (!(*seqLabels >> label))
        return "the " + describe(files, 2) + ": no label for sequence " +
               std::to_string(first + k + 1);
      seq->setSequenceLabel(label);
    }
    data.push_back(seq.release());
  }
  return problem;
}

}  // namespace cli
