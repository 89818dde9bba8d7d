// Updates of the QR factorisation of the augmented matrix [X_A | y]: a column
// enters in front of y (qr_add) or an active column leaves (qr_del).
//
// Q is n x min(r_ncol, n) with orthonormal columns; R is stored packed by
// columns (column j holds rows 0..j). Once Q is square, new columns of R are
// Q^T c and their rows from n on are zero.
//
// Methods:
//   - appending a column while Q is thin: modified Gram-Schmidt, repeated
//     while a pass cancels more than half of the norm, in the manner of
//     J. W. Daniel, W. B. Gragg, L. Kaufman and G. W. Stewart,
//     "Reorthogonalization and stable algorithms for updating the
//     Gram-Schmidt QR factorization", Math. Comp. 30 (1976) 772-795
//     (they repeat below a factor 1/sqrt(2); here 1/2);
//   - moving the new column in front of y, and deleting a column: Givens
//     rotations that restore the triangular form, G. H. Golub and
//     C. F. Van Loan, Matrix Computations, 3rd ed. (1996), section 5.1.8
//     (Givens rotations) and section 12.5.2 (appending or deleting a column);
//   - the rotation's hypotenuse scaled by |a| + |b| as the reference BLAS
//     drotg computes it (C. L. Lawson, R. J. Hanson, D. R. Kincaid and
//     F. T. Krogh, ACM TOMS 5 (1979) 308-323).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lasso.h"
#include "lasso_state.h"
#include "vec_ops.h"

namespace {

// sqrt(a^2 + b^2) without overflow; 0 when both are 0.
double hypotenuse(double a, double b) {
  const double s = std::fabs(a) + std::fabs(b);
  if (s == 0.0) return 0.0;
  const double as = a / s, bs = b / s;
  return s * std::sqrt(as * as + bs * bs);
}

// Applies the rotation [c s; -s c] to the pair of columns (u, w) of length n.
void rotate_columns(double* u, double* w, int n, double c, double s) {
  for (int i = 0; i < n; ++i) {
    const double a = u[i], b = w[i];
    u[i] = c * a + s * b;
    w[i] = -s * a + c * b;
  }
}

// Grows the capacity by QR_CHUNK columns.
int qr_incr(void) {
  lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  const int old_cap = s.qr_max_size;
  const int new_cap = old_cap + s.QR_CHUNK;
  double* r = static_cast<double*>(std::realloc(s.rmat, rcol(new_cap) * sizeof(double)));
  if (!r) return errmsg("qr_incr", "Cannot allocate dynamic memory");
  s.rmat = r;
  const int old_qcols = old_cap < n ? old_cap : n;
  const int new_qcols = new_cap < n ? new_cap : n;
  if (new_qcols != old_qcols) {
    double* q = static_cast<double*>(
        std::realloc(s.qmat, static_cast<std::size_t>(n) * new_qcols * sizeof(double)));
    if (!q) return errmsg("qr_incr", "Cannot allocate dynamic memory");
    s.qmat = q;
  }
  s.qr_max_size = new_cap;
  return 0;
}

// Orthogonalises q = c / |c| (n values, or zero) against the r columns of Q
// and adds its projections to rnew[0..r-1]. A numerically dependent q is
// replaced by the next unit row, orthogonalised in turn but without adding
// to rnew: the projections of c stay exact. Returns the final norm of q, or
// -1 when no unit row has a part outside the span of Q.
double orthogonalise(double* q, double* rnew, int r, double first_norm, bool* replaced_out) {
  lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  double first = first_norm;   // norm of the direction being orthogonalised
  double before = first_norm;  // norm before the current pass
  bool replaced = false;
  int tried = 0;  // unit rows tried for this column
  for (;;) {
    for (int j = 0; j < r; ++j) {
      const double* qj = s.qmat + static_cast<std::size_t>(n) * j;
      const double tau = dot(qj, q, n);
      if (!replaced) rnew[j] += tau;
      axpy(-tau, qj, q, n);
    }
    const double after = norm2(q, n);
    if (after >= 0.5 * before) {
      *replaced_out = replaced;
      return after;
    }
    if (after > LASSO_ORTH_FLOOR * first) {
      before = after;  // cancellation: one more pass
      continue;
    }
    // Unit rows are taken in turn, wrapping round: while Q has fewer than n
    // columns some row always has a part outside its span.
    if (tried == n) return -1.0;
    ++tried;
    const double scale = LASSO_ORTH_FLOOR * first_norm;  // fixed: no underflow on repeats
    std::memset(q, 0, sizeof(double) * n);
    q[s.q_use_row] = scale;
    s.q_use_row = (s.q_use_row + 1) % n;
    first = before = scale;
    replaced = true;
  }
}

// Appends column c as column r of the factorisation while Q has fewer than
// n columns: q = c / ||c|| is orthogonalised against Q (modified
// Gram-Schmidt, repeated as Daniel et al. do) and becomes Q's column r;
// rnew (r + 1 entries) receives c's coordinates. The first column is its
// own direction. Returns 0, or 1 after errmsg.
int append_thin(const double* c, int r, double* rnew) {
  lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  const double nu = norm2(c, n);
  double* q = s.qmat + static_cast<std::size_t>(n) * r;
  double first_norm = 1.0;
  if (nu > 0.0) {
    for (int i = 0; i < n; ++i) q[i] = c[i] / nu;
    first_norm = norm2(q, n);
  } else {
    std::memset(q, 0, sizeof(double) * n);
  }
  if (r == 0) {
    if (nu == 0.0) q[0] = 1.0;  // any unit vector spans a zero column
    rnew[0] = nu;
    return 0;
  }
  for (int i = 0; i <= r; ++i) rnew[i] = 0.0;
  bool replaced = false;
  const double len = orthogonalise(q, rnew, r, first_norm, &replaced);
  if (len < 0.0) return errmsg("qr_add", "Cannot orthogonalise new column\n");
  for (int i = 0; i < n; ++i) q[i] /= len;
  for (int i = 0; i < r; ++i) rnew[i] *= nu;
  // The part of c along the new direction: nu * len, or, when the direction
  // is a replacement, what c really has along it (about 0).
  rnew[r] = replaced ? dot(q, c, n) : nu * len;
  return 0;
}

// Appends column c as column r >= n: Q is square, so c lies in its span and
// its R column is Q^T c, zero from row n on.
void append_square(const double* c, int r, double* rnew) {
  const lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  for (int j = 0; j < n; ++j) rnew[j] = dot(s.qmat + static_cast<std::size_t>(n) * j, c, n);
  for (int j = n; j <= r; ++j) rnew[j] = 0.0;
}

// Moves the column just appended at position r (R column rnew) in front of
// the previous last column, y: the two R columns exchange their entries, and
// while Q is thin one Givens rotation on rows r-1 and r (Golub and Van Loan,
// section 12.5.2) makes the moved column triangular again; it is applied to
// Q's columns r-1 and r, with its sign chosen so that y's last diagonal
// entry (its residual norm) is not negative.
void swap_before_last(int r, double* rnew) {
  lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  double* prev = s.rmat + rcol(r - 1);  // r entries
  const int common = r < n ? r - 1 : r;
  for (int i = 0; i < common; ++i) {
    const double tmp = prev[i];
    prev[i] = rnew[i];
    rnew[i] = tmp;
  }
  if (r >= n) return;
  const double ya = prev[r - 1];
  const double a1 = rnew[r - 1], a2 = rnew[r];
  const double hyp = hypotenuse(a1, a2);
  double cs = 1.0, sn = 0.0;
  if (hyp > 0.0) {
    cs = a1 / hyp;
    sn = a2 / hyp;
  }
  if (-sn * ya < 0.0) {
    cs = -cs;
    sn = -sn;
  }
  prev[r - 1] = cs * a1 + sn * a2;
  rnew[r - 1] = cs * ya;
  rnew[r] = -sn * ya;
  rotate_columns(s.qmat + static_cast<std::size_t>(n) * (r - 1),
                 s.qmat + static_cast<std::size_t>(n) * r, n, cs, sn);
}

}  // namespace

