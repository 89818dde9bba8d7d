// Failures of the core: the text of the failure, the return code,
// and the working state released before the report.
#include <string>

#include <gtest/gtest.h>

#include "lasso.h"
#include "lasso_state.h"

namespace {

class Failures : public ::testing::Test {
 protected:
  void TearDown() override { lasso_free(); }
  // The text of the last failure; a set-up clears it.
  static std::string reported() { return lasso_last_error(); }
  static bool released() {
    const lasso_state& s = lasso_ws;
    return !s.nz_x && !s.theta && !s.xtr && !s.btmp && !s.qtr && !s.rinvt_theta && !s.step &&
           !s.qmat && !s.rmat && s.r_ncol == 0;
  }
};

TEST_F(Failures, ErrmsgFormatsReleasesAndReports) {
  ASSERT_EQ(lasso_alloc(3, 2), 0);
  EXPECT_EQ(errmsg("qr_add", "Something"), 1);
  EXPECT_STREQ(lasso_last_error(), "Error in qr_add: Something\n");
  EXPECT_TRUE(released());
  ASSERT_EQ(lasso_alloc(3, 2), 0);
  EXPECT_STREQ(lasso_last_error(), "");  // a new run starts clean
}

TEST_F(Failures, DeletingInvalidColumns) {
  const double y[] = {1, 2, 3}, c[] = {0, 1, 0};
  const struct {
    int m;
    const char* text;
  } cases[] = {
      {2, "Error in qr_del: Invalid column number\n"},
      {-1, "Error in qr_del: Invalid column number\n"},
      {1, "Error in qr_del: Trying to delete last column of augmented matrix\n"},
  };
  for (const auto& cs : cases) {
    ASSERT_EQ(lasso_alloc(3, 2), 0);
    ASSERT_EQ(qr_add(y, 1), 0);
    ASSERT_EQ(qr_add(c, 1), 0);
    EXPECT_EQ(qr_del(cs.m), 1);
    EXPECT_EQ(reported(), cs.text);
    EXPECT_TRUE(released());
  }
}

// R alone would need p (p + 1) / 2 doubles: far more than any machine has.
TEST_F(Failures, AllocationFailureIsReported) {
  double beta[1] = {0}, x[1] = {1}, y[1] = {1}, fitted[1], residual[1], lambda;
  int status;
  EXPECT_EQ(lasso_alloc(1, 20000000), 1);
  EXPECT_TRUE(reported() == "Error in qr_init: Cannot allocate dynamic memory\n" ||
              reported() == "Error in lasso_alloc: Cannot allocate dynamic memory\n")
      << reported();
  EXPECT_TRUE(released());
  // The next run allocates afresh.
  EXPECT_EQ(lasso(x, 1, 1, 0.5, beta, y, fitted, residual, &lambda, &status), 0);
  EXPECT_DOUBLE_EQ(beta[0], 0.5);
  EXPECT_TRUE(released());
}

// A run stopped from outside (the host's error call does not return)
// leaves its state behind; the next set-up releases it first.
TEST_F(Failures, LeftoverStateIsReleased) {
  ASSERT_EQ(lasso_alloc(4, 3), 0);
  const double* old_q = lasso_ws.qmat;
  ASSERT_NE(old_q, nullptr);
  ASSERT_EQ(lasso_alloc(4, 3), 0);  // under a leak checker: no leak
  lasso_free();
  EXPECT_TRUE(released());
}

}  // namespace
