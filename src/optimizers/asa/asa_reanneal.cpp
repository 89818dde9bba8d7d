// Reannealing: cost sensitivities (tangents, curvatures) at the best state
// and the re-scaling of the parameter and cost temperatures they drive.
#include "optimizers/asa/asa_run.h"

#include <algorithm>
#include <cmath>

// Tangents t_i = (C(x_b + h_i e_i) - C_best) / h_i at the best state with the
// relative step h_i = Delta_X x_b,i (sign flipped when the probe would
// leave the box); parameters at 0 get no tangent. The probe points need
// not lie in the box.
int AsaRun::computeTangents() {
  stepsFresh_ = false;
  if (opt_->User_Tangents) {
    probe_ = best_;
    *costFlag_ = -1;
    opt_->Locate_Cost = ASA_LOCATE_DERIVATIVES;
    cost_(probe_.data(), lower_, upper_, tangents_, curvature_, nptr_, types_, costFlag_, exitCode_,
          opt_);
    return ASA_NORMAL_EXIT;
  }
  if (opt_->Delta_X == 0.0) {
    // No finite differences: no tangents, no steps, zero curvatures.
    std::fill(step_.begin(), step_.end(), 0.0);
    stepsFresh_ = true;
    return ASA_NORMAL_EXIT;
  }
  probe_ = best_;
  for (long i = 0; i < N_; ++i) {
    step_[i] = 0.0;
    tangents_[i] = 0.0;
    if (!reannealable(i)) continue;
    const double xb = best_[i];
    double h = opt_->Delta_X * xb;
    if (xb + h > upper_[i] || xb + h < lower_[i]) h = -h;
    if (h == 0.0) continue;
    probe_[i] = xb + h;
    double c = 0.0;
    const bool ok = evaluate(probe_.data(), ASA_LOCATE_DERIVATIVES, false, c);
    probe_[i] = xb;
    if (!ok) return ASA_INVALID_COST_FUNCTION_DERIV;
    step_[i] = h;
    fPlus_[i] = c;
    tangents_[i] = (c - costBest_) / h;
  }
  stepsFresh_ = true;
  return ASA_NORMAL_EXIT;
}

// Curvatures at the best state (curvature_ is N x N, row-major, symmetric):
//   diagonal     (C(x+h_i) - 2 C + C(x-h_i)) / h_i^2
//   off-diagonal (C(x+h_i+h_j) - C(x+h_i) - C(x+h_j) + C) / (h_i h_j)
// Parameters without a step get zero rows.
int AsaRun::computeCurvature() {
  if (!curvature_) return ASA_NORMAL_EXIT;
  if (!stepsFresh_) {
    // The tangent pass did not leave its steps (user tangents): redo them.
    const int saved = opt_->User_Tangents;
    opt_->User_Tangents = 0;
    std::vector<double> keep(tangents_, tangents_ + N_);
    const int code = computeTangents();
    opt_->User_Tangents = saved;
    std::copy(keep.begin(), keep.end(), tangents_);
    if (code) return code;
  }
  curvatureDone_ = false;
  std::fill(curvature_, curvature_ + N_ * N_, 0.0);
  probe_ = best_;
  double c = 0.0;
  for (long i = 0; i < N_; ++i) {
    const double h = step_[i];
    if (h == 0.0) continue;
    probe_[i] = best_[i] - h;
    const bool ok = evaluate(probe_.data(), ASA_LOCATE_CURVATURE, false, c);
    probe_[i] = best_[i];
    if (!ok) return ASA_INVALID_COST_FUNCTION_DERIV;
    curvature_[i * N_ + i] = (fPlus_[i] - 2.0 * costBest_ + c) / (h * h);
  }
  for (long i = 0; i < N_; ++i) {
    const double hi = step_[i];
    if (hi == 0.0) continue;
    probe_[i] = best_[i] + hi;
    for (long j = i + 1; j < N_; ++j) {
      const double hj = step_[j];
      if (hj == 0.0) continue;
      probe_[j] = best_[j] + hj;
      const bool ok = evaluate(probe_.data(), ASA_LOCATE_CURVATURE, false, c);
      probe_[j] = best_[j];
      if (!ok) {
        probe_[i] = best_[i];
        return ASA_INVALID_COST_FUNCTION_DERIV;
      }
      const double v = (c - fPlus_[i] - fPlus_[j] + costBest_) / (hi * hj);
      curvature_[i * N_ + j] = v;
      curvature_[j * N_ + i] = v;
    }
    probe_[i] = best_[i];
  }
  curvatureDone_ = true;
  return ASA_NORMAL_EXIT;
}

// Spread of the cost over |Reanneal_Cost| states drawn around the last
// saved state at the current temperatures.
int AsaRun::sampleCostSpread(double& spread) {
  CostSamples samples;
  const int code = sampleCosts(lastSaved_.data(), ASA_LOCATE_REANNEAL_COST,
                               std::abs(opt_->Reanneal_Cost), samples);
  if (code) return code;
  spread = samples.spread();
  return ASA_NORMAL_EXIT;
}

// T_i' = |T_i t_max / t_i|: the most sensitive parameter keeps its
// temperature, flatter directions get hotter. k_i becomes the index at
// which the schedule gives T_i'.
void AsaRun::reannealParameters() {
  double tmax = 0.0;
  for (long i = 0; i < N_; ++i)
    if (reannealable(i)) tmax = std::max(tmax, std::fabs(tangents_[i]));
  const double D = static_cast<double>(D_);
  for (long i = 0; i < N_; ++i) {
    if (!reannealable(i) || !(std::fabs(tangents_[i]) >= ASA_EPS)) continue;
    const double q = quench_[i] / D;
    const double tPrime = std::fabs(temp_[i] * tmax / tangents_[i]);
    double kPrime = 1.0;
    if (tPrime < temp0_[i]) kPrime = asa_index_for_temperature(temp0_[i], tPrime, cpar_[i], q);
    double t0 = temp0_[i];
    kPrime = asa_rescale_index(kPrime, cpar_[i], q, &t0);
    temp0_[i] = t0;
    index_[i] = std::floor(kPrime);
  }
}

// Cost temperature. Reanneal_Cost 1: T_0cost shrinks to the size of the
// recent costs; > 1: it is the sampled spread (newT0); then k_cost is the
// index that reproduces the current T_cost (or restarts at T_0cost when
// T_cost is above it). < -1: T_0cost = T_cost = the sampled spread.
void AsaRun::reannealCost(double newT0) {
  if (opt_->Reanneal_Cost == 1)
    newT0 = std::min(tempCost0_, std::max({std::fabs(costLast_), std::fabs(costBest_),
                                           std::fabs(costBest_ - costLast_), ASA_EPS}));
  if (opt_->Reanneal_Cost < -1) {
    tempCost0_ = newT0;
    indexCost_ = 0.0;
    return;
  }
  const double q = quenchCost_ / static_cast<double>(D_);
  const double tRef = (tempCost_ <= newT0) ? tempCost_ : newT0;
  double t0 = newT0;
  const double kPrime =
      asa_rescale_index(asa_index_for_temperature(newT0, tRef, cCost_, q), cCost_, q, &t0);
  tempCost0_ = t0;
  indexCost_ = std::floor(kPrime);
}
