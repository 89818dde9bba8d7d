#include "gateway/HostArgs.h"

#include <cmath>
#include <climits>
#include <vector>

#include "gateway/HostError.h"

namespace gateway {

bool readText(const mxArray* a, size_t bufSize, std::string& out) {
  if (a == nullptr || !mxIsChar(a)) return false;
  std::vector<char> buf(bufSize, '\0');
  if (mxGetString(a, buf.data(), bufSize) != 0) return false;
  buf[bufSize - 1] = '\0';
  out.assign(buf.data());
  return true;
}

std::string requireText(const mxArray* a, size_t bufSize, const char* message) {
  std::string s;
  if (!readText(a, bufSize, s)) fail(message);
  return s;
}

double firstValue(const mxArray* a, const char* message) {
  if (a == nullptr || mxIsEmpty(a) || mxIsComplex(a)) fail(message);
  const void* p = mxGetData(a);
  if (p == nullptr) fail(message);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(p);
    case mxSINGLE_CLASS: return *static_cast<const float*>(p);
    case mxINT8_CLASS: return *static_cast<const signed char*>(p);
    case mxUINT8_CLASS: return *static_cast<const unsigned char*>(p);
    case mxINT16_CLASS: return *static_cast<const short*>(p);
    case mxUINT16_CLASS: return *static_cast<const unsigned short*>(p);
    case mxINT32_CLASS: return *static_cast<const int*>(p);
    case mxUINT32_CLASS: return *static_cast<const unsigned int*>(p);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const long long*>(p));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const unsigned long long*>(p));
    case mxLOGICAL_CLASS: return *static_cast<const mxLogical*>(p) ? 1.0 : 0.0;
    case mxCHAR_CLASS: return *static_cast<const mxChar*>(p);
    default: fail(message);
  }
}

int truncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace gateway
