// dendrix classification with random tree matrices: any 5 x M matrix either
// fails the module's check, or classifies every sample in a bounded number
// of steps (no cycle) to a label of a leaf of the matrix.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <vector>

#include "dendrix.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t rows = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? 4 : DX_ROWS;
  const int M = in.ConsumeIntegralInRange<int>(0, 24);
  const int N = in.ConsumeIntegralInRange<int>(0, 8);
  const int D = in.ConsumeIntegralInRange<int>(0, 4);
  std::vector<double> T(rows * M);
  for (double& v : T) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
        v = -1.0;
        break;
      case 1:
        v = in.ConsumeIntegralInRange<int>(0, M + 1);
        break;
      case 2:
        v = in.ConsumeIntegralInRange<int>(-3, 3) * 0.5;
        break;
      case 3:
        v = in.ConsumeFloatingPoint<double>();
        break;
      case 4:
        v = in.ConsumeIntegralInRange<int>(1, 4);
        break;
      default:
        v = in.ConsumeProbability<double>() * 4 - 2;
        break;
    }
  }
  std::vector<double> x(static_cast<size_t>(N) * D);
  for (double& v : x)
    v = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeFloatingPoint<double>()
                                                  : in.ConsumeIntegralInRange<int>(-2, 2);
  char msg[256];
  if (classify_check(T.data(), rows, M, x.data(), N, D, msg, sizeof msg) != 0) return 0;
  dx_state st = {};
  st.x = x.data();
  st.N = N;
  st.D = D;
  for (int i = 0; i < N; ++i) {
    const int got = classify_data(&st, T.data(), 0, i);
    bool leaf = false;
    for (int j = 0; j < M && !leaf; ++j) {
      const double c = T[static_cast<size_t>(j) * DX_ROWS];
      leaf = c >= 0 && static_cast<int>(c) == got;
    }
    FUZZ_CHECK(leaf, "label %d is no leaf of the tree", got);
  }
  return 0;
}
