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
// Rate candidates tried each way at most in a calibration.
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

double notUsable() {
  return std::numeric_limits<double>::infinity();
}

// What one run works with: the model, the ranges and the buffers. All
// per-sequence figures are means over a range's sequences, so a rate does
// not depend on the range size.
struct Pass {
  Model* model;
  DataSet* data;
  WeightObjective& objective;
  BridgeFrame& frame;
  int n;                             // weights
  int N;                             // sequences
  int batch;                         // sequences per range
  Vector<double> gradient;           // n x 1: a range's gradient at the iterate
  Vector<double> piece;              // n x 1: a range's gradient at the anchor
  std::vector<double> trial;         // [n] weights of a calibration candidate
  std::vector<double> sampleMean;    // [n] mean gradient per sequence of the sample at x0
  std::vector<double> samplePieces;  // [sample ranges][n] the sample's gradients at x0
  std::vector<double> scale;         // [n] per-weight factors of the reduced steps
  std::vector<double> variance;      // [n] sum over ranges of squared deviations / size
  int varianceRanges = 0;            // ranges in `variance`
  double lastValue = 0.0;            // the value of the last range evaluation

  int first(int k) const { return k * batch; }
  int count(int k) const { return std::min(batch, N - k * batch); }

  // The gradient of range k at x into out (its prior share included);
  // false when its value or gradient cannot be used.
  bool rangeGradient(int k, const double* x, Vector<double>& out) {
    frame.setWeights(x);
    lastValue = objective.rangeValueAndGradient(model, data, first(k), count(k), out);
    if (runcontrol::interruptRequested()) throw BridgeFrame::Stopped{};
    return std::isfinite(lastValue) &&
           !(lastValue < frame.lowerBound() - BridgeFrame::BOUND_TOLERANCE) &&
           out.getLength() >= n && allFinite(out.getValues(), n);
  }

  // Plain step on range k: x -= eta * (its mean gradient). False when the
  // range's gradient cannot be used (x unchanged then).
  bool step(int k, double eta, double* x) {
    if (!rangeGradient(k, x, gradient)) return false;
    const double* g = gradient.getValues();
    const double r = eta / count(k);
    for (int i = 0; i < n; ++i) x[i] -= r * g[i];
    return true;
  }

  // Variance-reduced step on range k: its mean gradient at x, less the same
  // at the anchor (at: the range's gradient there), plus mean, the whole
  // set's mean gradient at the anchor -- an unbiased estimate of the mean
  // gradient at x whose variance vanishes as x and the anchor near the
  // optimum -- each weight scaled by its factor.
  bool reducedStep(int k, double eta, double* x, const double* at, const double* mean) {
    if (!rangeGradient(k, x, gradient)) return false;
    const double* g = gradient.getValues();
    const double r = 1.0 / count(k);
    for (int i = 0; i < n; ++i) x[i] -= eta * scale[i] * (mean[i] + r * (g[i] - at[i]));
    return true;
  }

  // Adds range k's gradient at the anchor (at) to the variance estimate:
  // its deviation from count times the mean, squared, over count,
  // estimates the variance of one sequence's gradient.
  void noteVariance(int k, const double* at, const double* mean) {
    const double c = count(k);
    const double r = 1.0 / c;
    for (int i = 0; i < n; ++i) {
      const double d = at[i] - c * mean[i];
      variance[i] += r * d * d;
    }
    ++varianceRanges;
  }

  // The factors from the variance estimate, which is then cleared: the
  // inverse square root of each weight's gradient variance per sequence
  // (AdaGrad's diagonal, here of the variance at the anchor, fixed for an
  // epoch), the variance floored at VARIANCE_FLOOR times its mean so that
  // weights that rarely fire do not get huge steps.
  void takeScale() {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += variance[i];
    const double r = varianceRanges > 0 ? 1.0 / varianceRanges : 0.0;
    const double floor = OptimizerSGD::VARIANCE_FLOOR * r * sum / n;
    if (floor > 0.0 && std::isfinite(floor))
      for (int i = 0; i < n; ++i) scale[i] = 1.0 / std::sqrt(r * variance[i] + floor);
    else
      std::fill(scale.begin(), scale.end(), 1.0);
    clearVariance();
  }
  void clearVariance() {
    std::fill(variance.begin(), variance.end(), 0.0);
    varianceRanges = 0;
  }

  // The sample's objective at x; notUsable() when a value cannot be used.
  double sampleValue(const std::vector<int>& sample, const double* x) {
    frame.setWeights(x);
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
    return usable ? cost : notUsable();
  }

  // The sample's gradients at x0 and their mean per sequence, for
  // variance-reduced calibration steps. False when one cannot be used.
  bool prepareSample(const std::vector<int>& sample, const double* x0) {
    std::fill(sampleMean.begin(), sampleMean.end(), 0.0);
    double sequences = 0.0;
    for (size_t s = 0; s < sample.size(); ++s) {
      const int k = sample[s];
      if (!rangeGradient(k, x0, piece)) return false;
      const double* a = piece.getValues();
      std::copy(a, a + n, &samplePieces[s * static_cast<size_t>(n)]);
      for (int i = 0; i < n; ++i) sampleMean[i] += a[i];
      sequences += count(k);
    }
    for (int i = 0; i < n; ++i) sampleMean[i] /= sequences;
    return true;
  }

