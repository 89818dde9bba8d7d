#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>

#include "data/Matrix.h"

namespace {

template <class T>
int readFrom(Matrix<T>& m, const std::string& text) {
  std::istringstream in(text);
  return m.read(&in);
}

template <class T>
std::string writeOut(const Matrix<T>& m) {
  std::ostringstream out;
  EXPECT_EQ(m.write(&out), 0);
  return out.str();
}

}  // namespace

TEST(Matrix, ReadsBlockColumnMajorAndWritesItBack) {
  Matrix<double> m;
  ASSERT_EQ(readFrom(m, "2,3\n1,2,3\n4,5,6\n"), 0);
  EXPECT_EQ(m.getHeight(), 2);
  EXPECT_EQ(m.getWidth(), 3);
  EXPECT_EQ(m(1, 0), 4.0);
  EXPECT_EQ(m.getValues()[1], 4.0);
  EXPECT_EQ(writeOut(m), "2,3\n1.00,2.00,3.00\n4.00,5.00,6.00\n");
  Matrix<int> mi;
  ASSERT_EQ(readFrom(mi, "2,3\n1,2,3\n4,5,6\n"), 0);
  EXPECT_EQ(writeOut(mi), "2,3\n1,2,3\n4,5,6\n");
}

TEST(Matrix, ConversionOfElementTypes) {
  Matrix<int> mi;
  ASSERT_EQ(readFrom(mi, "1,2\n2.9,-2.9\n"), 0);
  EXPECT_EQ(mi(0, 0), 2);
  EXPECT_EQ(mi(0, 1), -2);
  Matrix<unsigned char> mc;
  ASSERT_EQ(readFrom(mc, "1,2\n257.7,1\n"), 0);
  EXPECT_EQ(mc(0, 0), 1);
  EXPECT_EQ(writeOut(mc), "1,2\n1,1\n");
  Matrix<double> md;
  md.create(1, 1);
  md(0, 0) = 0.123456;
  EXPECT_EQ(writeOut(md), "1,1\n0.12\n");
  md.setPrecision(4);
  EXPECT_EQ(writeOut(md), "1,1\n0.1235\n");
}

TEST(Matrix, FailedReadsLeaveMatrixUnchanged) {
  const std::string longField = "1,2\n1," + std::string(1024, '1') + "\n";
  const char* bad[] = {
      "",                              // end of file
      longField.c_str(),               // field of 1024 characters
      "-1,2\n",                        // negative height
      "2,-1\n",                        // negative width
      "2,0\n\n\n",                     // width 0 with rows
      "3,2\n1,2\n",                    // fewer rows than announced
      "2000000000,2000000000\n1,2\n",  // hostile header
      "40000,40000\n1\n",              // many values announced, few present
      "0,65537\n",                     // no rows: a width nothing backs
      "0,1000000000\n",
      "x,2\n1,2\n",    // header not a number
      "1,2\nabc,1\n",  // value not a number
      "1,2\n,1\n",     // empty value field
      "1,1\n1e300\n",  // out of range for int (Matrix<int> only)
  };
  for (const char* text : bad) {
    Matrix<int> m;
    ASSERT_EQ(readFrom(m, "1,2\n7,8\n"), 0);
    std::string t(text);
    EXPECT_EQ(readFrom(m, t), 1) << "input: " << t;
    EXPECT_EQ(m.getHeight(), 1);
    EXPECT_EQ(m.getWidth(), 2);
    EXPECT_EQ(m(0, 1), 8);
  }
}

