/* Gini impurity of a sample set. */
#include "dendrix.h"

double gini(dx_state* st, const int* set) {
  if (st->K <= 0) return 0.0;
  const int c = set[0];
  for (int k = 0; k < st->K; ++k) st->tmp_p[k] = 0;
  // set[0] holds the count, so samples start at index 1; labels 1..K shift down to index tmp_p.
  for (int i = 1; i <= c; ++i) ++st->tmp_p[st->y[set[i]] - 1];
  double g = 0.0;
  for (int k = 0; k < st->K; ++k) g += gini_term(st->tmp_p[k], c);
  return g;
}
