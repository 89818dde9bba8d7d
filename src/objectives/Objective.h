// Objective: what an optimiser evaluates on a data set -- the value, the
// gradient, or both from one pass over the sequences.
//
// Summation order (the same for every call, every thread count and every
// split of the data across processes): sequences are grouped in blocks of
// kSumBlock consecutive sequences in data-set order; each block's sum starts
// at 0 and adds its sequences in order; the block sums are then added in
// block order, and the regulariser last. A process that holds only part of
// the data (see PartialSumExchange) starts its share at a block boundary.
#pragma once

#include <vector>

#include "data/Matrix.h"

class DataSet;
class Evaluator;
class Gradient;
class Model;

// Sequences per summation block.
constexpr int kSumBlock = 32;

// Combines the block sums of processes that each hold a contiguous share of
// the data set (whole blocks). Not set: this process holds all the data.
class PartialSumExchange {
 public:
  virtual ~PartialSumExchange() = default;
  // local: this process's block sums in data-set order, local.size() / width
  // blocks of `width` doubles each. all: on return, every process's block
  // sums in global data-set order (the same on every process).
  virtual void exchange(const std::vector<double>& local, int width, std::vector<double>& all) = 0;
};

// Process-wide exchange used by every Objective; null (the default) = none.
void setPartialSumExchange(PartialSumExchange* exchange);
PartialSumExchange* getPartialSumExchange();

class Objective {
 public:
  // Borrows both; either may be null (its calls then return 0 / zeros).
  Objective(Evaluator* evaluator, Gradient* gradient);

  // The data-set objective at the model's current weights.
  double value(Model* m, DataSet* d);
  // Its gradient into out (resized to F, the number of weights); returns 0.
  double gradient(Model* m, DataSet* d, Vector<double>& out);
  // Both from one pass; returns the value.
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out);

  Evaluator* getEvaluator() const { return evaluator; }
  Gradient* getGradient() const { return gradientFn; }

 private:
  Evaluator* evaluator;
  Gradient* gradientFn;
  std::vector<double> blocks;    // nBlocks x width block sums of this process
  std::vector<double> combined;  // all processes' block sums
  Vector<double> work;           // F x 1 per-sequence gradient
};
