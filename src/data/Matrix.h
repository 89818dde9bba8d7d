// Dense column-major containers and their text block format.
//
// Matrix<T> holds height x width elements; element (r, c) is values[r + c * height].
// Vector<T> is a Matrix<T> that is normally a column (n x 1); element i is values[i].
//
// Text block format (one block per matrix, lines end with '\n'):
//   height,width
//   v(0,0),v(0,1),...,v(0,width-1)
//   ...                                (height lines, top row first)
// Doubles are written in fixed notation with `precision` digits after the point.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <vector>

namespace matrix_text {

// Largest number of elements a block may announce. A header is only a few
// bytes, so the values are gathered as they arrive instead of being reserved
// from the header; this cap keeps height * width inside int arithmetic.
constexpr long long kMaxElements = 1LL << 30;

// Largest width of a block with no rows. Such a block holds no line after
// its header, so nothing in the stream backs its width (the frames of a
// sequence without raw features, say): it is kept small.
constexpr long long kMaxEmptyWidth = 1LL << 16;

// Longest field a block may hold. The longest number write produces is a
// double near the largest one in fixed notation: a sign, 309 digits, the point
// and the precision's digits; the bound leaves room for any precision in use.
constexpr int kMaxFieldLength = 1023;
using FieldBuffer = char[kMaxFieldLength + 1];

// Reads one field ending at `delim` into buf (at most kMaxFieldLength
// characters, the delimiter consumed). Returns false when the stream failed.
inline bool readField(std::istream& in, FieldBuffer& buf, char delim) {
  buf[0] = '\0';
  in.getline(buf, sizeof buf, delim);
  return !in.fail();
}

// Skips leading blanks; returns null when the field holds nothing else.
inline const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n' || *s == '\v' || *s == '\f') ++s;
  return *s ? s : nullptr;
}

// Parses a leading decimal integer (as %d does). A field without one fails.
inline bool parseInt(const char* field, long long& out) {
  const char* s = skipBlanks(field);
  if (!s) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  out = v;
  return true;
}

// Parses a leading floating-point number (as %lf does). A field without one fails.
inline bool parseDouble(const char* field, double& out) {
  const char* s = skipBlanks(field);
  if (!s) return false;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s) return false;
  out = v;
  return true;
}

// Converts a parsed value to the element type: doubles as they are, integers
// truncated toward zero, unsigned chars truncated then reduced to 8 bits.
// Values that do not fit an int (or a 64-bit integer for unsigned char) fail.
inline bool convert(double v, double& out) {
  out = v;
  return true;
}
inline bool convert(double v, int& out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  out = static_cast<int>(v);
  return true;
}
inline bool convert(double v, unsigned char& out) {
  if (!(v > -9.2e18 && v < 9.2e18)) return false;
  out = static_cast<unsigned char>(static_cast<unsigned long long>(static_cast<long long>(v)));
  return true;
}

}  // namespace matrix_text

// Every matrix holds at most INT_MAX elements, so that getLength() and the
// int loops over it are exact. Sizes beyond that are refused like an
// allocation that cannot be served.
inline long long checkedMatrixLength(long long w, long long h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const long long n = w * h;  // both below 2^31: no overflow
  if (n > INT_MAX) throw std::bad_alloc();
  return n;
}

template <class T>
class Matrix {
 public:
  Matrix() : precision(2), values(nullptr), height(0), width(0) {}
  // width x height zeros (same argument order as create).
  Matrix(int w, int h) : Matrix() { create(w, h); }
  Matrix(const Matrix& other) : Matrix() { set(other); }
  Matrix& operator=(const Matrix& other) { return set(other); }
  virtual ~Matrix() { delete[] values; }

  // Replaces the matrix by the next block of the stream. 0 on success; 1 on
  // failure, with the matrix unchanged.
  virtual int read(std::istream* in);
  // Appends one block. 0 on success; 1 when the stream went bad.
  virtual int write(std::ostream* out) const;

  // Makes this matrix a copy of other (precision is kept).
  Matrix& set(const Matrix& other) {
    if (&other == this) return *this;
    T* fresh = nullptr;
    const long long n = other.getLength();
    if (n > 0) {
      fresh = new T[n];
      std::copy(other.values, other.values + n, fresh);
    }
    delete[] values;
    values = fresh;
    height = other.height;
    width = other.width;
    return *this;
  }

  // Makes the matrix w x h, all zeros; storage is reused when the size holds.
  // More than INT_MAX elements throw std::bad_alloc with the matrix unchanged;
  // a failed allocation leaves it empty (0 x 0).
  void create(int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (w != width || h != height) {
      const long long n = checkedMatrixLength(w, h);
      delete[] values;
      values = nullptr;
      width = 0;
      height = 0;
      if (n > 0) values = new T[n];
      width = w;
      height = h;
    }
    std::fill(values, values + getLength(), T(0));
  }

  // Changes the dimensions keeping the overlapping top-left block; new cells
  // get value. 1 (nothing changed) for non-positive sizes or the same size.
  // More than INT_MAX elements throw std::bad_alloc, the matrix unchanged.
  int resize(int w, int h, T value) {
    if (w <= 0 || h <= 0 || (w == width && h == height)) return 1;
    T* fresh = new T[checkedMatrixLength(w, h)]();
    const int cw = std::min(width, w), ch = std::min(height, h);
    for (int c = 0; c < cw; ++c)
      for (int r = 0; r < ch; ++r)
        fresh[r + c * static_cast<long long>(h)] = values[r + c * static_cast<long long>(height)];
    const int oldW = width, oldH = height;
    delete[] values;
    values = fresh;
    width = w;
    height = h;
    for (int c = oldW; c < w; ++c)
      for (int r = 0; r < h; ++r) (*this)(r, c) = value;
    if (h > oldH)
      for (int c = 0; c < w; ++c)
        for (int r = oldH; r < h; ++r) (*this)(r, c) = value;
    return 0;
  }

