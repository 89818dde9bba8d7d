/* Encoding a grown tree as a 5 x M matrix in pre-order, without recursion. */
#include "dendrix.h"

#include <vector>

namespace {

/* A node still to be written, and the column whose row 4 (child for
 * x >= threshold) must point at it (-1 when it is a left child or the root). */
struct encode_item {
  const dx_node* node;
  int parent;
};

}  // namespace

int tree_encode(dx_state* st, const dx_node* root, double* T) {
  st->storeindex = 0;
  try {
    std::vector<encode_item> stack;
    stack.push_back({root, -1});
    while (!stack.empty()) {
      const encode_item it = stack.back();
      stack.pop_back();
      const int s = st->storeindex++;
      double* col = T + static_cast<size_t>(s) * DX_ROWS;
      if (it.parent >= 0) T[static_cast<size_t>(it.parent) * DX_ROWS + 4] = s + 1;
      const dx_node* n = it.node;
      if (!n->left) {
        col[0] = n->cls;
        col[1] = col[2] = col[3] = col[4] = 0.0;
        continue;
      }
      col[0] = -1.0;
      col[1] = n->feature;
      col[2] = n->threshold;
      col[3] = s + 2; /* the left child is written next */
      col[4] = 0.0;   /* set when the right child is written */
      stack.push_back({n->right, s});
      stack.push_back({n->left, -1});
    }
  } catch (...) { /* out of memory for the work stack */
    return 1;
  }
  return 0;
}
