// The generating distribution and the temperature schedules of ASA.
#include "optimizers/asa/asa.h"

#include <cmath>

namespace {

// Indices above this are scaled down by REANNEAL_SCALE.
const double MAXIMUM_REANNEAL_INDEX = 50000.0;
const double REANNEAL_SCALE = 10.0;

}  // namespace

double asa_generate_offset(double u, double t) {
  const double e = std::fabs(2.0 * u - 1.0);
  const double y = t * std::expm1(e * std::log1p(1.0 / t));
  return (u < 0.5) ? -y : y;
}

double asa_schedule_constant(double ratio_scale, double anneal_scale, double q) {
  return -std::log(ratio_scale) * std::exp(-std::log(anneal_scale) * q);
}

double asa_temperature(double t0, double c, double k, double q) {
  return t0 * std::exp(-c * std::pow(k, q));
}

double asa_index_for_temperature(double t0, double t, double c, double q) {
  if (!(t < t0)) return 0.0;
  return std::pow(std::log(t0 / t) / c, 1.0 / q);
}

double asa_rescale_index(double k, double c, double q, double* t0) {
  while (k > MAXIMUM_REANNEAL_INDEX) {
    // In logarithms: T_now = t0 exp(-c k^q); new t0 = T_now (t0 / T_now)^(1 / 10^q).
    const double logT0 = std::log(*t0);
    const double logNow = logT0 - c * std::pow(k, q);
    k /= REANNEAL_SCALE;
    *t0 = std::exp(logNow + (logT0 - logNow) / std::pow(REANNEAL_SCALE, q));
  }
  return k;
}
