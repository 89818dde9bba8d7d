#include "data/DataFiles.h"

#include "data/BlockReader.h"
#include "data/NumberText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace datafiles {

namespace {

const char* const kKinds[kFileCount] = {"features", "state labels", "sequence labels",
                                        "adjacency matrices", "states per node"};

// The first characters of a text, for messages.
std::string excerpt(const std::string& s) {
  return s.size() <= 40 ? s : s.substr(0, 40) + "...";
}

// How skipping one block went: a block, the end of the file, or a bad one
// (a header that is not one, or fewer rows than announced).
struct Skip {
  enum { Block, End, Bad } result = End;
  long long announced = 0, found = 0;  // rows, when cut short
  std::string header;                  // the text that is not a header
};

// Skips one matrix block: the header "height,width" and `height` lines,
// without parsing the values.
Skip skipBlock(std::istream& in) {
  Skip s;
  in >> std::ws;
  if (in.eof()) return s;
  s.result = Skip::Bad;
  const std::streampos start = in.tellg();
  long long h = 0, w = 0;
  char comma = 0;
  if (!(in >> h) || !in.get(comma) || comma != ',' || !(in >> w) || h < 0 || w < 0) {
    in.clear();
    in.seekg(start);
    std::getline(in, s.header);
    if (!s.header.empty() && s.header.back() == '\r') s.header.pop_back();
    return s;
  }
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  s.announced = h;
  for (long long r = 0; r < h; ++r) {
    if (in.eof()) return s;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (in.gcount() == 0) return s;
    s.found = r + 1;
  }
  s.result = Skip::Block;
  return s;
}

// The "cut short" message of a bad block (numbered from 1).
std::string badBlock(int kind, const std::string& name, long long block, const Skip& s) {
  std::string m = "the " + describe(kind, name) + ": block " + std::to_string(block) +
                  " is cut short or is not a matrix block";
  if (!s.header.empty() || s.announced == 0)
    return m + " ('" + excerpt(s.header) + "' is not a header 'rows,columns')";
  return m + " (its header announces " + std::to_string(s.announced) + " rows, " +
         std::to_string(s.found) + " follow)";
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The end of the plain block at `pos` (a header of digits "rows,columns",
// then that many lines), as skipBlock finds it; false when the block is
// anything else, which skipBlock then reads.
bool skipPlainBlock(blocktext::FileWindow& file, long long& pos) {
  const char *b, *e;
  bool newline = false;
  if (!file.line(pos, b, e, newline) || !newline) return false;
  const char* s = b;
  long long h = 0;
  while (s < e && numtext::isDigit(*s) && s - b < 18) h = h * 10 + (*s++ - '0');
  if (s == b || s == e || *s != ',' || s + 1 == e || !numtext::isDigit(s[1])) return false;
  const char* w = s + 1;
  while (w < e && numtext::isDigit(*w)) ++w;
  if (w - s > 18) return false;  // a width that `in >> w` refuses
  long long at = pos + (e - b) + 1;
  for (long long r = 0; r < h; ++r) {
    if (!file.line(at, b, e, newline) || (!newline && r + 1 < h)) return false;
    at += (e - b) + (newline ? 1 : 0);
  }
  pos = at;
  return true;
}

// Counts the blocks of the file (the stream `in` on it) and notes every
// every-th start; -1 - n after n good blocks when the next one is bad.
long long indexBlocks(const std::string& name, std::istream& in, long long every,
                      std::vector<long long>& starts, Skip& bad) {
  blocktext::FileWindow file(name);
  if (!file.isOpen()) return 0;
  long long n = 0, pos = 0;
  for (;;) {
    // The blanks and line ends `in >> std::ws` skips.
    const char *b, *e;
    bool newline = false;
    for (;;) {
      if (!file.line(pos, b, e, newline)) {
        if (file.failed()) break;
        return n;
      }
      const char* s = b;
      while (s < e && isSpace(*s)) ++s;
      pos += s - b;
      if (s < e) break;
      if (newline) ++pos;
    }
    const long long start = pos;
    if (file.failed() || !skipPlainBlock(file, pos)) {
      in.clear();
      in.seekg(start);
      const Skip r = skipBlock(in);
      if (r.result == Skip::End) return n;
      if (r.result == Skip::Bad) {
        bad = r;
        return -1 - n;
      }
      pos = in.eof() ? file.size() : static_cast<long long>(in.tellg());
    }
    if (every > 0 && n % every == 0) starts.push_back(start);
    ++n;
  }
}

// A whole token that is a decimal integer within int.
bool parseIntToken(const std::string& t, int& out) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(v);
  return true;
}

// Counts the integers of the sequence-labels file, noting each every-th start.
long long indexIntegers(std::istream& in, long long every, std::vector<long long>& starts,
                        std::string& bad) {
  long long n = 0;
  for (;;) {
    in >> std::ws;
    if (in.eof()) break;
    const long long pos = static_cast<long long>(in.tellg());
    std::string token;
    int v = 0;
    if (!(in >> token) || !parseIntToken(token, v)) {
      bad = token;
      break;
    }
    if (every > 0 && n % every == 0) starts.push_back(pos);
    ++n;
  }
  return n;
}

// The blocks of one file, read as the checked reader reads them; the
// failure (file kind, block) that comes first in reading order wins.
template <class C>
void readFile(const std::string names[kFileCount], int kind, long long count,
              std::vector<std::unique_ptr<C>>& out, long long& failedBlock, int& failedKind,
              std::string& problem) {
  if (names[kind].empty()) return;
  const blocktext::Failure f = blocktext::readBlocks(names[kind], blocktext::Rules::kChecked,
                                                     {blocktext::Mark()}, count, 1, out);
  if (f.block < 0 || f.block > failedBlock || (f.block == failedBlock && kind > failedKind)) return;
  failedBlock = f.block;
  failedKind = kind;
  problem = f.unopened ? "cannot open the " + describe(kind, names[kind])
                       : "the " + describe(kind, names[kind]) + ": block " +
                             std::to_string(f.block + 1) + ", " + f.why;
}

}  // namespace

std::string describe(int kind, const std::string& name) {
  return std::string(kKinds[kind]) + " file '" + name + "'";
}

std::string indexFile(int kind, const std::string& name, long long every, long long& count,
                      std::vector<long long>& starts) {
  count = 0;
  std::ifstream in(name, std::ios::binary);
  if (!in) return "cannot open the " + describe(kind, name);
  if (kind == kSequenceLabels) {
    std::string bad;
    count = indexIntegers(in, every, starts, bad);
    if (!bad.empty())
      return "the " + describe(kind, name) + " holds something other than an integer after " +
             std::to_string(count) + " labels ('" + excerpt(bad) + "')";
    return std::string();
  }
  Skip bad;
  count = indexBlocks(name, in, every, starts, bad);
  if (count < 0) return badBlock(kind, name, -count, bad);
  return std::string();
}

std::string compareCounts(const std::string names[kFileCount], const long long counts[kFileCount]) {
  int first = -1;
  for (int i = 0; i < kFileCount; ++i) {
    if (names[i].empty()) continue;
    if (first < 0) {
      first = i;
    } else if (counts[i] != counts[first]) {
      return "the " + describe(first, names[first]) + " holds " + std::to_string(counts[first]) +
             " sequences but the " + describe(i, names[i]) + " holds " + std::to_string(counts[i]);
    }
  }
  return std::string();
}

std::string loadChecked(const std::string names[kFileCount], DataSet& out) {
  long long counts[kFileCount] = {0, 0, 0, 0, 0};
  for (int i = 0; i < kFileCount; ++i) {
    if (names[i].empty()) continue;
    std::vector<long long> unused;
    const std::string problem = indexFile(i, names[i], 0, counts[i], unused);
    if (!problem.empty()) return problem;
  }
  std::string problem = compareCounts(names, counts);
  if (!problem.empty()) return problem;

  long long n = -1;
  bool anyBlocks = false;
  for (int i = 0; i < kFileCount; ++i) {
    if (names[i].empty()) continue;
    if (n < 0) n = counts[i];
    if (i != kSequenceLabels) anyBlocks = true;
  }
  // A sequence-labels file alone forms no sequence (as DataSet::load).
  if (!anyBlocks) return std::string();

  std::vector<std::unique_ptr<Matrix<double>>> features;
  std::vector<std::unique_ptr<Vector<int>>> labels;
  std::vector<std::unique_ptr<Matrix<unsigned char>>> adjacency;
  std::vector<std::unique_ptr<Matrix<int>>> states;
  long long failedBlock = n;
  int failedKind = kFileCount;
  readFile(names, kFeatures, n, features, failedBlock, failedKind, problem);
  readFile(names, kStateLabels, n, labels, failedBlock, failedKind, problem);
  readFile(names, kAdjacency, n, adjacency, failedBlock, failedKind, problem);
  readFile(names, kStatesPerNode, n, states, failedBlock, failedKind, problem);
  if (!problem.empty()) return problem;
  std::unique_ptr<std::ifstream> seqLabels;
  if (!names[kSequenceLabels].empty()) {
    seqLabels.reset(new std::ifstream(names[kSequenceLabels], std::ios::binary));
    if (!*seqLabels) return "cannot open the " + describe(kSequenceLabels, names[kSequenceLabels]);
  }

  std::vector<std::unique_ptr<DataSequence>> fresh;
  fresh.reserve(static_cast<size_t>(n));
  for (long long k = 0; k < n; ++k) {
    const size_t i = static_cast<size_t>(k);
    std::unique_ptr<DataSequence> seq(new DataSequence());
    if (!features.empty()) seq->setPrecomputedFeatures(features[i].release());
    if (!labels.empty()) seq->setStateLabels(labels[i].release());
    if (!adjacency.empty()) seq->setAdjacencyMatrix(adjacency[i].release());
    if (!states.empty()) seq->setStatesPerNode(states[i].release());
    if (seqLabels) {
      std::string token;
      int label = 0;
      *seqLabels >> token;
      parseIntToken(token, label);  // checked by indexFile
      seq->setSequenceLabel(label);
    }
    fresh.push_back(std::move(seq));
  }
  for (auto& s : fresh) out.push_back(s.release());
  return std::string();
}

}  // namespace datafiles
