// The fast reading of the data files against the stream readers it stands
// for: numbers to strtod's bits, and whole files to the same blocks, the
// same failing block and the same message, on any number of threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/BlockReader.h"
#include "data/DataFiles.h"
#include "data/NumberText.h"

namespace {

// What numtext makes of a field must be what strtod makes of it: the same
// bits when strtod takes the whole field, a refusal otherwise.
void expectAsStrtod(const std::string& field) {
  double fast = 0.0;
  const bool taken = numtext::wholeField(field.data(), field.data() + field.size(), fast);
  char* end = nullptr;
  const double slow = std::strtod(field.c_str(), &end);
  const bool whole = !field.empty() && end == field.c_str() + field.size() &&
                     field.find_first_of(" \t\r\n\v\f") == std::string::npos && field.size() <= 63;
  ASSERT_EQ(taken, whole) << "'" << field << "'";
  if (taken) {
    ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0)
        << "'" << field << "': " << fast << " against strtod's " << slow;
  }
}

TEST(NumberText, AwkwardFieldsGiveStrtodsBits) {
  const char* const fields[] = {
      // plain decimals, signs, zeros
      "0", "-0", "0.0", "-0.0", "5", "0.738788", "-0.0670935", "007", "5.", ".5", "-.5", "+1.5",
      "+0", "-", ".", "+", "-e5", "1e", "1e+", "1.5e-", "1e5", "1E+05", "2.5e-3", "1e22", "1e23",
      "1e-22", "1e-23", "123456789012345678", "1234567890123456789", "12345678901234567890",
      "9007199254740992", "9007199254740993", "9007199254740993.0", "0.30000000000000004", "0.1",
      "0.12345678901234567", "3.1622776601683795", "00000000000000000000000001.5",
      "1.00000000000000000000000001",
      // 17 significant digits and the ends of the doubles
      "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324", "4.9e-324",
      "2.4e-324", "2.5e-324", "1e-400", "-1e-400", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e309", "1e99999",
      "8.98846567431158e307", "179769313486231570000000000000000000000000",
      // what only strtod reads
      "inf", "-inf", "INF", "infinity", "-Infinity", "nan", "-nan", "NAN", "nan(123)", "0x1p3",
      "0x1.8p1", "-0X10", "0x", "1e5x", "1.5abc", "1,5", "1 5", " 1", "1 ", "\t2", "2\r", "1..2",
      "1e5e5", "--1", "+-1", "",
      "1234567890123456789012345678901234567890123456789012345678901234"};
  for (const char* f : fields) expectAsStrtod(f);
}

TEST(NumberText, RandomFieldsGiveStrtodsBits) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-330, 310);
  char buf[64];
  const char* formats[] = {"%.17g", "%.6f", "%.3e", "%.15g", "%.2f", "%.20e", "%.0f", "%g"};
  for (int k = 0; k < 200000; ++k) {
    double v = unit(rng);
    if (k % 3 == 0) v = std::ldexp(v, exponent(rng) * 3);
    if (k % 7 == 0) {
      std::uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);  // any double, subnormals and all
    }
    std::snprintf(buf, sizeof buf, formats[k % 8], v);
    expectAsStrtod(buf);
    // Random digit strings around the fast path's 19 digits and 22 powers.
    std::string digits = std::to_string(rng() % 10000000000000000000ULL);
    const size_t point = rng() % (digits.size() + 1);
    if (k % 2) digits.insert(point, ".");
    if (k % 5 == 0) digits += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    expectAsStrtod(digits);
  }
}

class BlockReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quorvel_blockreader.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string file(const std::string& text) {
    const std::string name = dir + "/f" + std::to_string(files++) + ".txt";
    std::ofstream(name, std::ios::binary) << text;
    return name;
  }
  std::string dir;
  int files = 0;
};

template <class C>
bool sameBits(const C* a, const C* b) {
  if (!a || !b) return a == b;
  if (a->getHeight() != b->getHeight() || a->getWidth() != b->getWidth()) return false;
  return a->getLength() == 0 ||
         std::memcmp(a->getValues(), b->getValues(), sizeof(*a->getValues()) * a->getLength()) == 0;
}

// Reads `count` blocks of the file as the stream reader of the rules reads
// them one after another on one stream (what the fast reader stands for).
template <class C>
blocktext::Failure streamRead(const std::string& name, blocktext::Rules rules, long long count,
                              std::vector<std::unique_ptr<C>>& out) {
  std::ifstream in(name, std::ios::binary);
  out.clear();
  out.resize(static_cast<size_t>(count));
  for (long long k = 0; k < count; ++k) {
    std::unique_ptr<C> m(new C());
    std::string why;
    const bool ok = rules == blocktext::Rules::kLenient ? m->read(&in) == 0
                                                        : blocktext::readChecked(in, *m, why);
    if (!ok) {
      blocktext::Failure f;
      f.block = k;
      f.why = why;
      return f;
    }
    out[static_cast<size_t>(k)] = std::move(m);
  }
  return blocktext::Failure();
}

