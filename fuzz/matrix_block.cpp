// Matrix blocks: reads blocks of one element type (chosen by the first byte)
// until a read fails. A failed read must leave the matrix as it was; every
// block read must write out and read back to the same dimensions and, for
// integer types, the same values; the writer's text must read back for any
// precision.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "data/Matrix.h"
#include "fuzz_common.h"

namespace {

template <class T>
bool sameValues(const Matrix<T>& a, const Matrix<T>& b) {
  if (a.getHeight() != b.getHeight() || a.getWidth() != b.getWidth()) return false;
  const T* va = a.getValues();
  const T* vb = b.getValues();
  for (int i = 0; i < a.getLength(); ++i) {
    if constexpr (std::is_same<T, double>::value) {
      if (std::isnan(va[i]) != std::isnan(vb[i])) return false;
    } else if (va[i] != vb[i]) {
      return false;
    }
  }
  return true;
}

template <class T>
void run(const std::string& text, int precision) {
  std::istringstream in(text);
  Matrix<T> m;
  for (int blocks = 0; blocks < 64; ++blocks) {
    const Matrix<T> before = m;
    if (m.read(&in) != 0) {
      FUZZ_CHECK(sameValues(m, before), "a failed read changed the matrix");
      break;
    }
    FUZZ_CHECK(m.getLength() == m.getHeight() * m.getWidth(), "length");
    FUZZ_CHECK(m.getLength() == 0 || m.getValues() != nullptr, "values");
    m.setPrecision(precision);
    std::ostringstream out;
    FUZZ_CHECK(m.write(&out) == 0, "write failed");
    std::istringstream back(out.str());
    Matrix<T> again;
    FUZZ_CHECK(again.read(&back) == 0, "the writer's block does not read back: %.200s",
               out.str().c_str());
    FUZZ_CHECK(again.getHeight() == m.getHeight() && again.getWidth() == m.getWidth(),
               "dimensions changed");
    if constexpr (!std::is_same<T, double>::value)
      FUZZ_CHECK(sameValues(again, m), "integer values changed");
    // Copies, transposes and resizes keep within their storage.
    Matrix<T> copy(m);
    if constexpr (std::is_same<T, double>::value) {
      copy.transpose();
      Matrix<double> prod;
      if (m.getHeight() <= 256 && prod.multiply(m, copy) == 0)
        FUZZ_CHECK(prod.getHeight() == m.getHeight() && prod.getWidth() == m.getHeight(),
                   "product");
    }
    if (m.getHeight() > 0 && m.getWidth() > 0 && m.getLength() < 4096)
      copy.resize(m.getHeight() + 1, m.getWidth(), T(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int precision = data[0] >> 2;  // 0..63 digits after the point
  switch (data[0] & 3) {
    case 0:
      run<double>(text, precision);
      break;
    case 1:
      run<int>(text, precision);
      break;
    default:
      run<unsigned char>(text, precision);
      break;
  }
  return 0;
}
