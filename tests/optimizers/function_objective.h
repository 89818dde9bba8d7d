// FunctionObjective: a WeightObjective given as plain functions of the
// weights, for the bridge tests. It counts the passes, keeps the lowest
// value it returned and its point, can run out of memory on a chosen pass,
// and can claim a lower bound.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "weight_objectives.h"

#include "data/Matrix.h"
#include "model/Model.h"
#include "optimizers/WeightObjective.h"

using Weights = std::vector<double>;

class FunctionObjective : public WeightObjective {
 public:
  FunctionObjective(std::function<double(const Weights&)> f,
                    std::function<void(const Weights&, Weights&)> g)
      : fn(std::move(f)), gn(std::move(g)) {}

  double value(Model* m, DataSet*) override { return valueAt(weightsOf(*m)); }
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out) override {
    gradient(m, d, out);
    --calls;  // one pass
    return valueAt(weightsOf(*m));
  }
  void gradient(Model* m, DataSet*, Vector<double>& out) override {
    if (++calls == failAt) throw std::bad_alloc();
    const Weights w = weightsOf(*m);
    Weights g(w.size(), 0.0);
    gn(w, g);
    out.create(static_cast<int>(w.size()));
    for (size_t i = 0; i < g.size(); ++i) out[static_cast<int>(i)] = g[i];
  }
  bool hasGradient() const override { return true; }
  double lowerBound() const override { return bound; }

  Weights gradientAt(const Weights& w) const {
    Weights g(w.size(), 0.0);
    gn(w, g);
    return g;
  }

  std::function<double(const Weights&)> fn;
  std::function<void(const Weights&, Weights&)> gn;
  int calls = 0;
  int failAt = -1;
  double bound = -std::numeric_limits<double>::infinity();  // the claimed lower bound
  double lowest = std::numeric_limits<double>::infinity();
  Weights lowestAt;

 private:
  double valueAt(const Weights& w) {
    if (++calls == failAt) throw std::bad_alloc();
    const double v = fn(w);
    if (std::isfinite(v) && v < lowest) {
      lowest = v;
      lowestAt = w;
    }
    return v;
  }
};
