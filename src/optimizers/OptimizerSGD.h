// OptimizerSGD: stochastic gradient descent for CRF-family objectives, in
// two phases over mini-batches (consecutive ranges of batchSize(N) of the
// N sequences, ceil(N / 16), at most MAX_BATCH: eight summation blocks, so
// a step keeps eight threads busy), the L2 prior spread over the ranges (a
// range of b sequences carries b / N of |w|^2 / (2 sigma^2)).
//
// 1. Averaged SGD (Xu, "Towards optimal one pass large scale learning with
//    averaged stochastic gradient descent", 2011): steps along a range's
//    mean gradient at the rate eta_t = eta0 (1 + lambda eta0 t)^(-3/4),
//    lambda = 1 / (sigma^2 N) the prior's curvature per sequence, t the
//    steps made; each epoch hands on the mean of its iterates. eta0 is
//    calibrated as Bottou advises ("Stochastic Gradient Descent Tricks",
//    2012): each candidate rate (factors of 2 from FIRST_RATE) makes one
//    pass over a sample of up to SAMPLE_SIZE sequences from the start, and
//    the one that lowers the sample objective most is kept.
// 2. Once an epoch gains less than SWITCH_GAIN (relative), the noise of the
//    steps is what stops averaged SGD short of the optimum: from there on
//    variance-reduced steps (SVRG, Johnson and Zhang, "Accelerating
//    stochastic gradient descent using predictive variance reduction",
//    2013): each epoch's start is the anchor, whose full gradient the
//    epoch's evaluation gives, and a step on range B moves along
//    g_B(x) - g_B(anchor) + mean gradient(anchor), each weight's step
//    divided by the square root of its gradient variance per sequence at
//    the anchor (AdaGrad's diagonal scaling, Duchi, Hazan and Singer 2011,
//    here fixed for an epoch; per-weight rates for CRFs as in Vishwanathan
//    et al. 2006), the variance floored at VARIANCE_FLOOR times its mean.
//    The noise vanishes at the optimum, so the rate stays constant: it is
//    calibrated once on the sample in the same way from REDUCED_FIRST_RATE,
//    and an epoch that ends higher than it began (or whose ranges doubled
//    their objective on the way) is given back with half the rate.
//
// The order of the ranges is shuffled every epoch by one generator seeded
// with the run's seed (the toolbox's "randomSeed"; without one, a fixed
// seed), so a run is reproducible, and each range is summed in fixed
// blocks, so the weights do not depend on the thread count. One iteration
// = one epoch, ended by the exact objective on the whole set at its end
// point (the progress line); the run stops when PERIOD accepted epochs
// lower its best value by less than RELATIVE_TOLERANCE (relative), after
// MAX_GIVEN_BACK epochs given back in a row, or at the epoch limit, and
// keeps the lowest point evaluated. Memory: about 10 + 1000 / batch
// vectors of the weights' size.
#pragma once

#include "optimizers/Optimizer.h"

class OptimizerSGD : public Optimizer {
 public:
  // Converged when the best full objective fell by less than
  // RELATIVE_TOLERANCE (relative) over the last PERIOD accepted epochs.
  static constexpr double RELATIVE_TOLERANCE = 1e-5;
  static constexpr int PERIOD = 5;
  static constexpr int DEFAULT_EPOCHS = 100;
  // Sequences in the calibration sample (at most).
  static constexpr int SAMPLE_SIZE = 1000;
  static constexpr double FIRST_RATE = 0.1;
  static constexpr int MAX_BATCH = 256;
  // The averaged phase ends with the first epoch that lowers the objective
  // by less than this (relative) or not at all.
  static constexpr double SWITCH_GAIN = 0.1;
  // First candidate of the variance-reduced rate.
  static constexpr double REDUCED_FIRST_RATE = 0.1;
  // Floor of a weight's gradient variance, relative to the mean variance.
  static constexpr double VARIANCE_FLOOR = 0.01;
  static constexpr int MAX_GIVEN_BACK = 10;

  OptimizerSGD() = default;

  // Trains m's weights in place; the objective must offer ranges
  // (hasRanges), else std::invalid_argument, the weights unchanged.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // Epoch limit; negative: DEFAULT_EPOCHS.
  void setMaxNumIterations(int maxIterations) override { maxEpochs = maxIterations; }
  int getMaxNumIterations() override { return maxEpochs; }
  // Seed of the order of the mini-batches; negative: a fixed seed.
  void setRandomSeed(int seed) override { seed_ = seed; }

  static int batchSize(int sequences);

 private:
  int maxEpochs = DEFAULT_EPOCHS;
  int seed_ = -1;
};
