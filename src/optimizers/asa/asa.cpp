// The annealing run: checks, start-up, generation, acceptance, the main
// loop with its periodic tests, and exit processing.
#include "optimizers/asa/asa_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

const double NOT_A_COST = std::numeric_limits<double>::quiet_NaN();

// Redraws of one parameter before its centre is moved into the box, and
// before the (clamped) centre itself is taken.
const int REDRAWS_BEFORE_CLAMP = 1000;
const int REDRAWS_MAX = 2000;

bool positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

AsaRun::AsaRun(asa_cost_fn cost, asa_rng_fn rng, long* seed, double* x, double* lower,
               double* upper, double* tangents, double* curvature, long* n, int* types,
               int* costFlag, int* exitCode, USER_DEFINES* options)
    : cost_(cost),
      rng_(rng),
      seed_(seed),
      xio_(x),
      lower_(lower),
      upper_(upper),
      tangents_(tangents),
      curvature_(curvature),
      nptr_(n),
      types_(types),
      costFlag_(costFlag),
      exitCode_(exitCode),
      opt_(options),
      N_(n ? *n : 0) {}

AsaRun::~AsaRun() {
  if (log_) std::fclose(log_);
}

int AsaRun::validate() const {
  const USER_DEFINES& o = *opt_;
  if (!positive(o.Temperature_Ratio_Scale) || !positive(o.Temperature_Anneal_Scale) ||
      !positive(o.Cost_Parameter_Scale_Ratio) || !positive(o.Accepted_To_Generated_Ratio) ||
      !positive(o.Cost_Precision) || !positive(o.Initial_Parameter_Temperature))
    return ASA_INVALID_USER_INPUT;
  if (o.Limit_Acceptances < 0 || o.Limit_Generated < 0 || o.Limit_Invalid_Generated_States < -1)
    return ASA_INVALID_USER_INPUT;
  if (!(std::isfinite(o.Delta_X) && o.Delta_X >= 0.0)) return ASA_INVALID_USER_INPUT;
  if (o.Reanneal_Cost == -1 || o.Sequential_Parameters >= N_) return ASA_INVALID_USER_INPUT;
  if (o.Number_Cost_Samples == 0 || o.Number_Cost_Samples == -1) return ASA_INVALID_USER_INPUT;
  if (o.Maximum_Cost_Repeat < 0 || o.Acceptance_Frequency_Modulus < 0 ||
      o.Generated_Frequency_Modulus < 0)
    return ASA_INVALID_USER_INPUT;
  if (o.Curvature_0 < -1 || o.Curvature_0 > 1) return ASA_INVALID_USER_INPUT;
  if (o.Curvature_0 != 1 && !curvature_) return ASA_INVALID_USER_INPUT;
  if (o.User_Quench_Cost_Scale && !positive(o.User_Quench_Cost_Scale[0]))
    return ASA_INVALID_USER_INPUT;
  for (long i = 0; i < N_; ++i) {
    if (!std::isfinite(lower_[i]) || !std::isfinite(upper_[i]) || lower_[i] > upper_[i])
      return ASA_INVALID_USER_INPUT;
    if (!std::isfinite(xio_[i])) return ASA_INVALID_USER_INPUT;
    const int t = types_[i];
    if (t != ASA_REAL_TYPE && t != ASA_INTEGER_TYPE && t != ASA_REAL_NO_REANNEAL &&
        t != ASA_INTEGER_NO_REANNEAL)
      return ASA_INVALID_USER_INPUT;
    if (o.User_Quench_Param_Scale && !positive(o.User_Quench_Param_Scale[i]))
      return ASA_INVALID_USER_INPUT;
    if (o.User_Initial_Parameters && (xio_[i] < lower_[i] || xio_[i] > upper_[i]))
      return ASA_INVALID_USER_INPUT;
  }
  return ASA_NORMAL_EXIT;
}

// Frozen parameters (empty range) are never generated; D counts the rest.
// The cost function may change the bounds, so this runs every pass.
void AsaRun::refreshActive() {
  D_ = 0;
  for (long i = 0; i < N_; ++i) {
    active_[i] = (upper_[i] - lower_[i] >= ASA_EPS) ? 1 : 0;
    D_ += active_[i];
  }
}

bool AsaRun::reannealable(long i) const {
  if (!active_[i]) return false;
  if (types_[i] == ASA_REAL_TYPE) return true;
  return types_[i] == ASA_INTEGER_TYPE && opt_->Include_Integer_Parameters;
}

