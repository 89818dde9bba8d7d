#include "data/DataFiles.h"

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

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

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

long long indexBlocks(std::istream& in, long long every, std::vector<long long>& starts,
                      Skip& bad) {
  long long n = 0;
  for (;;) {
    in >> std::ws;
    if (in.eof()) return n;
    const long long pos = static_cast<long long>(in.tellg());
    const Skip r = skipBlock(in);
    if (r.result == Skip::End) return n;
    if (r.result == Skip::Bad) {
      bad = r;
      return -1 - n;
    }
    if (every > 0 && n % every == 0) starts.push_back(pos);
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

// Bytes from the read position to the end of the stream.
long long bytesLeft(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here < 0) return 0;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  return end < here ? 0 : static_cast<long long>(end - here);
}

// Reads one block strictly: a header "rows,columns", then `rows` lines of
// exactly `columns` numbers separated by commas (blanks around a number
// and a final carriage return allowed); integers where T is one. The
// structure was checked by indexFile, so what fails here is a value.
template <class T>
bool readBlock(std::istream& in, Matrix<T>& m, std::string& why) {
  std::string line;
  do {
    if (!std::getline(in, line)) return why = "is missing", false;
  } while (line.find_first_not_of(" \t\r\v\f") == std::string::npos);
  const char* p = line.c_str();
  char* end = nullptr;
  const long long h = std::strtoll(p, &end, 10);
  long long w = -1;
  if (*end == ',') w = std::strtoll(end + 1, &end, 10);
  while (isBlank(*end)) ++end;
  if (w < 0 || h < 0 || *end != '\0')
    return why = "has the header '" + excerpt(line) + "', not 'rows,columns'", false;
  if ((w == 0 && h != 0) || h * w > matrix_text::kMaxElements ||
      (h == 0 && w > matrix_text::kMaxEmptyWidth))
    return why = "announces " + std::to_string(h) + " x " + std::to_string(w) +
                 " values, which no block may hold",
           false;
  constexpr bool integral = !std::is_same<T, double>::value;
  // Every value takes one character at least: a block announcing more
  // values than the rest of the file holds is read without being stored,
  // so a lying header finds its fault without a huge allocation.
  const bool fits = h * w <= bytesLeft(in);
  if (fits) m.create(static_cast<int>(w), static_cast<int>(h));
  for (long long r = 0; r < h; ++r) {
    if (!std::getline(in, line)) return why = "is cut short", false;
    // Named only when a message needs it: no allocation per row.
    auto where = [r] { return "row " + std::to_string(r + 1); };
    const char* s = line.c_str();
    for (long long c = 0; c < w; ++c) {
      const double v = std::strtod(s, &end);
      const char* after = end;
      while (isBlank(*after)) ++after;
      const bool last = c + 1 == w;
      if (end == s || (*after != ',' && *after != '\0')) {
        std::string field(s, static_cast<size_t>(std::strcspn(s, ",")));
        return why = where() + ": '" + excerpt(field) + "' is not a number", false;
      }
      if (!last && *after != ',')
        return why = where() + " holds " + std::to_string(c + 1) + " values where the header " +
                     "announces " + std::to_string(w),
               false;
      if (last && *after == ',')
        return why = where() + " holds more values than the " + std::to_string(w) +
                     " the header announces",
               false;
      T t;
      if ((integral && v != std::trunc(v)) || !matrix_text::convert(v, t))
        return why = where() + ": '" + std::string(s, static_cast<size_t>(end - s)) +
                     (std::isfinite(v) && v == std::trunc(v) ? "' is out of range"
                                                             : "' is not an integer"),
               false;
      if (fits) m(static_cast<int>(r), static_cast<int>(c)) = t;
      s = after + 1;
    }
  }
  if (!fits) return why = "is cut short", false;  // not reached: a value was missing
  return true;
}

// Reads the next block of `in` into a fresh container of the field's type.
template <class C>
std::string readInto(std::istream& in, int kind, const std::string& name, long long block,
                     std::unique_ptr<C>& out) {
  out.reset(new C());
  std::string why;
  if (readBlock(in, *out, why)) return std::string();
  return "the " + describe(kind, name) + ": block " + std::to_string(block) + ", " + why;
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
  count = indexBlocks(in, every, starts, bad);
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

  std::unique_ptr<std::ifstream> in[kFileCount];
  long long n = -1;
  bool anyBlocks = false;
  for (int i = 0; i < kFileCount; ++i) {
    if (names[i].empty()) continue;
    in[i].reset(new std::ifstream(names[i], std::ios::binary));
    if (!*in[i]) return "cannot open the " + describe(i, names[i]);
    if (n < 0) n = counts[i];
    if (i != kSequenceLabels) anyBlocks = true;
  }
  // A sequence-labels file alone forms no sequence (as DataSet::load).
  if (!anyBlocks) return std::string();

  std::vector<std::unique_ptr<DataSequence>> fresh;
  fresh.reserve(static_cast<size_t>(std::min<long long>(n, 1 << 20)));
  for (long long k = 0; k < n; ++k) {
    std::unique_ptr<DataSequence> seq(new DataSequence());
    if (in[kFeatures]) {
      std::unique_ptr<Matrix<double>> m;
      problem = readInto(*in[kFeatures], kFeatures, names[kFeatures], k + 1, m);
      if (!problem.empty()) return problem;
      seq->setPrecomputedFeatures(m.release());
    }
    if (in[kStateLabels]) {
      std::unique_ptr<Vector<int>> m;
      problem = readInto(*in[kStateLabels], kStateLabels, names[kStateLabels], k + 1, m);
      if (!problem.empty()) return problem;
      seq->setStateLabels(m.release());
    }
    if (in[kAdjacency]) {
      std::unique_ptr<Matrix<unsigned char>> m;
      problem = readInto(*in[kAdjacency], kAdjacency, names[kAdjacency], k + 1, m);
      if (!problem.empty()) return problem;
      seq->setAdjacencyMatrix(m.release());
    }
    if (in[kStatesPerNode]) {
      std::unique_ptr<Matrix<int>> m;
      problem = readInto(*in[kStatesPerNode], kStatesPerNode, names[kStatesPerNode], k + 1, m);
      if (!problem.empty()) return problem;
      seq->setStatesPerNode(m.release());
    }
    if (in[kSequenceLabels]) {
      std::string token;
      int label = 0;
      *in[kSequenceLabels] >> token;
      parseIntToken(token, label);  // checked by indexFile
      seq->setSequenceLabel(label);
    }
    fresh.push_back(std::move(seq));
  }
  for (auto& s : fresh) out.push_back(s.release());
  return std::string();
}

}  // namespace datafiles
