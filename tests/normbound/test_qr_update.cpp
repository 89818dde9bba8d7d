// The QR updates keep Q orthonormal and Q R equal to [X_A | y] through any
// sequence of added and deleted columns: growth of the capacity, Q becoming
// square, and columns that depend on the earlier ones.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "lasso.h"
#include "lasso_state.h"
#include "reference.h"

namespace {

// Entry (i, j) of the packed R; rows beyond the stored ones are 0.
double r_at(int i, int j) {
  const lasso_state& s = lasso_ws;
  if (i > j || i >= s.q_nrow) return 0.0;
  return s.rmat[rcol(j) + i];
}

// Largest deviation from Q^T Q = I and from Q R = cols (n values each, the
// columns of the augmented matrix in order).
void check_factorisation(const std::vector<std::vector<double>>& cols, double tol) {
  const lasso_state& s = lasso_ws;
  const int n = s.q_nrow;
  ASSERT_EQ(s.r_ncol, (int)cols.size());
  const int qc = q_ncol(s);
  for (int a = 0; a < qc; ++a)
    for (int b = 0; b <= a; ++b) {
      double d = 0.0;
      for (int i = 0; i < n; ++i)
        d += s.qmat[(std::size_t)n * a + i] * s.qmat[(std::size_t)n * b + i];
      EXPECT_NEAR(d, a == b ? 1.0 : 0.0, tol) << "Q^T Q at " << a << "," << b;
    }
  for (int j = 0; j < s.r_ncol; ++j)
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      for (int l = 0; l < qc; ++l) v += s.qmat[(std::size_t)n * l + i] * r_at(l, j);
      EXPECT_NEAR(v, cols[j][i], tol * 10.0) << "Q R at " << i << "," << j;
    }
}

std::vector<double> column(const ref::Problem& pb, int j) {
  return std::vector<double>(pb.x.begin() + (std::size_t)j * pb.n,
                             pb.x.begin() + (std::size_t)(j + 1) * pb.n);
}

// Adds and deletes in a fixed pattern on a 6 x 9 problem whose capacity
// starts at 3 columns, so R grows twice and Q becomes square.
TEST(QrUpdate, AddAndDeleteKeepTheFactorisation) {
  const ref::Problem pb = ref::random_problem(6, 9, 0.5, 4);
  ASSERT_EQ(lasso_alloc(6, 3), 0);
  std::vector<std::vector<double>> cols = {pb.y};  // y always last
  ASSERT_EQ(qr_add(pb.y.data(), 1), 0);
  check_factorisation(cols, 1e-13);
  const int script[] = {0, 1, 2, -1, 3, 4, -3, 5, 6, 7, -1, -4, 8};  // -m deletes position m-1
  int most = 0;
  for (int op : script) {
    if (op >= 0) {
      ASSERT_EQ(qr_add(column(pb, op).data(), 1), 0);
      cols.insert(cols.end() - 1, column(pb, op));
    } else {
      ASSERT_EQ(qr_del(-op - 1), 0);
      cols.erase(cols.begin() + (-op - 1));
    }
    check_factorisation(cols, 1e-13);
    most = std::max(most, lasso_ws.r_ncol);
    if (lasso_ws.r_ncol <= lasso_ws.q_nrow) {
      EXPECT_GE(r_at(lasso_ws.r_ncol - 1, lasso_ws.r_ncol - 1), 0.0) << "y's residual norm";
    }
  }
  EXPECT_EQ(most, 7);                  // more columns than rows: Q was square
  EXPECT_EQ(lasso_ws.qr_max_size, 9);  // grown twice by 3
  lasso_free();
}

// A column in the span of the earlier ones gets a unit direction for Q and
// its true (zero) part along it in R: the factorisation stays exact.
TEST(QrUpdate, DependentColumnsStayExact) {
  const ref::Problem pb = ref::random_problem(5, 2, 0.0, 6);
  const std::vector<double> x0 = column(pb, 0), x1 = column(pb, 1);
  std::vector<double> sum(5), copy(x0);
  for (int i = 0; i < 5; ++i) sum[i] = x0[i] - 2.0 * x1[i];
  ASSERT_EQ(lasso_alloc(5, 4), 0);
  ASSERT_EQ(qr_add(pb.y.data(), 1), 0);
  ASSERT_EQ(qr_add(x0.data(), 1), 0);
  ASSERT_EQ(qr_add(x1.data(), 1), 0);
  ASSERT_EQ(qr_add(copy.data(), 1), 0);
  ASSERT_EQ(qr_add(sum.data(), 1), 0);
  check_factorisation({x0, x1, copy, sum, pb.y}, 1e-13);
  EXPECT_NEAR(r_at(2, 2), 0.0, 1e-13);  // the copy of x0 adds no direction
  EXPECT_NEAR(r_at(3, 3), 0.0, 1e-13);  // nor does x0 - 2 x1
  ASSERT_EQ(qr_del(0), 0);
  check_factorisation({x1, copy, sum, pb.y}, 1e-13);
  EXPECT_GT(std::fabs(r_at(1, 1)), 0.1);  // without x0 the copy is independent
  lasso_free();
}

}  // namespace
