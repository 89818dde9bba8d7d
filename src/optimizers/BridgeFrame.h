// BridgeFrame: what every optimiser bridge does around its engine, in one
// place -- the weights handed in and out, the evaluations (counted, with
// the gradient copied into the engine's array), the lowest point seen, the
// interrupt check after every evaluation, and the progress lines.
//
// A frame lives for one optimize call. Building it saves the model's
// weights and allocates everything the evaluations need, so a run that
// cannot start leaves the model as it was. Memory: five vectors of n doubles.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "data/Matrix.h"

class DataSet;
class Model;
class WeightObjective;

// Euclidean norm of v (n values) that neither overflows nor underflows for
// finite values (a gradient of entries near 1e160 has a finite norm): the
// plain sum of squares, recomputed scaled when that sum is not finite or
// too small to be accurate. NaN when a value is NaN.
double euclideanNorm(const double* v, int n);
// The same given the plain sum of squares of v, already computed.
double euclideanNorm(const double* v, int n, double sumSquares);

// The early-stop detail "a line search reached its limit of N evaluations".
std::string lineSearchLimitDetail(int evaluations);

class BridgeFrame {
 public:
  // Thrown by an evaluation when the user asked to stop (throwing frames
  // only); the bridge catches it and ends the run at the lowest point.
  struct Stopped {};

  // throwOnStop false is for engines written in C, which must not be
  // unwound: after an interrupt or a failed evaluation the frame then
  // answers every evaluation at once with a value that is not a number and
  // a zero gradient, and the bridge checks interrupted() / rethrowFailure()
  // when the engine returns. Throws std::bad_alloc (the model unchanged).
  BridgeFrame(Model* m, DataSet* d, WeightObjective& objective, int progressLevel,
              bool throwOnStop = true);

  int size() const { return n; }
  // The model's weights when the run started (n values).
  const double* start() const { return startWeights.getValues(); }

  // x (n values) into the model, then the objective there. Counted; the
  // lowest finite value and its point are kept (only for eligible points);
  // then the interrupt check.
  double value(const double* x, bool eligible = true);
  // The same with the gradient written into g (n values); counted as one
  // value and one gradient evaluation.
  double valueAndGradient(const double* x, double* g);
  // The gradient alone into g; counted as one gradient evaluation.
  void gradient(const double* x, double* g);
  int valueCount() const { return nbValue; }
  int gradientCount() const { return nbGradient; }
  bool interrupted() const { return userStop; }
  // True when a value came out clearly below the objective's lower bound
  // (a value that cannot be right): the run stops there as after an
  // interrupt, and that value never becomes the lowest point.
  bool invalidValueSeen() const { return invalidStop; }
  double invalidValue() const { return invalidF; }
  double lowerBound() const { return bound; }
  // Values below the lower bound by more than this are refused.
  static constexpr double BOUND_TOLERANCE = 1e-6;
  // True when an evaluation of a non-throwing frame failed.
  bool failed() const { return static_cast<bool>(failure); }
  // Rethrows what an evaluation of a non-throwing frame caught.
  void rethrowFailure() const;
  // True when the last value computed was not finite.
  bool lastValueNotFinite() const { return lastNotFinite; }
  // Values that were not finite so far.
  int notFiniteCount() const { return nbNotFinite; }

  bool hasBest() const { return bestKnown; }
  double bestValue() const { return bestF; }
  const double* bestPoint() const { return best.data(); }

  // x (n values) into the model.
  void setWeights(const double* x);
  // The start weights back into the model, in their shape (never throws).
  void restoreStart();
  // Euclidean norm of the gradient at x: from the last gradient evaluation
  // or from the lowest point when x is that point, else from one more
  // evaluation (not counted; the model is left at x). 0 without a gradient.
  double gradientNormAt(const double* x);
  // The same without evaluating: the norm when the last gradient
  // evaluation was at x, else 0 (an interrupted run evaluates nothing more).
  double knownGradientNormAt(const double* x) const;

  // Progress level N >= 1: one line after every N-th iteration; level -1:
  // one line after an iteration when the progress interval (a second) or
  // more has passed since the last line (or the start); 0: none.
  void iterationDone(int iteration, double f, double gradientNorm);
  // The same for optimisers without iterations, counting evaluations:
  // "Evaluation <count>: best objective <f>, <t> s".
  void evaluationDone(int count, double bestValue);
  // The closing progress line (any level but 0): "<outcome> after <count> <unit>: ...".
  void finalLine(const char* outcome, int count, const char* unit, double f,
                 double gradientNorm) const;
  double elapsedSeconds() const;
  int progress() const { return progressLevel; }
  // Seconds between progress lines of level -1, for every frame (1 by
  // default; tests use 0 to see a line after every iteration).
  static void setProgressInterval(double seconds);

 private:
  void push(const double* x);
  // Copies gradientOut into g and remembers x as its point.
  void takeGradient(const double* x, double* g);
  // Returns true when x became the lowest point.
  bool noteValue(const double* x, double f);
  void afterEvaluation();
  // True when the run is to stop (user stop or a value that cannot be right).
  bool halted() const { return userStop || invalidStop; }
  // Notes a value below the lower bound; true when f is one.
  bool belowBound(double f);
  // True when a progress line is due after the count-th step.
  bool lineDue(int count);

  Model* model;
  DataSet* data;
  WeightObjective& objective;
  int progressLevel;
  bool throwOnStop;
  int n;
  Vector<double> startWeights;        // the model's weight vector at the start (its shape too)
  Vector<double> point;               // n x 1: the point handed to the model
  Vector<double> gradientOut;         // n x 1: the objective's gradient
  std::vector<double> gradientPoint;  // [n] point of the last gradient evaluation
  std::vector<double> best;           // [n] lowest point seen
  bool gradientKnown = false;
  double gradientPointNorm = 0.0;
  bool bestKnown = false;
  double bestF = 0.0;
  bool bestGradientKnown = false;  // the gradient norm at the lowest point is known
  double bestGradientNorm = 0.0;
  int nbValue = 0;
  int nbGradient = 0;
  bool userStop = false;
  double bound;              // the objective's lower bound
  bool invalidStop = false;  // a value below the bound was computed
  double invalidF = 0.0;     // the first such value
  bool lastNotFinite = false;
  int nbNotFinite = 0;
  std::exception_ptr failure;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastLine;
};
