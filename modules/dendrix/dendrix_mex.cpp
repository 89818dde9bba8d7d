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

/* The failure of a call: its identifier and message. It lives in
 * mexFunction's frame and holds nothing to release, so the host error call
 * may unwind it. */
struct failure {
  const char* id = ID_BAD_ARGUMENT;
  char text[256] = "";

  bool set(const char* fid, const char* message) {
    id = fid;
    std::snprintf(text, sizeof text, "%s", message);
    return false;
  }
  /* A message a check left in text: its identifier. */
  bool from_check() {
    if (std::strncmp(text, "ERROR: T ", 9) == 0)
      id = ID_BAD_TREE;
    else if (std::strcmp(text, OUT_OF_MEMORY_TEXT) == 0)
      id = ID_OUT_OF_MEMORY;
    else
      id = ID_BAD_ARGUMENT;
    return false;
  }
};

/* What an input must be: a real, full double array, and with `scalar` set
 * one with at least one element. */
struct input_rule {
  const char* id;
  const char* text;
  bool scalar;
};

const input_rule TRAIN_INPUTS[] = {
    {ID_BAD_ARGUMENT, "ERROR: X must be a real, full double matrix.\n", false},
    {ID_BAD_ARGUMENT, "ERROR: Y must be a real, full double matrix.\n", false},
    {ID_BAD_ARGUMENT, "ERROR: K must be a real double number.\n", true},
    {ID_BAD_ARGUMENT, "ERROR: F must be a real double number.\n", true},
};
const input_rule CLASSIFY_INPUTS[] = {
    {ID_BAD_TREE, "ERROR: T must be a real, full double matrix.\n", false},
    {ID_BAD_ARGUMENT, "ERROR: X must be a real, full double matrix.\n", false},
};

/* Checks the inputs against their rules in order; the first that fails sets f. */
template <size_t N>
bool check_inputs(const input_rule (&rules)[N], const mxArray* prhs[], failure& f) {
  for (size_t i = 0; i < N; ++i) {
    const mxArray* a = prhs[i];
    const bool ok = mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
                    !(rules[i].scalar && mxGetNumberOfElements(a) == 0);
    if (!ok) return f.set(rules[i].id, rules[i].text);
  }
  return true;
}

/* Frees the tree when the call ends, also when the host unwinds it. */
struct tree_owner {
  dx_node* root = nullptr;
  ~tree_owner() { destroy_tree(root); }
};

/* Grows the tree on all N samples of x (checked) into tree; st receives the
 * sizes and the node count. */
bool grow(const double* x, size_t N, size_t D, const double* y, double k, double f, dx_state& st,
          tree_owner& tree, failure& fail) {
  std::vector<int> labels, set;
  try {
    labels.resize(N);
    set.resize(N + 1);
  } catch (...) {
    return fail.set(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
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
  if (!tree.root) return fail.set(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
  return true;
}

bool train(mxArray* plhs[], const mxArray* prhs[], failure& fail) {
  if (!check_inputs(TRAIN_INPUTS, prhs, fail)) return false;
  const mxArray* X = prhs[0];
  const mxArray* Y = prhs[1];
  const size_t N = mxGetM(X), D = mxGetN(X);
  const double* x = mxGetPr(X);
  const double* y = mxGetPr(Y);
  const double k = mxGetPr(prhs[2])[0];
  const double f = mxGetPr(prhs[3])[0];
  if (train_check(x, N, D, y, mxGetM(Y), mxGetN(Y), k, f, fail.text, sizeof fail.text))
    return fail.from_check();

  tree_owner tree;
  dx_state st = {};
  if (!grow(x, N, D, y, k, f, st, tree, fail)) return false;
  plhs[0] = mxCreateDoubleMatrix(DX_ROWS, st.nrnodes, mxREAL);
  if (tree_encode(&st, tree.root, mxGetPr(plhs[0]))) {
    mxDestroyArray(plhs[0]);
    plhs[0] = nullptr;
    return fail.set(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
  }
  return true;
}

bool classify(mxArray* plhs[], const mxArray* prhs[], failure& fail) {
  if (!check_inputs(CLASSIFY_INPUTS, prhs, fail)) return false;
  const mxArray* Targ = prhs[0];
  const mxArray* X = prhs[1];
  const size_t M = mxGetN(Targ), N = mxGetM(X), D = mxGetN(X);
  const double* T = mxGetPr(Targ);
  const double* x = mxGetPr(X);
  if (classify_check(T, mxGetM(Targ), M, x, N, D, fail.text, sizeof fail.text))
    return fail.from_check();

  dx_state st = {};
  st.x = x;
  st.N = static_cast<int>(N);
  plhs[0] = mxCreateDoubleMatrix(N, 1, mxREAL);
  if (classify_rows(&st, T, static_cast<int>(M), mxGetPr(plhs[0]))) {
    mxDestroyArray(plhs[0]);
    plhs[0] = nullptr;
    return fail.set(ID_OUT_OF_MEMORY, OUT_OF_MEMORY_TEXT);
  }
  return true;
}

}  // namespace

DX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  failure fail;
  bool ok;
  if (nrhs == 4)
    ok = train(plhs, prhs, fail);
  else if (nrhs == 2)
    ok = classify(plhs, prhs, fail);
  else
    ok = fail.set(ID_INPUT_COUNT, "ERROR: only 2 or 4 inputs allowed!\n");
  if (!ok) mexErrMsgIdAndTxt(fail.id, "%s", fail.text);
}

DX_EXPORT const char* mexVersion() {
  return "MATLAB R14 native";
}
