// Set-up and release of the working state of one lasso computation.
#include <cstdlib>
#include <new>

#include "lasso.h"
#include "lasso_state.h"

lasso_state lasso_ws = {};

namespace {

// malloc of count T that never asks for 0 bytes, so an empty array is not a
// failure.
template <class T>
T* alloc_array(std::size_t count) {
  return static_cast<T*>(std::malloc((count > 0 ? count : 1) * sizeof(T)));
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

  const std::size_t np = static_cast<std::size_t>(p);
  s.nz_x = alloc_array<int>(np);
  s.theta = alloc_array<int>(np);
  s.xtr = alloc_array<double>(np);
  s.btmp = alloc_array<double>(np);
  s.qtr = alloc_array<double>(np);
  s.rinvt_theta = alloc_array<double>(np);
  s.step = alloc_array<double>(np);
  s.xnorm.reset(new (std::nothrow) double[np > 0 ? np : 1]);
  if (!s.nz_x || !s.theta || !s.xtr || !s.btmp || !s.qtr || !s.rinvt_theta || !s.step || !s.xnorm)
    return errmsg("lasso_alloc", "Cannot allocate dynamic memory");

  // Q never needs more than n columns.
  const std::size_t qcols = static_cast<std::size_t>(p < n ? p : n);
  s.qmat = alloc_array<double>(static_cast<std::size_t>(n) * qcols);
  s.rmat = alloc_array<double>(rcol(p));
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
  std::free(s.qmat);
  std::free(s.rmat);
  s = lasso_state{};  // also releases xnorm
}