// The fast reader, with marks at every block start the index finds, on 1,
// 2 and 5 threads, gives the stream reader's blocks and verdict.
template <class C>
void expectAsStreams(const std::string& name, const std::string& text) {
  long long indexed = 0;
  std::vector<long long> starts;
  datafiles::indexFile(datafiles::kFeatures, name, 1, indexed, starts);
  if (indexed < 0) indexed = -1 - indexed;  // the good blocks before a bad one
  const long long count = indexed + 1;      // and one block more
  for (auto rules : {blocktext::Rules::kLenient, blocktext::Rules::kChecked}) {
    std::vector<std::unique_ptr<C>> want, got;
    const blocktext::Failure expected = streamRead(name, rules, count, want);
    for (int threads : {1, 2, 5}) {
      std::vector<blocktext::Mark> marks{blocktext::Mark()};
      for (size_t b = 1; b < starts.size(); ++b)
        marks.push_back({static_cast<long long>(b), starts[b]});
      const blocktext::Failure f =
          blocktext::readBlocks(name, rules, marks, count, threads, got, 1);
      const std::string where = "rules " + std::to_string(static_cast<int>(rules)) + ", " +
                                std::to_string(threads) + " threads, file:\n" + text;
      ASSERT_EQ(f.block, expected.block) << where;
      EXPECT_EQ(f.why, expected.why) << where;
      for (long long k = 0; k < (f.block < 0 ? count : f.block); ++k)
        EXPECT_TRUE(sameBits(got[static_cast<size_t>(k)].get(), want[static_cast<size_t>(k)].get()))
            << "block " << k << ", " << where;
    }
  }
}

TEST_F(BlockReader, FilesReadAsTheStreamReadersReadThem) {
  const std::string texts[] = {
      "2,3\n1,2,3\n4,5,6\n2,2\n-1.5,2e3\n0.25,7\n",
      "2,3\n1,2,3\n4,5,6\n2,2\n-1.5,2e3\n0.25,7",  // no line end at the end
      "2,3\r\n1,2,3\r\n4,5,6\r\n1,1\r\n9\r\n",     // CRLF
      "2,3\n1, 2,3\n4,5 ,6\n1,2\n\t7,8\n",         // blanks and tabs around values
      "1,2\n1,2\n\n\n1,2\n3,4\n   \n1,1\n5\n",     // blank lines between blocks
      "  1,2\n1,2\n1,2\n3,4\n",                    // blanks before a header
      "2,3\n1,2,3\n4,5\n6,7,8\n",                  // a row short of a value
      "2,3\n1,2,3,4\n4,5,6\n",                     // a row with one too many
      "1,3\n1,,3\n",
      "1,3\n1,x,3\n",
      "1,2\n1.5abc,2\n",
      "1,2\n+1,inf\n",
      "1,2\nnan,-0\n",
      "1,2\n0x1p3,1e400\n",
      "1,2\n4.9e-324,2.2250738585072011e-308\n",
      "1,3\n0.12345678901234567,3.1622776601683795,-1.7976931348623157e308\n",
      "2,3\n1,2,3\n4,5",  // cut short in a row
      "2,3\n1,2,3\n",     // a row missing
      "2,3 junk\n1,2,3\n4,5,6\n",
      "x,3\n1,2,3\n",
      "2,0\n\n\n",
      "0,0\n0,3\n1,1\n2\n",
      "1,200000000\n0.5,55\n",
      "1000000000,2\n1,2\n",
      "1,1\n" + std::string(70, ' ') + "\n2\n",
      "1,1\n2\n1,1\n" + std::string(2000, '0') + "1\n",
      std::string("1,2\n1,2\0003\n", 11),
      "1,2\n1\r,2\n",
      "3,1\n0\n2.9\n-2.9\n",
      "2,2\n1,2\n3,4\n\n\n\n\n\n\n\n\n",
      // A short row that the lenient reader completes from the next block's
      // header: its blocks end elsewhere than the index says.
      "1,3\n1,2\n1,1\n5\n",
      "1,1\n7\n1,3\n1,2\n1,1\n5\n1,1\n1,1\n6\n",
      // A bad header after a blank line, itself indented (its message quotes it).
      "2,3\n1,2,3\n4,5,6\n\n\v1,2 x\r\n1,2\n",
  };
  for (const std::string& text : texts) {
    const std::string name = file(text);
    expectAsStreams<Matrix<double>>(name, text);
    expectAsStreams<Vector<int>>(name, text);
    expectAsStreams<Matrix<unsigned char>>(name, text);
  }
}

// Many blocks on many threads, with the odd block the stream reader must
// read (blanks, blank lines, a row too long) among the plain ones, and
// long lines across the pieces the file is read in.
TEST_F(BlockReader, ThreadsGiveTheSameBlocks) {
  std::mt19937 rng(3);
  std::string text;
  char buf[40];
  for (int k = 0; k < 300; ++k) {
    const int h = 1 + k % 3, w = k == 150 ? 300000 : 1 + static_cast<int>(rng() % 40);
    text += std::to_string(h) + "," + std::to_string(w) + "\n";
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        std::snprintf(buf, sizeof buf, k % 4 ? "%.6f" : "%.17g",
                      std::ldexp(static_cast<double>(rng()), -20) - 2048.0);
        text += buf;
        if (k % 37 == 5 && c == 0) text += " ";
        text += c + 1 < w ? "," : "\n";
      }
    if (k % 50 == 7) text += "\n";
    if (k == 260) text.insert(text.size() - 1, ",1");  // a row too long: lenient takes it
  }
  const std::string name = file(text);
  expectAsStreams<Matrix<double>>(name, "(300 generated blocks)");
}

}  // namespace
