/* Host entry of dendrix.
 *   T = dendrix(X, Y, K, F)   grows a tree: X N x D, Y N x 1 labels 1..K, T 5 x M
 *   L = dendrix(T, X)         classifies:   T 5 x M, X N x D, L N x 1
 * Every failure ends in one mexErrMsgIdAndTxt call in mexFunction, after all
 * memory of the call is released (it does not return).
 */
#include "mex.h"

#include "dendrix.h"

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__GNUC__)
#define DX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DX_EXPORT extern "C"
#endif

namespace {

const char* const OUT_OF_MEMORY_TEXT = "ERROR: out of memory.\n";

/* Error identifiers: the kind of failure, for scripts (err.identifier). */
const char* const ID_INPUT_COUNT = "dendrix:wrongNumberOfInputs";
const char* const ID_BAD_ARGUMENT = "dendrix:badArgument";
const char* const ID_BAD_TREE = "dendrix:badTree";
const char* const ID_OUT_OF_MEMORY = "dendrix:outOfMemory";

/* Message and identifier of the failed call, kept outside every stack frame. */
char g_message[256];
const char* g_id = ID_BAD_ARGUMENT;

bool fail(const char* id, const char* text) {
  g_id = id;
  std::snprintf(g_message, sizeof g_message, "%s", text);
  return false;
}

/* A message the checks left in g_message: its identifier. */
bool check_failed() {
  if (std::strncmp(g_message, "ERROR: T ", 9) == 0)
    g_id = ID_BAD_TREE;
  else if (std::strcmp(g_message, OUT_OF_MEMORY_TEXT) == 0)
    g_id = ID_OUT_OF_MEMORY;
  else
    g_id = ID_BAD_ARGUMENT;
  return false;
}

bool is_real_double(const mxArray* a) {
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

/* Frees the tree when the call ends, also when the host unwinds it. */
struct tree_owner {
  dx_node* root = nullptr;
  ~tree_owner() { destroy_tree(root); }
};

bool train(mxArray* plhs[], const mxArray* prhs[]) {
  const mxArray* X = prhs[0];
  const mxArray* Y = prhs[1];
  const mxArray* Karg = prhs[2];
  const mxArray* Farg = prhs[3];
  if (!is_real_double(X))
    return fail(ID_BAD_ARGUMENT, "ERROR: X must be a real, full double matrix.\n");
  if (!is_real_double(Y))
    return fail(ID_BAD_ARGUMENT, "ERROR: Y must be a real, full double matrix.\n");
  if (!is_real_double(Karg) || mxGetNumberOfElements(Karg) == 0)
    return fail(ID_BAD_ARGUMENT, "ERROR: K must be a real double number.\n");
  if (!is_real_double(Farg) || mxGetNumberOfElements(Farg) == 0)
    return fail(ID_BAD_ARGUMENT, "ERROR: F must be a real double number.\n");

  const size_t N = mxGetM(X), D = mxGetN(X);
  const double* x = mxGetPr(X);
  const double* y = mxGetPr(Y);
  const double k = mxGetPr(Karg)[0];
  const double f = mxGetPr(Farg)[0];
  if (train_check(x, N, D, y, mxGetM(Y), mxGetN(Y), k, f, g_message, sizeof g_message))
    return check_failed();

  tree_owner tree;
  dx_state st = {};
  {
    std::vector<int> labels, set;
    try {
      labels.resize(N);
      set.resize(N + 1);
    } catch (...) {
      return fail(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
    }
    for (size_t i = 0; i < N; ++i) labels[i] = static_cast<int>(y[i]);
    set[0] = static_cast<int>(N);
    for (size_t i = 0; i < N; ++i) set[i + 1] = static_cast<int>(i);
    st.x = x;
    st.N = static_cast<int>(N);
    st.D = static_cast<int>(D);
    st.y = labels.data();
    st.K = static_cast<int>(k);
    st.F = f >= 1.0 ? static_cast<int>(f) : 0;
    tree.root = tree_train(&st, set.data());
    if (!tree.root) return fail(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
  }

  plhs[0] = mxCreateDoubleMatrix(DX_ROWS, st.nrnodes, mxREAL);
  if (tree_encode(&st, tree.root, mxGetPr(plhs[0]))) {
    mxDestroyArray(plhs[0]);
    plhs[0] = nullptr;
    return fail(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
  }
  return true;
}

bool classify(mxArray* plhs[], const mxArray* prhs[]) {
  const mxArray* Targ = prhs[0];
  const mxArray* X = prhs[1];
  if (!is_real_double(Targ))
    return fail(ID_BAD_TREE, "ERROR: T must be a real, full double matrix.\n");
  if (!is_real_double(X))
    return fail(ID_BAD_ARGUMENT, "ERROR: X must be a real, full double matrix.\n");

  const size_t M = mxGetN(Targ), N = mxGetM(X), D = mxGetN(X);
  const double* T = mxGetPr(Targ);
  const double* x = mxGetPr(X);
  if (classify_check(T, mxGetM(Targ), M, x, N, D, g_message, sizeof g_message))
    return check_failed();

  dx_state st = {};
  st.x = x;
  st.N = static_cast<int>(N);
  plhs[0] = mxCreateDoubleMatrix(N, 1, mxREAL);
  double* out = mxGetPr(plhs[0]);
  for (size_t i = 0; i < N; ++i) out[i] = classify_data(&st, T, 0, static_cast<int>(i));
  return true;
}

}  // namespace

DX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  bool ok;
  if (nrhs == 4)
    ok = train(plhs, prhs);
  else if (nrhs == 2)
    ok = classify(plhs, prhs);
  else
    ok = fail(ID_INPUT_COUNT, "ERROR: only 2 or 4 inputs allowed!\n");
  if (!ok) mexErrMsgIdAndTxt(g_id, "%s", g_message);
}

DX_EXPORT const char* mexVersion() {
  return "MATLAB R14 native";
}
