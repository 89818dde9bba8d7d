/*
 * Turns host arrays into C++ strings and numbers, checking the class of an array before touching
 * its data. requireText and firstValue throw a HostError with the caller's identifier and message,
 * while readText reports failure by its result.
 */
#include "gateway/HostArgs.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "gateway/HostError.h"

namespace gateway {

bool readText(const mxArray* a, size_t bufSize, std::string& out) {
  if (a == nullptr || !mxIsChar(a) || bufSize == 0) return false;
  std::vector<char> buf(bufSize, '\0');
  // mxGetString returns nonzero when the text does not fit: with bufSize 256, 255 characters pass
  // and 256 fail.
  if (mxGetString(a, buf.data(), bufSize) != 0) return false;
  buf[bufSize - 1] = '\0';
  const size_t n = std::strlen(buf.data());
  // Text of four characters with a NUL in third place has strlen 2, which differs from 4. On any
  // failure out keeps its former value.
  if (n != mxGetNumberOfElements(a)) return false;  // embedded NUL
  out.assign(buf.data(), n);
  return true;
}

std::string requireText(const mxArray* a, size_t bufSize, const char* id, const char* message) {
  std::string s;
  if (!readText(a, bufSize, s)) fail(id, message);
  return s;
}

bool isNumberArray(const mxArray* a) {
  return a != nullptr && (mxIsNumeric(a) || mxIsLogical(a));
}

namespace {

template <class T>
double elementAt(const void* p, size_t k) {
  return static_cast<double>(static_cast<const T*>(p)[k]);
}

// Element k of the data of a numeric or logical array.
double valueAt(const mxArray* a, const void* p, size_t k, const char* id, const char* message) {
  // The data pointer is untyped, so the class selects the element type to read. 64-bit integers
  // beyond 2^53 may be rounded in the double.
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS:
      return elementAt<double>(p, k);
    case mxSINGLE_CLASS:
      return elementAt<float>(p, k);
    case mxINT8_CLASS:
      return elementAt<signed char>(p, k);
    case mxUINT8_CLASS:
      return elementAt<unsigned char>(p, k);
    case mxINT16_CLASS:
      return elementAt<short>(p, k);
    case mxUINT16_CLASS:
      return elementAt<unsigned short>(p, k);
    case mxINT32_CLASS:
      return elementAt<int>(p, k);
    case mxUINT32_CLASS:
      return elementAt<unsigned int>(p, k);
    case mxINT64_CLASS:
      return elementAt<long long>(p, k);
    case mxUINT64_CLASS:
      return elementAt<unsigned long long>(p, k);
    case mxLOGICAL_CLASS:
      return static_cast<const mxLogical*>(p)[k] ? 1.0 : 0.0;
    default:
      fail(id, message);
  }
}

}  // namespace

double firstValue(const mxArray* a, const char* id, const char* message) {
  // The class first: nothing else may be asked of a handle or an object.
  if (!isNumberArray(a) || mxIsComplex(a) || mxIsEmpty(a)) fail(id, message);
  const void* p = mxGetData(a);
  if (p == nullptr) fail(id, message);
  if (mxIsSparse(a)) {
    // Element (1, 1): the first stored value when it lies in row 0 of column 0.
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    // jc[1] counts the stored values of column 0 and ir[0] is the row of the first. If (3, 1) is
    // the first one stored, ir[0] is 2 and element (1, 1) is an implicit zero.
    if (jc == nullptr || ir == nullptr || jc[1] == 0 || ir[0] != 0) return 0.0;
  }
  return valueAt(a, p, 0, id, message);
}

int truncateToInt(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it and for
  // values out of range. So 3e9 gives INT_MAX and -3.7 gives -3.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace gateway
