// Working state of one lasso computation (module-level: one run at a time).
// Created by lasso_alloc, released by lasso_free, both inside one call: a
// run of lasso() owns it from its lasso_alloc to its return. errmsg releases
// it too (for the QR routines called on their own), and lasso_alloc releases
// what a run stopped from outside left behind.
#pragma once

#include <cstddef>
#include <memory>

// The arrays the solver's method names (nz_x .. step, qmat, rmat) are plain
// malloc'd arrays, qmat and rmat grown with realloc; lasso_free releases
// them. xnorm is the solver's own and owns itself.
struct lasso_state {
  int* nz_x;            // p: indices (0-based) of the active variables, in order of entry
  int num_nz_x;         // k, the number of active variables
  int* theta;           // p: sign (+1/-1) of each active variable, parallel to nz_x
  double* xtr;          // p: X^T r, correlation of every column with the residual
  double* btmp;         // p: active coefficients before the current step
  double* qtr;          // p: Q_A^T r for the active columns
  double* rinvt_theta;  // p: R_A^-T theta
  double* step;         // p: step of the active coefficients
  std::unique_ptr<double[]> xnorm;  // p: ||x_j||, scale of the rounding noise in X^T r
  // Factorisation of the augmented matrix [X_A | y] (y always last):
  double* qmat;     // n x min(qr_max_size, n), column-major: Q
  double* rmat;     // qr_max_size (qr_max_size + 1) / 2: R, upper triangular,
                    // packed by columns (column j holds rows 0..j)
  int QR_CHUNK;     // growth step of the capacity (p)
  int qr_max_size;  // capacity in columns
  int r_ncol;       // columns currently factorised
  int q_nrow;       // n, rows of Q
  int q_use_row;    // next unit row for a column that cannot be orthogonalised
};

extern lasso_state lasso_ws;

// Offset of column j in the packed R.
inline std::size_t rcol(int j) {
  return static_cast<std::size_t>(j) * static_cast<std::size_t>(j + 1) / 2;
}

// Columns of Q that are currently in use.
inline int q_ncol(const lasso_state& s) {
  return s.r_ncol < s.q_nrow ? s.r_ncol : s.q_nrow;
}

// Hook calls shared by the solver routines.
int lasso_host_command(const char* command);
void lasso_trace(char kind, int var);
void lasso_clear_error(void);
