// Comparisons of the inference tests and the edge layout of the brute-force
// engine.
#pragma once

#include "data/Matrix.h"

namespace checks {

// |a - b| <= tol * max(|a|, |b|) (exact match required for zeros).
bool relClose(double a, double b, double tol = 1e-9);
// log Z comparison: relative with a floor of 1 on the scale.
bool logClose(double a, double b, double tol = 1e-9);

// Index of the ordered pair (m, o) in the brute-force edge layout.
int bruteEdgeSlot(const Matrix<unsigned char>& adj, int n, int m, int o);

}  // namespace checks
