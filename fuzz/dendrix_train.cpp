// dendrix training on random sets: few samples, few features, values drawn
// from a small pool (ties), extremes and signed zeros, labels 1..K. The
// inputs must pass the module's checks; the tree must encode to a matrix
// that passes the classification checks, have 2 leaves - 1 internal nodes,
// and classify every training sample as its label unless another sample
// with exactly the same features has another label.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "dendrix.h"
#include "fuzz_common.h"

namespace {

const double kPool[] = {0.0,     -0.0,     1.0,    -1.0,    0.5,
                        2.0,     3.0,      1e-300, -1e-300, 4.9e-324,
                        DBL_MAX, -DBL_MAX, 1e308,  -1e308,  1.0 + DBL_EPSILON,
                        7.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int N = in.ConsumeIntegralInRange<int>(1, 48);
  const int D = in.ConsumeIntegralInRange<int>(1, 5);
  const int K = in.ConsumeIntegralInRange<int>(1, 5);
  const int F = in.ConsumeIntegralInRange<int>(-1, D);
  std::vector<double> x(static_cast<size_t>(N) * D), y(N);
  for (double& v : x) {
    const int pick = in.ConsumeIntegralInRange<int>(0, 19);
    v = pick < 16 ? kPool[pick] : in.ConsumeFloatingPoint<double>();
    if (!std::isfinite(v)) v = 0.0;
  }
  for (double& v : y) v = in.ConsumeIntegralInRange<int>(1, K);

  char msg[256];
  FUZZ_CHECK(train_check(x.data(), N, D, y.data(), N, 1, K, F, msg, sizeof msg) == 0, "%s", msg);
  std::vector<int> labels(N), set(N + 1);
  set[0] = N;
  for (int i = 0; i < N; ++i) {
    labels[i] = static_cast<int>(y[i]);
    set[i + 1] = i;
  }
  dx_state st = {};
  st.x = x.data();
  st.N = N;
  st.D = D;
  st.y = labels.data();
  st.K = K;
  st.F = F >= 1 ? F : 0;
  dx_node* root = tree_train(&st, set.data());
  FUZZ_CHECK(root != nullptr, "training failed");
  const int M = st.nrnodes;
  FUZZ_CHECK(M >= 1 && M % 2 == 1 && M <= 2 * N - 1, "%d nodes for %d samples", M, N);
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * M, -7.0);
  FUZZ_CHECK(tree_encode(&st, root, T.data()) == 0, "encoding failed");
  destroy_tree(root);
  FUZZ_CHECK(st.storeindex == M, "encoded %d of %d columns", st.storeindex, M);
  FUZZ_CHECK(classify_check(T.data(), DX_ROWS, M, x.data(), N, D, msg, sizeof msg) == 0,
             "the encoded tree fails its check: %s", msg);
  for (int j = 0; j < M; ++j) {
    const double* col = &T[static_cast<size_t>(j) * DX_ROWS];
    if (col[0] < 0) FUZZ_CHECK(col[3] == j + 2, "left child of column %d", j + 1);
  }
  for (int i = 0; i < N; ++i) {
    const int got = classify_data(&st, T.data(), 0, i);
    FUZZ_CHECK(got >= 1 && got <= K, "label %d", got);
    if (got == labels[i]) continue;
    bool twin = false;
    for (int k = 0; k < N && !twin; ++k) {
      if (labels[k] == labels[i]) continue;
      bool same = true;
      for (int d = 0; d < D && same; ++d)
        same = x[i + static_cast<size_t>(d) * N] == x[k + static_cast<size_t>(d) * N];
      twin = same;
    }
    FUZZ_CHECK(twin, "training sample %d misclassified (%d instead of %d)", i, got, labels[i]);
  }
  return 0;
}
