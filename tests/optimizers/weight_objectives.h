// Evaluator and Gradient stand-ins whose objective is a plain function of
// the model's full weight vector; they count their calls and can run out
// of memory on a chosen call.
#pragma once

#include <functional>
#include <new>
#include <vector>

#include "data/DataSet.h"
#include "data/Matrix.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

using WeightFunction = std::function<double(const std::vector<double>&)>;
using WeightGradient = std::function<void(const std::vector<double>&, std::vector<double>&)>;

inline std::vector<double> weightsOf(Model& m) {
  Vector<double>* w = m.getWeights(-1);
  return std::vector<double>(w->getValues(), w->getValues() + w->getLength());
}

inline void setWeightsOf(Model& m, const std::vector<double>& w) {
  Vector<double> v(static_cast<int>(w.size()), 0.0);
  for (size_t i = 0; i < w.size(); ++i) v[static_cast<int>(i)] = w[i];
  m.setWeights(&v);
}

class WeightEvaluator : public Evaluator {
 public:
  explicit WeightEvaluator(WeightFunction f) : fn(std::move(f)) {}
  double computeError(DataSequence*, Model*) override { return 0.0; }
  double computeError(DataSet*, Model* m) override {
    if (++calls == failAt) throw std::bad_alloc();
    return fn(weightsOf(*m));
  }
  WeightFunction fn;
  int calls = 0;
  int failAt = -1;  // call number that throws std::bad_alloc (-1: none)
};

class WeightGradientSource : public Gradient {
 public:
  explicit WeightGradientSource(WeightGradient g) : fn(std::move(g)) {}
  double computeGradient(Vector<double>&, Model*, DataSequence*) override { return 0.0; }
  double computeGradient(Vector<double>& out, Model* m, DataSet*) override {
    ++calls;
    const std::vector<double> w = weightsOf(*m);
    std::vector<double> g(w.size(), 0.0);
    fn(w, g);
    for (size_t i = 0; i < g.size() && static_cast<int>(i) < out.getLength(); ++i)
      out.getValues()[i] += g[i];
    return 0.0;
  }
  WeightGradient fn;
  int calls = 0;
};
