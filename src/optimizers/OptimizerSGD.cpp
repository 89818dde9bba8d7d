#include "optimizers/OptimizerSGD.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "data/DataSet.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/RunControl.h"
#include "optimizers/WeightObjective.h"

namespace {

// The fixed seed of runs without one.
const unsigned kDefaultSeed = 20121;
// Rate candidates tried each way at most in the calibration.
const int kMaxCandidates = 40;

// Fisher-Yates with the generator's raw draws (std::shuffle and the
// standard distributions differ between libraries; this does not).
void shuffle(std::vector<int>& v, std::mt19937_64& rng) {
  for (size_t i = v.size(); i > 1; --i) {
    const size_t j = static_cast<size_t>(rng() % i);
    std::swap(v[i - 1], v[j]);
  }
}

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// What one run works with: the model, the ranges and the buffers.
struct Pass {
  Model* model;
  DataSet* data;
  WeightObjective& objective;
  BridgeFrame& frame;
  int n;      // weights
  int N;      // sequences
  int batch;  // sequences per range
  Vector<double> gradient;
  std::vector<double> trial;  // weights of a calibration candidate

  int first(int k) const { return k * batch; }
  int count(int k) const { return std::min(batch, N - k * batch); }

  // One step on range k at x with rate eta; false when the range's value or
  // gradient cannot be used (x unchanged then).
  bool step(int k, double eta, double* x) {
    frame.setWeights(x);
    const double v = objective.rangeValueAndGradient(model, data, first(k), count(k), gradient);
    if (runcontrol::interruptRequested()) throw BridgeFrame::Stopped{};
    const int len = std::min(n, gradient.getLength());
    const double* g = gradient.getValues();
    if (!std::isfinite(v) || v < frame.lowerBound() - BridgeFrame::BOUND_TOLERANCE ||
        !allFinite(g, len))
      return false;
    // The mean gradient of the range's sequences (prior share included).
    const double scale = eta / count(k);
    for (int i = 0; i < len; ++i) x[i] -= scale * g[i];
    return true;
  }

  // The sample objective after one pass over the sample's ranges from x0
  // with the fixed rate eta; +inf when a step or the value fails.
  double sampleCost(const std::vector<int>& sample, const double* x0, double eta) {
    trial.assign(x0, x0 + n);
    for (int k : sample)
      if (!step(k, eta, trial.data())) return std::numeric_limits<double>::infinity();
    frame.setWeights(trial.data());
    double cost = 0.0;
    bool usable = true;
    for (int k : sample) {
      const double v = objective.rangeValue(model, data, first(k), count(k));
      // A value below the bound has lost its precision: never the best.
      usable =
          usable && std::isfinite(v) && !(v < frame.lowerBound() - BridgeFrame::BOUND_TOLERANCE);
      cost += v;
    }
    if (runcontrol::interruptRequested()) throw BridgeFrame::Stopped{};
    return usable ? cost : std::numeric_limits<double>::infinity();
  }

  // The candidate rate, by factors of 2 from FIRST_RATE, with the lowest
  // sample cost: downwards while halving lowers it, else upwards while
  // doubling does.
  double calibrate(const std::vector<int>& sample, const double* x0) {
    const double factor = 2.0;
    double loEta = OptimizerSGD::FIRST_RATE;
    double loCost = sampleCost(sample, x0, loEta);
    double hiEta = loEta * factor;
    double hiCost = sampleCost(sample, x0, hiEta);
    if (!(hiCost < loCost)) {
      for (int i = 0; i < kMaxCandidates && !(hiCost < loCost); ++i) {
        hiEta = loEta;
        hiCost = loCost;
        loEta /= factor;
        loCost = sampleCost(sample, x0, loEta);
      }
      return hiCost < loCost ? hiEta : loEta;
    }
    for (int i = 0; i < kMaxCandidates && hiCost < loCost; ++i) {
      loEta = hiEta;
      loCost = hiCost;
      hiEta *= factor;
      hiCost = sampleCost(sample, x0, hiEta);
    }
    return loEta;
  }
};

}  // namespace

int OptimizerSGD::batchSize(int sequences) {
  const int b = (sequences + 63) / 64;
  return std::max(1, std::min(32, b));
}