// Schedule constants and current temperatures:
//   c_i = m exp(-n Q_i / D),  T_i = T_0i exp(-c_i k_i^(Q_i/D)),
// with m = -ln(Temperature_Ratio_Scale), n = ln(Temperature_Anneal_Scale).
int AsaRun::updateSchedule() {
  refreshActive();
  if (D_ == 0) return ASA_NORMAL_EXIT;
  const double ratioScale = opt_->Temperature_Ratio_Scale;
  const double annealScale = opt_->Temperature_Anneal_Scale;
  const double D = static_cast<double>(D_);
  for (long i = 0; i < N_; ++i) {
    if (!active_[i]) continue;
    const double q = quench_[i] / D;
    cpar_[i] = asa_schedule_constant(ratioScale, annealScale, q);
    temp_[i] = asa_temperature(temp0_[i], cpar_[i], index_[i], q);
    if (temp_[i] < ASA_EPS) return ASA_P_TEMP_TOO_SMALL;
  }
  const double qc = quenchCost_ / D;
  cCost_ = asa_schedule_constant(ratioScale, annealScale, qc) * opt_->Cost_Parameter_Scale_Ratio;
  tempCost_ = asa_temperature(tempCost0_, cCost_, indexCost_, qc);
  if (tempCost_ < ASA_EPS) return ASA_C_TEMP_TOO_SMALL;
  return ASA_NORMAL_EXIT;
}

// Calls the cost function; false for an invalid state (flag cleared by the
// cost function, cost not finite or too large, or a parameter out of range).
bool AsaRun::evaluate(double* x, int locate, bool checkBounds, double& c) {
  *costFlag_ = 1;
  opt_->Locate_Cost = locate;
  c = cost_(x, lower_, upper_, tangents_, curvature_, nptr_, types_, costFlag_, exitCode_, opt_);
  if (*costFlag_ == 0 || !std::isfinite(c) || std::fabs(c) > ASA_MAX_COST) return false;
  if (checkBounds)
    for (long i = 0; i < N_; ++i)
      if (x[i] < lower_[i] || x[i] > upper_[i]) return false;
  return true;
}

// New state around centre: every active parameter (or the next one in
// sequential mode) drawn until it lies in its range. Integer parameters
// are drawn on the range widened by 1/2 each side, then rounded.
void AsaRun::drawState(const double* centre) {
  std::copy(centre, centre + N_, current_.begin());
  long only = -1;
  if (opt_->Sequential_Parameters >= 0) {
    for (long tries = 0; tries < N_; ++tries) {
      const long j = seqNext_;
      seqNext_ = (seqNext_ + 1) % N_;
      if (active_[j]) {
        only = j;
        break;
      }
    }
    seqChanged_ = only;
    if (only < 0) return;
  }
  for (long i = (only < 0 ? 0 : only); i < N_; ++i) {
    if (active_[i]) {
      const bool integer = types_[i] == ASA_INTEGER_TYPE || types_[i] == ASA_INTEGER_NO_REANNEAL;
      const double lo = integer ? lower_[i] - 0.5 : lower_[i];
      const double hi = integer ? upper_[i] + 0.5 : upper_[i];
      const double range = hi - lo;
      double c = centre[i];
      double v = c;
      for (int tries = 0;; ++tries) {
        // A centre too far outside the box for any draw to land inside it
        // is moved to the nearest bound; a generator that yields nothing
        // usable leaves that bound.
        if (tries == REDRAWS_BEFORE_CLAMP) c = std::min(std::max(c, lower_[i]), upper_[i]);
        if (tries == REDRAWS_MAX) {
          v = c;
          break;
        }
        v = c + asa_generate_offset(rng_(seed_), temp_[i]) * range;
        if (v >= lo && v <= hi) break;
      }
      if (integer) v = std::min(std::max(std::round(v), lower_[i]), upper_[i]);
      current_[i] = v;
    }
    if (only >= 0) break;
  }
}

// Draws states around centre until one is valid; its cost goes to c.
int AsaRun::generateValid(const double* centre, int locate, double& c) {
  const long limit = opt_->Limit_Invalid_Generated_States;
  for (long invalid = 0;;) {
    drawState(centre);
    if (evaluate(current_.data(), locate, true, c)) return ASA_NORMAL_EXIT;
    ++invalid;
    if (limit >= 0 && invalid > limit) return ASA_TOO_MANY_INVALID_STATES;
  }
}

// Draws count valid states around centre and sums their costs.
int AsaRun::sampleCosts(const double* centre, int locate, int count, CostSamples& samples) {
  samples.count = count;
  for (int k = 0; k < count; ++k) {
    double c = 0.0;
    const int code = generateValid(centre, locate, c);
    if (code) return code;
    samples.sum += c;
    samples.sumAbs += std::fabs(c);
    samples.sumSq += c * c;
  }
  return ASA_NORMAL_EXIT;
}

