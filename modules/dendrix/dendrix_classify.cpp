/* Classifying one sample with an encoded tree. */
#include "dendrix.h"

int classify_data(const dx_state* st, const double* T, int column, int sample) {
  const double* col = T + static_cast<size_t>(column) * DX_ROWS;
  while (col[0] < 0) {
    const size_t d = static_cast<size_t>(col[1]);
    const double v = st->x[static_cast<size_t>(sample) + d * st->N];
    // A value equal to the threshold, or NaN, goes right, matching the split in training; child
    // columns are stored 1-based, hence the minus 1.
    const size_t next = static_cast<size_t>(col[2] > v ? col[3] : col[4]) - 1;
    col = T + next * DX_ROWS;
  }
  return static_cast<int>(col[0]);
}
