#include "optimizers/OptimizerASA.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

#include "data/Matrix.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"

namespace {

// What the cost callback works on, reached through the options record's
// data pointer: the model (for its debug level), the run's frame and the
// number of weights.
struct AsaCallbackRun {
  Model* model;
  BridgeFrame* frame;
  long n;
};

// Random generator state, shared by all runs.
const int RANDOM_TABLE_SIZE = 256;
double randomTable[RANDOM_TABLE_SIZE];
bool randomTableFilled = false;

// s <- (25173 s + 13849) mod 65536 for s >= 0, reduced first so that no
// product overflows (the remainder is the same).
long randomStep(long s) {
  return (25173L * (s % 65536L) + 13849L) % 65536L;
}

// One draw: the table entry chosen by the next state, replaced by the state after it.
double randomDraw(long* seed) {
  long s = randomStep(*seed);
  const int index = static_cast<int>(s / 256L);  // floor((s / 65536) * 256)
  const double result = randomTable[index];
  s = randomStep(s);
  randomTable[index] = s / 65536.0;
  *seed = s;
  return result;
}

const long INITIAL_SEED = 696969;

// Fills v with count copies of value; on failure prints the allocation
// line naming what and returns false.
template <class T>
bool allocate(std::vector<T>& v, size_t count, T value, const char* what) {
  try {
    v.assign(count, value);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {}
  std::printf("\n\n*** EXIT calloc failed *** %s\n", what);
  return false;
}

}  // namespace

OptimizerASA::OptimizerASA()
    : Optimizer(),
      maxNumIterations(-1),
      finalCost(0.0),
      exit_code(0),
      USER_OPTIONS(),
      rand_seed(INITIAL_SEED),
      parameter_dimension(0),
      cost_flag(0) {}

double OptimizerASA::randflt(long* seed) {
  return resettable_randflt(seed, 0);
}

double OptimizerASA::resettable_randflt(long* seed, int reset) {
  if (*seed < 0) *seed = (*seed == LONG_MIN) ? -(*seed + 65536L) : -*seed;  // same remainder
  if (reset || !randomTableFilled) {
    long s = *seed;
    for (int i = 0; i < RANDOM_TABLE_SIZE; ++i) {
      s = randomStep(s);
      randomTable[i] = s / 65536.0;
    }
    randomTableFilled = true;
    long shuffle = s;
    for (int i = 0; i < 1000; ++i) randomDraw(&shuffle);
  }
  return randomDraw(seed);
}

double OptimizerASA::callbackComputeError(double* x, double* lower, double* upper,
                                          double* /*tangents*/, double* /*curvature*/, long* /*n*/,
                                          int* /*types*/, int* /*cost_flag*/, int* /*exit_code*/,
                                          USER_DEFINES* options) {
  if (!options || !options->Asa_Data_Ptr) return 0.0;
  const AsaCallbackRun& run = *static_cast<AsaCallbackRun*>(options->Asa_Data_Ptr);
  const bool verbose = run.model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute error... " << std::endl;
  // Only states inside the box can be the run's best (the engine's
  // derivative probes may lie outside it).
  bool inside = true;
  for (long i = 0; i < run.n && inside; ++i) inside = x[i] >= lower[i] && x[i] <= upper[i];
  BridgeFrame& frame = *run.frame;
  const double value = frame.value(x, inside);
  if (verbose) std::cout << "erroval = " << value << std::endl;
  if (frame.hasBest()) frame.evaluationDone(frame.valueCount(), frame.bestValue());
  return value;
}

void OptimizerASA::releaseArrays() {
  USER_OPTIONS.User_Quench_Param_Scale = nullptr;
  USER_OPTIONS.Asa_Data_Ptr = nullptr;
  std::vector<double>().swap(parameter_lower_bound);
  std::vector<double>().swap(parameter_upper_bound);
  std::vector<double>().swap(cost_tangents);
  std::vector<double>().swap(cost_curvature);
  std::vector<int>().swap(parameter_int_real);
  std::vector<double>().swap(quench_param_scale);
}

std::unique_ptr<BridgeFrame> OptimizerASA::allocateRun(Model* model, DataSet* dataSet,
                                                       WeightObjective& objective,
                                                       std::vector<double>& w) {
  const size_t count = static_cast<size_t>(parameter_dimension);
  // In the order of their failure lines; a failure leaves the weights untouched.
  std::unique_ptr<BridgeFrame> run;
  bool ok =
      allocate(parameter_lower_bound, count, -1.0, "main()/asa_main(): parameter_lower_bound") &&
      allocate(parameter_upper_bound, count, 1.0, "main()/asa_main(): parameter_upper_bound") &&
      allocate(parameter_int_real, count, static_cast<int>(ASA_REAL_TYPE),
               "main()/asa_main(): parameter_int_real") &&
      allocate(cost_tangents, count, 0.0, "main()/asa_main(): cost_tangents") &&
      allocate(cost_curvature, count * count, 0.0, "main()/asa_main(): cost_curvature") &&
      allocate(quench_param_scale, count, 1.0,
               "initialize_parameters(): USER_OPTIONS->User_Quench_Param_Scale") &&
      allocate(w, count, 0.0, "main()/asa_main(): parameter_initial_final");
  if (ok) {
    try {
      run = std::make_unique<BridgeFrame>(model, dataSet, objective, progressLevel);
    } catch (const std::bad_alloc&) {
      std::printf("\n\n*** EXIT calloc failed *** main()/asa_main(): parameter_initial_final\n");
      ok = false;
    }
  }
  if (!ok) {
    std::fflush(stdout);
    releaseArrays();
    failOutOfMemory(nullptr, "asa", static_cast<int>(count), true);
  }
  return run;
}

void OptimizerASA::printResult(Model* model, const std::vector<double>& w) const {
  if (model->getDebugLevel() > 0) {
    std::printf("exit code = %d\n", exit_code);
    std::printf("final cost value = %12.7g\n", finalCost);
    std::printf("parameter\tvalue\n");
    if (model->getDebugLevel() > 1)
      for (long i = 0; i < parameter_dimension; ++i) std::printf("%ld\t\t%12.7g\n", i, w[i]);
  }
  std::fflush(stdout);
}

void OptimizerASA::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;