void OptimizerSGD::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;
  if (!objective.hasRanges() || !objective.hasGradient())
    throw std::invalid_argument(
        "Quorvel: sgd needs the objective's gradient over ranges of "
        "sequences.");
  const int n = model->getWeights(-1)->getLength();
  std::unique_ptr<BridgeFrame> run = openFrame(model, dataSet, objective, "sgd", n);
  const int N = dataSet != nullptr ? dataSet->size() : 0;
  const int batch = batchSize(N);
  const int ranges = (N + batch - 1) / batch;
  const int epochs = maxEpochs < 0 ? DEFAULT_EPOCHS : maxEpochs;

  Pass pass{model, dataSet, objective, *run, n, N, batch, Vector<double>(), {}};
  std::vector<double> x, g, mean;
  std::vector<int> order;
  try {
    x.assign(run->start(), run->start() + n);
    g.assign(static_cast<size_t>(n), 0.0);
    mean.assign(static_cast<size_t>(n), 0.0);
    order.resize(static_cast<size_t>(ranges));
    pass.gradient.create(n);
    pass.trial.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    failOutOfMemory(run.get(), "sgd", n);
  } catch (const std::length_error&) {
    failOutOfMemory(run.get(), "sgd", n);
  }
  for (int k = 0; k < ranges; ++k) order[static_cast<size_t>(k)] = k;
  std::mt19937_64 rng(seed_ >= 0 ? static_cast<unsigned>(seed_) : kDefaultSeed);

  const bool withNorm = progressLevel != 0;
  int epoch = 0;
  RunEnd end = RunEnd::IterationLimit;
  try {
    const double previous =
        withNorm ? run->valueAndGradient(x.data(), g.data()) : run->value(x.data());
    if (!std::isfinite(previous)) {
      end = RunEnd::NotFinite;
    } else if (N == 0 || n == 0) {
      end = RunEnd::Converged;
    } else if (epochs > 0) {
      // The calibration sample: whole ranges drawn by the run's generator.
      shuffle(order, rng);
      const int sampleRanges = std::min(ranges, (std::min(N, SAMPLE_SIZE) + batch - 1) / batch);
      std::vector<int> sample(order.begin(), order.begin() + sampleRanges);
      const double eta0 = pass.calibrate(sample, x.data());
      const double lambda = objective.priorCurvature() / N;
      const bool prior = lambda > 0.0 && std::isfinite(lambda);
      const double t0 = prior ? 1.0 / (lambda * eta0) : static_cast<double>(ranges);
      double t = 0.0;
      std::vector<double> bestSeen(PERIOD + 1, previous);
      double averaged = 0.0;
      for (epoch = 1; epoch <= epochs; ++epoch) {
        shuffle(order, rng);
        averaged = 0.0;
        bool stepsFailed = false;
        for (int k : order) {
          const double eta = prior ? 1.0 / (lambda * (t0 + t)) : eta0 / (1.0 + t / t0);
          if (!pass.step(k, eta, x.data())) {
            stepsFailed = true;
            break;
          }
          t += 1.0;
          // The running mean of this epoch's iterates.
          {
            averaged += 1.0;
            const double r = 1.0 / averaged;
            for (int i = 0; i < n; ++i) mean[i] += r * (x[i] - mean[i]);
          }
        }
        if (stepsFailed) {
          end = RunEnd::NotFinite;
          break;
        }
        // The candidate: the mean of the epoch's iterates.
        const double* at = mean.data();
        double gradientNorm = 0.0;
        double f;
        if (withNorm) {
          f = run->valueAndGradient(at, g.data());
          gradientNorm = euclideanNorm(g.data(), n);
        } else {
          f = run->value(at);
        }
        run->iterationDone(epoch, f, gradientNorm);
        if (!std::isfinite(f)) {
          end = RunEnd::NotFinite;
          break;
        }
        // The best value PERIOD epochs ago against the best now.
        bestSeen[static_cast<size_t>(epoch % (PERIOD + 1))] = run->bestValue();
        if (epoch >= PERIOD) {
          const double before = bestSeen[static_cast<size_t>((epoch - PERIOD) % (PERIOD + 1))];
          if (before - run->bestValue() < RELATIVE_TOLERANCE * std::fabs(before)) {
            end = RunEnd::Converged;
            break;
          }
        }
      }
      if (epoch > epochs) epoch = epochs;
    }
  } catch (const BridgeFrame::Stopped&) {
    endInterrupted(*run, model, epoch, 0.0);
    return;
  } catch (const std::bad_alloc&) {
    failOutOfMemory(run.get(), "sgd", n);
  } catch (...) {
    run->restoreStart();
    throw;
  }

  // The lowest point evaluated (the start when none was finite).
  const double* best = run->hasBest() ? run->bestPoint() : run->start();
  x.assign(best, best + n);
  run->setWeights(x.data());
  const double f = run->hasBest() ? run->bestValue() : std::numeric_limits<double>::quiet_NaN();
  recordRun(model, f, epoch, run->valueCount(), run->gradientCount());
  finalGradientNorm(*run, x.data(), "sgd");
  endRun(*run, model, end, epoch, "iterations", f, lastGradientNorm);
}