  // this = this x right. 1 (unchanged) when right.height != width.
  int multiply(const Matrix& right) {
    if (right.height != width) return 1;
    Matrix tmp;
    tmp.create(right.width, height);
    product(*this, right, tmp.values);
    set(tmp);
    return 0;
  }

  // this = left x right. 1 (unchanged) when right.height != left.width.
  int multiply(const Matrix& left, const Matrix& right) {
    if (right.height != left.width) return 1;
    if (&left == this || &right == this) {
      Matrix tmp;
      tmp.create(right.width, left.height);
      product(left, right, tmp.values);
      set(tmp);
      return 0;
    }
    if (width != right.width || height != left.height) create(right.width, left.height);
    product(left, right, values);
    return 0;
  }

  void transpose() {
    if (width == 0 || height == 0) return;
    Matrix tmp;
    tmp.create(height, width);
    for (int c = 0; c < width; ++c)
      for (int r = 0; r < height; ++r) tmp(c, r) = (*this)(r, c);
    set(tmp);
  }

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  // Exact: a matrix never holds more than INT_MAX elements.
  int getLength() const { return static_cast<int>(static_cast<long long>(width) * height); }
  int getPrecision() const { return precision; }
  void setPrecision(int p) { precision = p; }
  T* getValues() { return values; }
  const T* getValues() const { return values; }

  T& operator()(int r, int c) { return values[r + static_cast<long long>(c) * height]; }
  const T& operator()(int r, int c) const { return values[r + static_cast<long long>(c) * height]; }

 protected:
  static void product(const Matrix& left, const Matrix& right, T* out) {
    const int n = left.width, h = left.height, w = right.width;
    for (int j = 0; j < w; ++j)
      for (int i = 0; i < h; ++i) {
        T sum = T(0);
        for (int k = 0; k < n; ++k) sum += left(i, k) * right(k, j);
        out[i + static_cast<long long>(j) * h] = sum;
      }
  }

  int precision;
  T* values;
  int height;
  int width;
};

template <class T>
int Matrix<T>::read(std::istream* in) {
  using namespace matrix_text;
  if (!in || in->eof()) return 1;
  FieldBuffer field;
  long long h = 0, w = 0;
  if (!readField(*in, field, ',') || !parseInt(field, h)) return 1;
  if (!readField(*in, field, '\n') || !parseInt(field, w)) return 1;
  if (h < 0 || w < 0 || (w == 0 && h != 0) || h * w > kMaxElements ||
      (h == 0 && w > kMaxEmptyWidth))
    return 1;

  // Gathered row by row; grows with what the stream really holds.
  std::vector<T> rows;
  rows.reserve(static_cast<size_t>(std::min<long long>(h * w, 4096)));
  for (long long r = 0; r < h; ++r) {
    for (long long c = 0; c < w; ++c) {
      double v = 0.0;
      T t;
      if (!readField(*in, field, c + 1 < w ? ',' : '\n') || !parseDouble(field, v) ||
          !convert(v, t))
        return 1;
      rows.push_back(t);
    }
  }
  if (h != height || w != width) {
    T* fresh = h * w > 0 ? new T[h * w] : nullptr;
    delete[] values;
    values = fresh;
    height = static_cast<int>(h);
    width = static_cast<int>(w);
  }
  for (long long r = 0; r < h; ++r)
    for (long long c = 0; c < w; ++c) values[r + c * h] = rows[r * w + c];
  return 0;
}

template <class T>
int Matrix<T>::write(std::ostream* out) const {
  if (!out) return 1;
  std::ostream& os = *out;
  os << height << "," << width << "\n";
  if (!os) return 1;
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.precision(precision);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      if constexpr (std::is_same<T, unsigned char>::value)
        os << static_cast<int>((*this)(r, c));
      else
        os << (*this)(r, c);
      if (!os) return 1;
      if (c + 1 < width) {
        os << ",";
        if (!os) return 1;
      }
    }
    os << "\n";
    if (!os) return 1;
  }
  return 0;
}

template <class T>
class Vector : public Matrix<T> {
 public:
  Vector() = default;
  // n elements equal to value; a column unless isColumn is false.
  Vector(int n, T value, bool isColumn = true) {
    if (n < 0) n = 0;
    if (isColumn)
      this->Matrix<T>::create(1, n);
    else
      this->Matrix<T>::create(n, 1);
    std::fill(this->values, this->values + this->getLength(), value);
  }
  Vector(const Vector& other) : Matrix<T>(other) {}
  Vector& operator=(const Vector& other) {
    this->set(other);
    return *this;
  }
  Vector& operator=(const Matrix<T>& other) {
    this->set(other);
    return *this;
  }

  using Matrix<T>::create;
  // Makes the vector an n x 1 column of zeros.
  void create(int n) { Matrix<T>::create(1, n); }

  using Matrix<T>::operator();
  T& operator[](int i) { return this->values[i]; }
  const T& operator[](int i) const { return this->values[i]; }
  T& operator()(int i) { return this->values[i]; }
  const T& operator()(int i) const { return this->values[i]; }
};