  // The option record, the seed, n, the exit code and the cost flag are
  // members of this object: nothing to allocate for them.
  USER_OPTIONS = runOptions();
  exit_code = 0;
  cost_flag = 0;
  rand_seed = INITIAL_SEED;
  resettable_randflt(&rand_seed, 1);

  const int n = model->getWeights(-1)->getLength();
  parameter_dimension = n;
  std::vector<double> w;
  std::unique_ptr<BridgeFrame> run = allocateRun(model, dataSet, objective, w);
  USER_OPTIONS.User_Quench_Param_Scale = quench_param_scale.data();
  std::copy(run->start(), run->start() + n, w.begin());

  AsaCallbackRun callbackRun{model, run.get(), n};
  USER_OPTIONS.Asa_Data_Ptr = &callbackRun;
  try {
    finalCost =
        asa(callbackComputeError, randflt, &rand_seed, w.data(), parameter_lower_bound.data(),
            parameter_upper_bound.data(), cost_tangents.data(), cost_curvature.data(),
            &parameter_dimension, parameter_int_real.data(), &cost_flag, &exit_code, &USER_OPTIONS);
  } catch (const BridgeFrame::Stopped&) {
    // Interrupted (or a value below the lower bound): the lowest state
    // inside the box, no further evaluation.
    releaseArrays();
    endInterrupted(*run, model, run->valueCount(), 0.0, "evaluations");
    return;
  } catch (...) {
    run->restoreStart();
    releaseArrays();
    throw;
  }

  if (exit_code == ASA_CALLOC_FAILED) {
    // w still holds the start.
    std::printf("\n\n*** error in calloc in ASA ***\n");
    std::fflush(stdout);
    releaseArrays();
    failOutOfMemory(run.get(), "asa", n, true);
  }

  // A final cost that is not a number (every state invalid): the lowest
  // state evaluated inside the box instead.
  if (!std::isfinite(finalCost) && run->hasBest()) {
    std::copy(run->bestPoint(), run->bestPoint() + n, w.begin());
    finalCost = run->bestValue();
  }
  // w holds the best state. The statistics: evaluations made (what the
  // closing line counts), the final cost, w'w.
  run->setWeights(w.data());
  if (progressLevel == 0) printResult(model, w);
  releaseArrays();
  const int evaluations = run->valueCount();
  storeStatistics(model, finalCost, evaluations);
  finalGradientNorm(*run, w.data(), "asa", true);
  endRun(*run, model, RunEnd::Finished, evaluations, "evaluations", finalCost, lastGradientNorm);
}