// Every number write produces reads back: fixed notation makes a field of
// up to 313 characters for the largest doubles (1e29 already needs 33).
TEST(Matrix, LongFieldsOfTheWriterReadBack) {
  const double big[] = {1e29, -3.5e100, 1.7976931348623157e308, -1.7976931348623157e308};
  Matrix<double> m;
  m.create(4, 1);
  for (int c = 0; c < 4; ++c) m(0, c) = big[c];
  const std::string text = writeOut(m);
  Matrix<double> back;
  ASSERT_EQ(readFrom(back, text), 0) << text;
  ASSERT_EQ(back.getWidth(), 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(back(0, c), big[c]);
  // Leading blanks count towards the field: 1023 characters are the most.
  Matrix<double> padded;
  EXPECT_EQ(readFrom(padded, "1,1\n" + std::string(1022, ' ') + "7\n"), 0);
  EXPECT_EQ(padded(0, 0), 7.0);
  EXPECT_EQ(readFrom(padded, "1,1\n" + std::string(1023, ' ') + "8\n"), 1);
  EXPECT_EQ(padded(0, 0), 7.0);
}

// Sizes beyond INT_MAX elements are refused like a failed allocation, with
// the matrix unchanged, so no fill or copy ever runs with a wrapped length.
TEST(Matrix, SizesBeyondIntAreRefused) {
  Matrix<int> m;
  m.create(3, 2);
  m(1, 2) = 5;
  EXPECT_THROW(m.create(3, 1000000000), std::bad_alloc);
  EXPECT_THROW(m.create(65536, 32768), std::bad_alloc);
  EXPECT_THROW(m.resize(46341, 46341, 1), std::bad_alloc);
  EXPECT_EQ(m.getHeight(), 2);
  EXPECT_EQ(m.getWidth(), 3);
  EXPECT_EQ(m(1, 2), 5);
}

TEST(Matrix, StreamOfBlocksAndEndOfFile) {
  std::istringstream in("1,1\n5\n0,0\n2,1\n3\n4");  // last line without line end
  Matrix<double> a, b, c, d;
  EXPECT_EQ(a.read(&in), 0);
  EXPECT_EQ(a(0, 0), 5.0);
  EXPECT_EQ(b.read(&in), 0);
  EXPECT_EQ(b.getLength(), 0);
  EXPECT_EQ(c.read(&in), 0);
  EXPECT_EQ(c(1, 0), 4.0);
  EXPECT_EQ(d.read(&in), 1);
  // CRLF line ends are tolerated: the carriage return trails the value.
  Matrix<int> e;
  EXPECT_EQ(readFrom(e, "1,2\r\n3,4\r\n"), 0);
  EXPECT_EQ(e(0, 1), 4);
}

TEST(Matrix, ZeroHeightColumnBlock) {
  Matrix<int> m;
  Matrix<double> wide;
  std::istringstream wideIn("0,65536\n");
  EXPECT_EQ(wide.read(&wideIn), 0);
  EXPECT_EQ(wide.getWidth(), 65536);
  std::istringstream in("0,1\n0,1\n");
  EXPECT_EQ(m.read(&in), 0);
  EXPECT_EQ(m.getHeight(), 0);
  EXPECT_EQ(m.getWidth(), 1);
  EXPECT_EQ(m.read(&in), 0);
  EXPECT_EQ(writeOut(m), "0,1\n");
}

TEST(Matrix, ResizeKeepsTopLeftBlock) {
  Matrix<int> m;
  ASSERT_EQ(readFrom(m, "2,2\n1,2\n3,4\n"), 0);
  EXPECT_EQ(m.resize(2, 2, 7), 1);
  EXPECT_EQ(m.resize(0, 3, 7), 1);
  ASSERT_EQ(m.resize(3, 3, 7), 0);
  EXPECT_EQ(writeOut(m), "3,3\n1,2,7\n3,4,7\n7,7,7\n");
  ASSERT_EQ(m.resize(1, 2, 0), 0);
  EXPECT_EQ(writeOut(m), "2,1\n1\n3\n");
}

TEST(Matrix, MultiplyTransposeAndCopies) {
  Matrix<double> a, b;
  ASSERT_EQ(readFrom(a, "2,3\n1,2,3\n4,5,6\n"), 0);
  b = a;
  EXPECT_EQ(a.multiply(b), 1);  // 2x3 by 2x3
  EXPECT_EQ(a.getWidth(), 3);
  b.transpose();
  EXPECT_EQ(b.getHeight(), 3);
  EXPECT_EQ(b(2, 1), 6.0);
  ASSERT_EQ(a.multiply(b), 0);  // 2x3 * 3x2
  EXPECT_EQ(a.getHeight(), 2);
  EXPECT_EQ(a.getWidth(), 2);
  EXPECT_EQ(a(0, 0), 14.0);
  EXPECT_EQ(a(1, 0), 32.0);
  EXPECT_EQ(a(1, 1), 77.0);
  Matrix<double> c;
  EXPECT_EQ(c.multiply(b, b), 1);
  ASSERT_EQ(c.multiply(a, a), 0);
  EXPECT_EQ(c(0, 0), 14.0 * 14 + 32 * 32);
  // The squared norm of a column through transpose and multiply.
  Vector<double> w(3, 0.0);
  w[0] = 1;
  w[1] = 2;
  w[2] = 2;
  Vector<double> wt = w;
  wt.transpose();
  wt.multiply(w);
  EXPECT_EQ(wt.getLength(), 1);
  EXPECT_EQ(wt[0], 9.0);

  Matrix<double> p;
  p.setPrecision(6);
  Matrix<double> q(p);
  EXPECT_EQ(q.getPrecision(), 2);
  p.set(p);  // self-assignment keeps the values
  Matrix<double> r;
  r = a;
  r = r;
  EXPECT_EQ(r(1, 1), 77.0);
}

TEST(Vector, ConstructionAndCreate) {
  Vector<int> v(3, 5);
  EXPECT_EQ(v.getHeight(), 3);
  EXPECT_EQ(v.getWidth(), 1);
  EXPECT_EQ(v[2], 5);
  Vector<int> row(3, 1, false);
  EXPECT_EQ(row.getHeight(), 1);
  v.create(4);
  EXPECT_EQ(v.getHeight(), 4);
  EXPECT_EQ(v[3], 0);
  Vector<double> empty;
  EXPECT_EQ(empty.getLength(), 0);
  EXPECT_EQ(empty.getValues(), nullptr);
}