  // The sample objective after one pass over the sample's ranges from x0
  // with the fixed rate eta, in plain or variance-reduced steps around x0
  // (prepareSample done); notUsable() when a step or the value fails.
  double sampleCost(const std::vector<int>& sample, const double* x0, double eta, bool reduced) {
    trial.assign(x0, x0 + n);
    for (size_t s = 0; s < sample.size(); ++s) {
      const int k = sample[s];
      const bool ok =
          reduced ? reducedStep(k, eta, trial.data(), &samplePieces[s * static_cast<size_t>(n)],
                                sampleMean.data())
                  : step(k, eta, trial.data());
      if (!ok) return notUsable();
    }
    return sampleValue(sample, trial.data());
  }

  // Bottou's calibration: the candidate rate, by factors of 2 from start,
  // with the lowest sample objective after one pass from x0 -- downwards
  // while halving lowers it, else upwards while doubling does.
  double calibrate(const std::vector<int>& sample, const double* x0, double start, bool reduced) {
    const double factor = 2.0;
    double loEta = start;
    double loCost = sampleCost(sample, x0, loEta, reduced);
    double hiEta = loEta * factor;
    double hiCost = sampleCost(sample, x0, hiEta, reduced);
    if (!(hiCost < loCost)) {
      for (int i = 0; i < kMaxCandidates && !(hiCost < loCost); ++i) {
        hiEta = loEta;
        hiCost = loCost;
        loEta /= factor;
        loCost = sampleCost(sample, x0, loEta, reduced);
      }
      return hiCost < loCost ? hiEta : loEta;
    }
    for (int i = 0; i < kMaxCandidates && hiCost < loCost; ++i) {
      loEta = hiEta;
      loCost = hiCost;
      hiEta *= factor;
      hiCost = sampleCost(sample, x0, hiEta, reduced);
    }
    return loEta;
  }
};

}  // namespace

