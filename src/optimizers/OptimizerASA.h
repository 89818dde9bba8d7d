// OptimizerASA: trains a model's full weight vector by adaptive simulated
// annealing with our asa engine, inside the box [-1, 1] for every weight.
// It uses only the objective (no gradient) and the bridge's own random
// generator, restarted from a fixed seed on every run, so that runs on the
// same data give the same weights.
#pragma once

#include <memory>
#include <vector>

#include "optimizers/Optimizer.h"
#include "optimizers/asa/asa.h"

class OptimizerASA : public Optimizer {
 public:
  OptimizerASA();

  // One complete annealing run from seed 696969; the best state found
  // becomes the model's weights (an n x 1 column). The gradient is used
  // only for the gradient norm at the end. Statistics: the evaluations of
  // the cost, the final cost and w'w of the final weights. When memory runs
  // out, the matching line is printed, the weights and the statistics stay
  // as they were and OptimizerError follows.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // Stored and returned only; the annealing run does not use it.
  void setMaxNumIterations(int maxIterations) override { maxNumIterations = maxIterations; }
  int getMaxNumIterations() override { return maxNumIterations; }

  // The engine options of every run: the fixed settings, every other option
  // 0. User_Quench_Param_Scale is left null (the run points it at its n
  // scales of 1.0).
  static USER_DEFINES runOptions();

  // The engine's cost function: the objective at the weights x, for the run
  // in options->Asa_Data_Ptr (no run: touches nothing).
  static double callbackComputeError(double* x, double* lower, double* upper, double* tangents,
                                     double* curvature, long* n, int* types, int* cost_flag,
                                     int* exit_code, USER_DEFINES* options);
  // The engine's random generator: resettable_randflt(seed, 0).
  static double randflt(long* seed);
  // A 256-entry shuffle table over the congruential step
  // s <- (25173 s + 13849) mod 65536, value s / 65536 in [0, 1).
  // reset (or a first call) refills the table from *seed.
  static double resettable_randflt(long* seed, int reset);

 protected:
  int maxNumIterations;
  std::vector<double> parameter_lower_bound;  // [n] -1.0
  std::vector<double> parameter_upper_bound;  // [n] +1.0
  std::vector<double> cost_tangents;          // [n] engine output
  std::vector<double> cost_curvature;         // [n x n] engine output (Curvature_0 is 0)
  double finalCost;                           // best cost of the last run
  int exit_code;                              // engine exit code of the last run
  USER_DEFINES USER_OPTIONS;                  // engine options
  long rand_seed;                             // seed of the random generator
  std::vector<int> parameter_int_real;        // [n] -1: real-valued parameter
  long parameter_dimension;                   // n
  int cost_flag;                              // validity flag of the last state
  std::vector<double> quench_param_scale;     // [n] storage of User_Quench_Param_Scale, 1.0

 private:
  // The run's arrays and frame, n = parameter_dimension; w gets n values.
  // Out of memory: the matching line, then OptimizerError.
  std::unique_ptr<BridgeFrame> allocateRun(Model* model, DataSet* dataSet,
                                           WeightObjective& objective, std::vector<double>& w);
  // The result lines at the model's debug level (w: the final weights).
  void printResult(Model* model, const std::vector<double>& w) const;
  // Releases the run's arrays.
  void releaseArrays();
};

inline USER_DEFINES OptimizerASA::runOptions() {
  USER_DEFINES o{};
  o.Limit_Acceptances = 1000;
  o.Limit_Generated = 99999;
  o.Limit_Invalid_Generated_States = 1000;
  o.Accepted_To_Generated_Ratio = 1e-4;
  o.Cost_Precision = 1e-18;
  o.Maximum_Cost_Repeat = 5;
  o.Number_Cost_Samples = 5;
  o.Temperature_Ratio_Scale = 1e-5;
  o.Cost_Parameter_Scale_Ratio = 1.0;
  o.Temperature_Anneal_Scale = 100.0;
  o.Include_Integer_Parameters = 0;
  o.User_Initial_Parameters = 0;  // the first states are drawn around the start
  o.Sequential_Parameters = -1;
  o.Initial_Parameter_Temperature = 1.0;
  o.Acceptance_Frequency_Modulus = 100;
  o.Generated_Frequency_Modulus = 10000;
  o.Reanneal_Cost = 1;
  o.Reanneal_Parameters = 1;
  o.Delta_X = 0.001;
  o.User_Tangents = 0;
  o.Curvature_0 = 0;
  return o;
}
