/* A straightforward tree grower for cross-checks: recursive, a fresh sample
 * set per node, and the Gini impurity of both sides of every cut counted from
 * scratch (quadratic in the node size). Same rules as the module: cuts only
 * between distinct values, earlier features and smaller cuts win ties, a
 * random() key per feature and node when F > 0. */
#pragma once

#include "dendrix_test_util.h"

#include <vector>

/* Grows the tree of ds and encodes it (5 x M, column-major). */
std::vector<double> reference_tree(const data_set& ds, int F);