int OptimizerSGD::batchSize(int sequences) {
  const int b = (sequences + 15) / 16;
  return std::max(1, std::min(MAX_BATCH, b));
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
  const int ranges = N > 0 ? (N + batch - 1) / batch : 0;
  const int sampleRanges = std::min(ranges, (std::min(N, SAMPLE_SIZE) + batch - 1) / batch);
  const int epochs = maxEpochs < 0 ? DEFAULT_EPOCHS : maxEpochs;
  const size_t un = static_cast<size_t>(n);

  Pass pass{model, dataSet, objective, *run, n, N, batch, {}, {}, {}, {}, {}, {}, {}};
  // [n] each: the iterate and its full gradient; the epoch's start (the
  // anchor), its full gradient and that per sequence; the running mean of
  // a plain epoch's iterates and its full gradient.
  std::vector<double> x, g, anchor, anchorG, anchorMean, mean, gMean;
  std::vector<int> order;  // [ranges] the ranges in this epoch's order
  try {
    x.assign(run->start(), run->start() + n);
    g.assign(un, 0.0);
    anchor.assign(un, 0.0);
    anchorG.assign(un, 0.0);
    anchorMean.assign(un, 0.0);
    mean.assign(un, 0.0);
    gMean.assign(un, 0.0);
    order.resize(static_cast<size_t>(ranges));
    pass.gradient.create(n);
    pass.piece.create(n);
    pass.trial.reserve(un);
    pass.sampleMean.assign(un, 0.0);
    pass.samplePieces.assign(static_cast<size_t>(sampleRanges) * un, 0.0);
    pass.scale.assign(un, 1.0);
    pass.variance.assign(un, 0.0);
  } catch (const std::bad_alloc&) {
    failOutOfMemory(run.get(), "sgd", n);
  } catch (const std::length_error&) {
    failOutOfMemory(run.get(), "sgd", n);
  }
  for (int k = 0; k < ranges; ++k) order[static_cast<size_t>(k)] = k;
  std::mt19937_64 rng(seed_ >= 0 ? static_cast<unsigned>(seed_) : kDefaultSeed);

  int epoch = 0;
  RunEnd end = RunEnd::IterationLimit;
  try {
    double f = run->valueAndGradient(x.data(), g.data());
    if (!std::isfinite(f)) {
      end = RunEnd::NotFinite;
    } else if (N == 0 || n == 0) {
      end = RunEnd::Converged;
    } else if (epochs > 0) {
      // The calibration sample: whole ranges drawn by the run's generator.
      shuffle(order, rng);
      const std::vector<int> sample(order.begin(), order.begin() + sampleRanges);
      const double eta0 = pass.calibrate(sample, x.data(), FIRST_RATE, false);
      const double priorPerSequence = objective.priorCurvature() / N;
      const double decay =
          priorPerSequence > 0.0 && std::isfinite(priorPerSequence) ? priorPerSequence * eta0 : 0.0;
      double eta = eta0;  // plain phase: times the decay of its steps
      double t = 0.0;     // plain steps made
      bool reduced = false;
      int givenBack = 0;  // epochs in a row given back
      int accepted = 0;
      std::vector<double> bestSeen(PERIOD + 1, f);
      for (epoch = 1; epoch <= epochs; ++epoch) {
        shuffle(order, rng);
        anchor = x;
        anchorG = g;
        const double anchorF = f;
        for (size_t i = 0; i < un; ++i) anchorMean[i] = g[i] / N;
        bool usable = true;
        if (reduced) {
          // Variance-reduced steps around the anchor; their gradients there
          // give the next epoch's factors. An epoch whose ranges so far
          // doubled their objective is diverging: stopped there.
          double atAnchor = 0.0, atIterate = 0.0;
          for (int k : order) {
            usable = pass.rangeGradient(k, anchor.data(), pass.piece);
            if (!usable) break;
            atAnchor += pass.lastValue;
            pass.noteVariance(k, pass.piece.getValues(), anchorMean.data());
            usable = pass.reducedStep(k, eta, x.data(), pass.piece.getValues(), anchorMean.data());
            atIterate += pass.lastValue;
            if (!usable || atIterate > 2.0 * atAnchor) {
              usable = false;
              break;
            }
          }
          if (usable)
            pass.takeScale();
          else
            pass.clearVariance();  // the factors in use stay
        } else {
          // Plain steps at Xu's rate eta0 (1 + lambda eta0 t)^(-3/4), with
          // the running mean of the epoch's iterates beside them.
          double averaged = 0.0;
          for (int k : order) {
            usable = pass.step(k, eta * std::pow(1.0 + decay * t, -0.75), x.data());
            if (!usable) break;
            t += 1.0;
            averaged += 1.0;
            const double q = 1.0 / averaged;
            for (size_t i = 0; i < un; ++i) mean[i] += q * (x[i] - mean[i]);
          }
        }
        f = std::numeric_limits<double>::quiet_NaN();
        if (usable) f = run->valueAndGradient(x.data(), g.data());
        if (usable && !reduced) {
          // The epoch hands on the lower of its last iterate and its mean:
          // the mean is free of the noise of the last steps, the iterate
          // ahead of it while the steps still gain much.
          const double fMean = run->valueAndGradient(mean.data(), gMean.data());
          if (fMean < f || (!std::isfinite(f) && std::isfinite(fMean))) {
            x.swap(mean);
            g.swap(gMean);
            f = fMean;
          }
        }
        const double gradientNorm = std::isfinite(f) ? euclideanNorm(g.data(), n) : 0.0;
        run->iterationDone(epoch, f, gradientNorm);
        const bool lower = std::isfinite(f) && f <= anchorF;
        const bool switching = !reduced && (!lower || anchorF - f < SWITCH_GAIN * std::fabs(f));
        if (switching) {
          // The plain phase's gains are down to its noise: on with
          // variance-reduced steps from the lower of the two points, their
          // factors from one pass of range gradients there and their rate
          // calibrated on the sample.
          reduced = true;
          const double* from = lower ? x.data() : anchor.data();
          const double* fromG = lower ? g.data() : anchorG.data();
          for (size_t i = 0; i < un; ++i) anchorMean[i] = fromG[i] / N;
          bool estimated = true;
          for (int k = 0; k < ranges && estimated; ++k) {
            estimated = pass.rangeGradient(k, from, pass.piece);
            if (estimated) pass.noteVariance(k, pass.piece.getValues(), anchorMean.data());
          }
          if (estimated)
            pass.takeScale();
          else
            pass.clearVariance();
          eta = REDUCED_FIRST_RATE;
          if (pass.prepareSample(sample, from)) eta = pass.calibrate(sample, from, eta, true);
        }
        if (!lower) {
          // Too long a step (or one that could not be used): the epoch is
          // given back, the rate halved (a fresh calibration is kept). After
          // MAX_GIVEN_BACK in a row no lower point is in reach.
          if (++givenBack >= MAX_GIVEN_BACK) {
            end = std::isfinite(f) ? RunEnd::Converged : RunEnd::NotFinite;
            break;
          }
          if (!switching) eta *= 0.5;
          x = anchor;
          g = anchorG;
          f = anchorF;
          continue;
        }
        givenBack = 0;
        // The best value PERIOD accepted epochs ago against the best now.
        ++accepted;
        bestSeen[static_cast<size_t>(accepted % (PERIOD + 1))] = run->bestValue();
        if (accepted >= PERIOD) {
          const double before = bestSeen[static_cast<size_t>((accepted - PERIOD) % (PERIOD + 1))];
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

  // The lowest point evaluated on the whole set (the start when none was
  // finite): its exact objective is the one reported.
  const double* best = run->hasBest() ? run->bestPoint() : run->start();
  x.assign(best, best + n);
  run->setWeights(x.data());
  const double fBest = run->hasBest() ? run->bestValue() : std::numeric_limits<double>::quiet_NaN();
  recordRun(model, fBest, epoch, run->valueCount(), run->gradientCount());
  finalGradientNorm(*run, x.data(), "sgd");
  endRun(*run, model, end, epoch, "iterations", fBest, lastGradientNorm);
}