// Sample standard deviation (factor s / (s - 1) inside the root).
double AsaRun::CostSamples::spread() const {
  const int s = count;
  const double mean = sum / s;
  return std::sqrt(std::max(0.0, (sumSq / s - mean * mean) * s / (s - 1.0)));
}

// T_0cost from states drawn around the start point at the initial
// temperatures: the mean |C| (Number_Cost_Samples > 0) or the spread of C
// (Number_Cost_Samples < -1).
int AsaRun::initialCostTemperature() {
  CostSamples samples;
  const int code =
      sampleCosts(xio_, ASA_LOCATE_COST_SAMPLES, std::abs(opt_->Number_Cost_Samples), samples);
  if (code) return code;
  double t0;
  if (opt_->Number_Cost_Samples > 0)
    t0 = samples.sumAbs / samples.count;
  else
    t0 = samples.spread() + ASA_EPS;
  if (std::fabs(t0) <= ASA_EPS) {
    t0 = 2.718;
    if (log_) std::fprintf(log_, "*** WARNING: initial cost temperature too small, set to 2.718\n");
  }
  tempCost0_ = t0;
  tempCost_ = t0;
  indexCost_ = 0.0;
  return ASA_NORMAL_EXIT;
}

// First state: the caller's point (User_Initial_Parameters) or a state
// drawn around it. It is the best and last saved state.
int AsaRun::firstState() {
  double c = 0.0;
  bool ok = false;
  if (opt_->User_Initial_Parameters) {
    std::copy(xio_, xio_ + N_, current_.begin());
    ok = evaluate(current_.data(), ASA_LOCATE_INITIAL, true, c);
  }
  if (!ok) {
    const int code = generateValid(xio_, ASA_LOCATE_INITIAL, c);
    if (code) return code;
  }
  lastSaved_ = current_;
  best_ = current_;
  costLast_ = costBest_ = c;
  haveBest_ = true;
  nGen_ = nAcc_ = 0;
  std::fill(index_.begin(), index_.end(), 1.0);
  return ASA_NORMAL_EXIT;
}

int AsaRun::mainLoop() {
  const USER_DEFINES& o = *opt_;
  while ((o.Limit_Acceptances == 0 || nAcc_ <= o.Limit_Acceptances) &&
         (o.Limit_Generated == 0 || nGen_ <= o.Limit_Generated)) {
    int code = updateSchedule();
    if (code || D_ == 0) return code;

    double c = 0.0;
    code = generateValid(lastSaved_.data(),
                         afterBest_ ? ASA_LOCATE_AFTER_BEST : ASA_LOCATE_NEW_STATE, c);
    if (code) return code;

    // Metropolis test at the cost temperature.
    const double u = rng_(seed_);
    const double delta = (c - costLast_) / (tempCost_ + ASA_EPS);
    const bool accepted = std::min(1.0, std::exp(-delta)) >= u;
    ++nGen_;
    ++recentGen_;
    if (o.Sequential_Parameters >= 0) {
      if (seqChanged_ >= 0) index_[seqChanged_] += 1.0;
    } else {
      for (long i = 0; i < N_; ++i)
        if (active_[i]) index_[i] += 1.0;
    }
    if (accepted) {
      lastSaved_ = current_;
      costLast_ = c;
      ++nAcc_;
      ++recentAcc_;
      indexCost_ += 1.0;
    }
    const double ratio = (recentAcc_ + 1.0) / (recentGen_ + 1.0);

    afterBest_ = false;
    if (c < costBest_) newBest(c);

    if (opt_->Immediate_Exit) return ASA_IMMEDIATE_EXIT;

    const bool byAcceptance = o.Acceptance_Frequency_Modulus > 0 && accepted &&
                              nAcc_ % o.Acceptance_Frequency_Modulus == 0;
    const bool byGenerated =
        o.Generated_Frequency_Modulus > 0 && nGen_ % o.Generated_Frequency_Modulus == 0;
    const bool byRatio = ratio < o.Accepted_To_Generated_Ratio;
    if (byAcceptance || byGenerated || byRatio) {
      code = periodicTest(byRatio);
      if (code) return code;
    }
  }
  return ASA_NORMAL_EXIT;
}

// The current state (cost c) is the best so far: it becomes the best state,
// the recent counters and the cost-repeat count restart.
void AsaRun::newBest(double c) {
  best_ = current_;
  costBest_ = c;
  recentAcc_ = recentGen_ = 0;
  repeat_ = 0;
  bestAcc_ = nAcc_;
  bestGen_ = nGen_;
  afterBest_ = true;
  stepsFresh_ = false;
  curvatureDone_ = false;
  logBest();
}

