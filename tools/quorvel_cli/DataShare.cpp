#include "DataShare.h"

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "data/DataFiles.h"
#include "objectives/Objective.h"

namespace cli {

namespace {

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

long long DataIndex::blocks() const {
  return (sequences + kSumBlock - 1) / kSumBlock;
}

std::vector<long long> DataIndex::pack() const {
  std::vector<long long> v{sequences};
  for (const auto& s : blockStart) {
    v.push_back(static_cast<long long>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
  }
  return v;
}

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
  firstBlock = blocks * rank / size;
  endBlock = blocks * (rank + 1) / size;
}

std::string readShare(const DataFiles& files, const DataIndex& index, long long firstBlock,
                      long long endBlock, DataSet& data) {
  const long long first = firstBlock * kSumBlock;
  const long long end = std::min(index.sequences, endBlock * kSumBlock);
  if (first >= end) return std::string();
  std::unique_ptr<std::ifstream> in[5];
  for (int i = 0; i < 5; ++i) {
    if (nameOf(files, i).empty()) continue;
    in[i].reset(new std::ifstream(nameOf(files, i), std::ios::binary));
    if (!*in[i]) return "cannot open the " + describe(files, i);
    in[i]->seekg(index.blockStart[i].at(static_cast<size_t>(firstBlock)));
    if (!*in[i]) return "cannot seek in the " + describe(files, i);
  }
  for (long long k = first; k < end; ++k) {
    std::unique_ptr<DataSequence> seq(new DataSequence());
    // One stream per call, so that a failure names its file.
    const int blockFiles[4] = {0, 1, 3, 4};
    for (int i : blockFiles) {
      if (!in[i]) continue;
      std::istream* s[4] = {nullptr, nullptr, nullptr, nullptr};
      s[i == 0 ? 0 : i == 1 ? 1 : i == 3 ? 2 : 3] = in[i].get();
      if (seq->load(s[0], s[1], s[2], s[3]) != 0)
        return "the " + describe(files, i) + ": sequence " + std::to_string(k + 1) +
               " is not a well-formed matrix block";
    }
    if (in[2]) {
      int label = 0;
      if (!(*in[2] >> label))
        return "the " + describe(files, 2) + ": no label for sequence " + std::to_string(k + 1);
      seq->setSequenceLabel(label);
    }
    data.push_back(seq.release());
  }
  return std::string();
}

}  // namespace cli
