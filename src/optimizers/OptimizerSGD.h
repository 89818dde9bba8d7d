// OptimizerSGD: stochastic gradient descent for CRF-family objectives,
// after L. Bottou, "Stochastic Gradient Descent Tricks" (Neural Networks:
// Tricks of the Trade, 2nd ed., 2012) and his sgd code for CRFs: the L2
// prior is spread over the sequences (a mini-batch of b of the N sequences
// carries b / N of |w|^2 / (2 sigma^2)), and the rate follows
// eta_t = 1 / (lambda (t0 + t)), lambda = 1 / (sigma^2 N) the prior's
// curvature per sequence and t the updates done. t0 = 1 / (lambda eta0),
// where eta0 is calibrated at the start on a sample of the sequences: each
// candidate rate makes one pass over the sample from the start weights, and
// the one that lowers the sample objective most is kept (rates searched by
// factors of 2 from 0.1). Without a prior (sigma 0) the rate is
// eta0 / (1 + t / T), T the updates of one epoch.
//
// Mini-batches: the data set is cut into consecutive ranges of
// batchSize(N) sequences (ceil(N / 64), at most 32: one summation block,
// so an epoch makes many steps); their order is
// shuffled every epoch by one generator seeded with the run's seed (the
// toolbox's "randomSeed"; without one, a fixed seed), so a run is
// reproducible, and each range is summed in fixed blocks, so the weights do
// not depend on the thread count. One iteration = one epoch. The point an
// epoch hands on is the mean of its iterates (suffix averaging, Rakhlin,
// Shamir and Sridharan 2012; Bottou's paper recommends averaging too): it
// is free of the noise of the last steps, which stays large where a weak
// prior makes the rate decay slowly. After each epoch the full objective
// is evaluated at that mean (the progress line); the run stops when
// PERIOD epochs lower its best value by less than RELATIVE_TOLERANCE
// (relative) or at the epoch limit, and keeps the lowest point seen.
#pragma once

#include "optimizers/Optimizer.h"

class OptimizerSGD : public Optimizer {
 public:
  // Converged when the best full objective fell by less than
  // RELATIVE_TOLERANCE (relative) over the last PERIOD epochs.
  static constexpr double RELATIVE_TOLERANCE = 1e-5;
  static constexpr int PERIOD = 5;
  static constexpr int DEFAULT_EPOCHS = 100;
  // Sequences in the calibration sample (at most).
  static constexpr int SAMPLE_SIZE = 1000;
  static constexpr double FIRST_RATE = 0.1;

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
