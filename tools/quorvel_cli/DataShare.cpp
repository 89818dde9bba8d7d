/*
 * Splits a data set held in up to five parallel files among processes, so that each one parses
 * only its own sequences. indexDataFiles scans the files once, checks that they agree on the
 * number of sequences and notes the byte offset at which every kSumBlock-th one starts. pack and
 * unpack turn that index into a flat list of integers and back, shareOf gives a rank its range of
 * blocks, and readShare seeks to the range and loads it. Problems come back as text, and an empty
 * string means success.
 */
#include "DataShare.h"

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "objectives/Objective.h"

namespace cli {

namespace {

// The position in this list is the file number used throughout: nameOf, blockStart, counts and the
// streams of readShare follow the same order.
const char* const kKinds[5] = {"features", "state labels", "sequence labels", "adjacency matrices",
                               "states per node"};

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
  return std::string(kKinds[i]) + " file '" + nameOf(f, i) + "'";
}

enum class Skip { Block, End, Bad };

// Skips one matrix block: the header "height,width" and `height` lines,
// without parsing the values.
Skip skipBlock(std::istream& in) {
  in >> std::ws;
  // Blank space after the last block ends here as a normal end of file, not as a broken header.
  if (in.eof()) return Skip::End;
  long long h = 0, w = 0;
  char comma = 0;
  // The comma must follow the height directly, because get does not skip blanks.
  if (!(in >> h) || !in.get(comma) || comma != ',' || !(in >> w) || h < 0 || w < 0)
    return Skip::Bad;
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  for (long long r = 0; r < h; ++r) {
    if (in.eof()) return Skip::Bad;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // A last row without a newline still passes, as some characters were taken from it. A missing
    // row yields none and makes the block bad. The number of values in a row is not checked here.
    if (in.gcount() == 0) return Skip::Bad;
  }
  return Skip::Block;
}

// Counts the blocks of a matrix-block file, noting each kSumBlock-th start;
// -1 - (blocks before it) when a block is cut short or its header is not one.
long long indexBlocks(std::istream& in, std::vector<long long>& starts) {
  long long n = 0;
  for (;;) {
    in >> std::ws;
    // This test comes before tellg, which would fail once the end of the file has been reached.
    if (in.eof()) return n;
    const long long pos = static_cast<long long>(in.tellg());
    const Skip r = skipBlock(in);
    if (r == Skip::End) return n;
    // Subtracting one keeps a bad first block (-1) apart from an empty file (0). After 4 good
    // blocks the result is -5, whose magnitude is the number of the bad block.
    if (r == Skip::Bad) return -1 - n;
    if (n % kSumBlock == 0) starts.push_back(pos);
    ++n;
  }
}

// Counts the integers of the sequence-labels file, noting each kSumBlock-th start.
long long indexIntegers(std::istream& in, std::vector<long long>& starts, bool& bad) {
  long long n = 0;
  bad = false;
  for (;;) {
    in >> std::ws;
    if (in.eof()) break;
    const long long pos = static_cast<long long>(in.tellg());
    long long v = 0;
    // The value is read wide and checked against int because readShare later reads it into one.
    // Text such as "1.5" gives one label and then fails at ".5".
    if (!(in >> v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      bad = true;
      break;
    }
    if (n % kSumBlock == 0) starts.push_back(pos);
    ++n;
  }
  return n;
}

}  // namespace

long long DataIndex::blocks() const {
  // Rounds up, so an incomplete last block counts as one.
  return (sequences + kSumBlock - 1) / kSumBlock;
}

// Each list is preceded by its length, so files that were not given take a single 0. Three
// sequences with only a feature file starting at offset 0 pack as 3, 1, 0 and then a 0 for each
// other list.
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
  // The scans append their offsets, so those of an earlier index have to go first.
  index = DataIndex();
  if (files.features.empty()) return "no data features file given (--data-features)";
  // -1 stands for a file that was not given, which the comparison below skips, while 0 is a given
  // file without entries.
  long long counts[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    if (nameOf(files, i).empty()) continue;
    // Binary mode keeps the noted offsets plain byte positions, which readShare can seek to in a
    // stream of its own.
    std::ifstream in(nameOf(files, i), std::ios::binary);
    if (!in) return "cannot open the " + describe(files, i);
    if (i == 2) {
      bool bad = false;
      counts[i] = indexIntegers(in, index.blockStart[i], bad);
      if (bad)
        return "the " + describe(files, i) + " holds something other than an integer after " +
               std::to_string(counts[i]) + " labels";
    } else {
      counts[i] = indexBlocks(in, index.blockStart[i]);
      if (counts[i] < 0)
        return "the " + describe(files, i) + ": block " + std::to_string(-counts[i]) +
               " is cut short or is not a matrix block";
    }
  }
  index.sequences = counts[0];
  if (index.sequences == 0) return "the " + describe(files, 0) + " holds no sequence";
  for (int i = 1; i < 5; ++i)
    if (counts[i] >= 0 && counts[i] != counts[0])
      return "the " + describe(files, 0) + " holds " + std::to_string(counts[0]) +
             " sequences but the " + describe(files, i) + " holds " + std::to_string(counts[i]);
  return std::string();
}

void shareOf(long long blocks, int rank, int size, long long& firstBlock, long long& endBlock) {
  // One rank's end is the next rank's start, so the shares cover all blocks without gap or
  // overlap. Five blocks over three ranks give 0-1, 1-3 and 3-5, ends excluded. With more ranks
  // than blocks some shares are empty.
  firstBlock = blocks * rank / size;
  endBlock = blocks * (rank + 1) / size;
}

std::string readShare(const DataFiles& files, const DataIndex& index, long long firstBlock,
                      long long endBlock, DataSet& data) {
  const long long first = firstBlock * kSumBlock;
  const long long end = std::min(index.sequences, endBlock * kSumBlock);
  // An empty share succeeds without opening a file, and firstBlock may then have no entry in
  // blockStart.
  if (first >= end) return std::string();
  std::unique_ptr<std::ifstream> in[5];
  for (int i = 0; i < 5; ++i) {
    if (nameOf(files, i).empty()) continue;
    in[i].reset(new std::ifstream(nameOf(files, i), std::ios::binary));
    if (!*in[i]) return "cannot open the " + describe(files, i);
    // Offsets are noted at the same sequence numbers in each file, so all streams now stand at
    // sequence first.
    in[i]->seekg(index.blockStart[i].at(static_cast<size_t>(firstBlock)));
    if (!*in[i]) return "cannot seek in the " + describe(files, i);
  }
  for (long long k = first; k < end; ++k) {
    // Held here until it is complete, so an early return frees it. Sequences appended before a
    // failure stay in data.
    std::unique_ptr<DataSequence> seq(new DataSequence());
    // One stream per call, so that a failure names its file.
    const int blockFiles[4] = {0, 1, 3, 4};
    for (int i : blockFiles) {
      if (!in[i]) continue;
      std::istream* s[4] = {nullptr, nullptr, nullptr, nullptr};
      // load has no place for sequence labels, so files 3 and 4 move down to its slots 2 and 3.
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