// Cost-repeat test, then reannealing of the parameter and cost temperatures.
int AsaRun::periodicTest(bool ratioFired) {
  const USER_DEFINES& o = *opt_;
  if (ratioFired) recentAcc_ = recentGen_ = 0;
  if (o.Maximum_Cost_Repeat > 0) {
    if (std::fabs(costLast_ - costBest_) < o.Cost_Precision) {
      if (++repeat_ >= o.Maximum_Cost_Repeat) return ASA_COST_REPEATING;
    } else {
      repeat_ = 0;
    }
  }
  if (o.Reanneal_Parameters) {
    int code = computeTangents();
    if (!code && o.Curvature_0 == -1) code = computeCurvature();
    if (code) return code;
  }
  double newT0 = tempCost0_;
  if (o.Reanneal_Cost > 1 || o.Reanneal_Cost < -1) {
    double spread = 0.0;
    const int code = sampleCostSpread(spread);
    if (code) return code;
    newT0 = spread + ASA_EPS;
  }
  if (o.Reanneal_Parameters) reannealParameters();
  if (o.Reanneal_Cost) reannealCost(newT0);
  logState("periodic test");
  return ASA_NORMAL_EXIT;
}

double AsaRun::run() {
  *exitCode_ = ASA_NORMAL_EXIT;
  if (!cost_ || !rng_ || !seed_ || !xio_ || !lower_ || !upper_ || !tangents_ || !nptr_ || !types_ ||
      !costFlag_ || !opt_ || N_ < 1) {
    *exitCode_ = ASA_INVALID_USER_INPUT;
    return NOT_A_COST;
  }

  for (std::vector<double>* v :
       {&current_, &lastSaved_, &best_, &probe_, &fPlus_, &step_, &temp_, &temp0_, &cpar_})
    v->assign(N_, 0.0);
  index_.assign(N_, 1.0);
  quench_.assign(N_, 1.0);
  active_.assign(N_, 0);

  log_ = std::fopen(ASA_OUT, "a");
  opt_->Immediate_Exit = 0;
  int code = validate();
  if (code == ASA_NORMAL_EXIT) {
    for (long i = 0; i < N_; ++i) {
      temp0_[i] = temp_[i] = opt_->Initial_Parameter_Temperature;
      if (opt_->User_Quench_Param_Scale) quench_[i] = opt_->User_Quench_Param_Scale[i];
    }
    quenchCost_ = opt_->User_Quench_Cost_Scale ? opt_->User_Quench_Cost_Scale[0] : 1.0;
    refreshActive();
  }
  logHeader();

  if (code == ASA_NORMAL_EXIT && D_ == 0) {
    // Nothing to anneal: the start point is the answer if it is valid.
    std::copy(xio_, xio_ + N_, current_.begin());
    double c = 0.0;
    if (evaluate(current_.data(), ASA_LOCATE_INITIAL, true, c)) {
      best_ = current_;
      costBest_ = c;
      haveBest_ = true;
    } else {
      code = ASA_TOO_MANY_INVALID_STATES;
    }
  } else if (code == ASA_NORMAL_EXIT) {
    code = initialCostTemperature();
    if (!code) code = firstState();
    if (!code) {
      logState("initial state");
      code = mainLoop();
    }
  }

  double result = NOT_A_COST;
  if (haveBest_) {
    const bool derivatives = code != ASA_TOO_MANY_INVALID_STATES && code != ASA_IMMEDIATE_EXIT &&
                             code != ASA_INVALID_USER_INPUT && code != ASA_INVALID_COST_FUNCTION &&
                             code != ASA_INVALID_COST_FUNCTION_DERIV && D_ > 0;
    if (derivatives) {
      int d = computeTangents();
      if (!d && opt_->Curvature_0 != 1) d = computeCurvature();
      if (d) code = d;
    }
    std::copy(best_.begin(), best_.end(), xio_);
    opt_->N_Accepted = bestAcc_;
    opt_->N_Generated = bestGen_;
    result = costBest_;
  }
  logExit(code);
  *exitCode_ = code;
  return result;
}

double asa(asa_cost_fn cost, asa_rng_fn rng, long* seed, double* x, double* lower, double* upper,
           double* tangents, double* curvature, long* n, int* types, int* cost_flag, int* exit_code,
           USER_DEFINES* options) {
  int localExit = 0;
  int* code = exit_code ? exit_code : &localExit;
  try {
    AsaRun run(cost, rng, seed, x, lower, upper, tangents, curvature, n, types, cost_flag, code,
               options);
    return run.run();
  } catch (const std::bad_alloc&) {
    *code = ASA_CALLOC_FAILED;
    return -1.0;
  }
}