int qr_add(const double* c, int swap) {
  lasso_state& s = lasso_ws;
  if (s.r_ncol == s.qr_max_size && qr_incr()) return 1;
  const int r = s.r_ncol;           // position of the new column before the swap
  double* rnew = s.rmat + rcol(r);  // r + 1 entries
  if (r < s.q_nrow) {
    if (append_thin(c, r, rnew)) return 1;
  } else {
    append_square(c, r, rnew);
  }
  if (swap && r > 0) swap_before_last(r, rnew);
  s.r_ncol = r + 1;
  return 0;
}

// Deleting column m leaves R upper Hessenberg from column m on; one Givens
// rotation per later column restores the triangle (Golub and Van Loan,
// section 12.5.2), applied to R's later columns and to Q.
int qr_del(int m) {
  lasso_state& s = lasso_ws;
  if (m < 0 || m >= s.r_ncol) return errmsg("qr_del", "Invalid column number");
  s.r_ncol -= 1;
  const int kk = s.r_ncol;  // columns left
  if (m == kk) return errmsg("qr_del", "Trying to delete last column of augmented matrix");
  const int n = s.q_nrow;
  double* rm = s.rmat;

  for (int i = m; i < kk; ++i) {
    // Old column i+1 moves to position i; its entry in row i+1 falls below
    // the diagonal and is rotated away.
    const double* src = rm + rcol(i + 1);
    double* dst = rm + rcol(i);
    for (int l = 0; l <= i; ++l) dst[l] = src[l];
    if (i + 1 >= n) continue;  // Q square: no row i+1, nothing to rotate
    const double a = dst[i], b = src[i + 1];
    if (std::fabs(a) + std::fabs(b) == 0.0) continue;
    const double hyp = hypotenuse(a, b);
    const double cs = a / hyp, sn = b / hyp;
    dst[i] = hyp;
    // The later columns, still at their old positions, hold rows i and i+1.
    for (int j = i + 2; j <= kk; ++j) {
      double* col = rm + rcol(j);
      const double u = col[i], w = col[i + 1];
      col[i] = cs * u + sn * w;
      col[i + 1] = -sn * u + cs * w;
    }
    rotate_columns(s.qmat + static_cast<std::size_t>(n) * i,
                   s.qmat + static_cast<std::size_t>(n) * (i + 1), n, cs, sn);
  }

  if (kk >= n) {
    // Q stays square: keep the last diagonal entry not negative.
    double* diag = rm + rcol(n - 1) + (n - 1);
    if (*diag < 0.0) {
      for (int j = n - 1; j < kk; ++j) rm[rcol(j) + (n - 1)] = -rm[rcol(j) + (n - 1)];
      double* qlast = s.qmat + static_cast<std::size_t>(n) * (n - 1);
      for (int i = 0; i < n; ++i) qlast[i] = -qlast[i];
    }
  }
  return 0;
}
