// Set-up and release of the working state of one lasso computation.
#include <cstdlib>

#include "lasso.h"
#include "lasso_state.h"

lasso_state lasso_ws = {};

namespace {

// malloc that never asks for 0 bytes, so an empty array is not a failure.
void* alloc_bytes(std::size_t count, std::size_t size) {
  return std::malloc((count > 0 ? count : 1) * size);
}

}  // namespace

int lasso_alloc(int n, int p) {
  lasso_free();  // a run stopped halfway by its host leaves nothing behind
  lasso_clear_error();
  lasso_state& s = lasso_ws;
  s.QR_CHUNK = p;
  s.qr_max_size = p;
  s.r_ncol = 0;
  s.q_nrow = n;
  s.q_use_row = 0;
  s.num_nz_x = 0;

  const std::size_t np = (std::size_t)p;
  s.nz_x = (int*)alloc_bytes(np, sizeof(int));
  s.theta = (int*)alloc_bytes(np, sizeof(int));
  s.xtr = (double*)alloc_bytes(np, sizeof(double));
  s.btmp = (double*)alloc_bytes(np, sizeof(double));
  s.qtr = (double*)alloc_bytes(np, sizeof(double));
  s.rinvt_theta = (double*)alloc_bytes(np, sizeof(double));
  s.step = (double*)alloc_bytes(np, sizeof(double));
  s.xnorm = (double*)alloc_bytes(np, sizeof(double));
  if (!s.nz_x || !s.theta || !s.xtr || !s.btmp || !s.qtr || !s.rinvt_theta || !s.step || !s.xnorm)
    return errmsg("lasso_alloc", "Cannot allocate dynamic memory");

  // Q never needs more than n columns.
  const std::size_t qcols = (std::size_t)(p < n ? p : n);
  s.qmat = (double*)alloc_bytes((std::size_t)n * qcols, sizeof(double));
  s.rmat = (double*)alloc_bytes(rcol(p), sizeof(double));
  if (!s.qmat || !s.rmat) return errmsg("qr_init", "Cannot allocate dynamic memory");
  return 0;
}

void lasso_free(void) {
  lasso_state& s = lasso_ws;
  std::free(s.nz_x);
  std::free(s.theta);
  std::free(s.xtr);
  std::free(s.btmp);
  std::free(s.qtr);
  std::free(s.rinvt_theta);
  std::free(s.step);
  std::free(s.xnorm);
  std::free(s.qmat);
  std::free(s.rmat);
  s = lasso_state{};
}
