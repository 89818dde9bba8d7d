// UnconstrainedOptim: minimiser of a smooth function of n real variables.
//
// A derived class supplies the function through F() (reads x, writes f) and
// its gradient through G() (reads x, writes g). Six descent methods (BFGS and
// DFP with an explicit inverse-Hessian matrix, Fletcher-Reeves and
// Polak-Ribiere conjugate gradients with or without periodic restart) can be
// combined with four line searches (0 golden section, 1 BSsearch, 2 Ssearch,
// 3 RSsearch). Every sum over the n components runs from the last index down
// to the first, so results do not depend on the compiler's vectorisation.
#pragma once

#include <cstddef>
#include <memory>

class UnconstrainedOptim {
 public:
  // Line search selectors.
  enum { SEARCH_GOLDEN = 0, SEARCH_BS = 1, SEARCH_S = 2, SEARCH_RS = 3 };
  // Returned by BFGSoptimize and DFPoptimize when the n x n inverse-Hessian
  // matrix cannot be held in memory; x, f, g and the counters are untouched.
  static constexpr int RESULT_NO_MEMORY = -1;

  // Why the last method call ended.
  enum StopReason {
    STOP_NONE = 0,               // no method has run
    STOP_CONVERGED = 1,          // too little progress, zero slope or a tiny update
    STOP_ITERATION_LIMIT = 2,    // more than maxIterations iterations
    STOP_LINE_SEARCH_LIMIT = 3,  // a line search used up its evaluations
    STOP_NO_SHRINK = 4,          // a line search's interval could not shrink any more
    STOP_NOT_FINITE = 5          // the value, the gradient or the slope is not finite
  };
  // Evaluations (F and G calls) one line search may make, by default.
  static constexpr int DEFAULT_MAX_LINE_SEARCH_EVALUATIONS = 100;

  UnconstrainedOptim(double fLowerBound, double fReference, int lineSearch);
  UnconstrainedOptim(int n, double fLowerBound, double fReference, int lineSearch);
  UnconstrainedOptim(int n, double fLowerBound, double fReference, int lineSearch, double epsilon,
                     double goldenRatio, double goldenComplement, double armijoRho,
                     double wolfeSigma, double tau1, double tau2, double tau3,
                     double sectionMarginLow, double sectionMarginHigh, double extrapMin,
                     double extrapMax, double bracketMarginLow, double bracketMarginHigh);
  virtual ~UnconstrainedOptim() = default;

  UnconstrainedOptim(const UnconstrainedOptim&) = delete;
  UnconstrainedOptim& operator=(const UnconstrainedOptim&) = delete;

  // Function value at x into f.
  virtual void F() = 0;
  // Gradient at x into g.
  virtual void G() = 0;

  // Reallocates the five arrays for n variables unless n is the current size
  // (contents are then undefined). If allocation fails the engine is left as
  // it was and std::bad_alloc propagates.
  void setDimension(int n);
  int getDimension() const { return dimension; }
  void setMaxIterations(int n) { maxIterations = n; }
  int getMaxIterations() const { return maxIterations; }

  // Cap on the F and G calls of one line search; at the cap the search ends
  // at the lowest point it has seen and the method stops.
  void setMaxLineSearchEvaluations(int n) { maxLineSearchEvaluations = n < 1 ? 1 : n; }
  int getMaxLineSearchEvaluations() const { return maxLineSearchEvaluations; }
  StopReason getStopReason() const { return stopReason; }

  int getNbIterations() const { return nbIterations; }
  int getNbFunctionEval() const { return nbFunctionEval; }
  int getNbGradientEval() const { return nbGradientEval; }
  double getF() const { return f; }
  double* getX() { return x.get(); }
  double* getG() { return g.get(); }

  // The methods start at x and leave the final point in x, its value in f and
  // its gradient in g. They return the result figure: 0 when f is within
  // epsilon of fReference, else about half the number of decimal digits by
  // which it misses.
  int BFGSoptimize(int search) { return quasiNewton(QN_BFGS, search); }
  int DFPoptimize(int search) { return quasiNewton(QN_DFP, search); }
  int FRoptimize(int search, int withReset) {
    return withReset ? FRoptimizeWithReset(search) : conjugateGradient(CG_FR, search);
  }
  int PRoptimize(int search, int withReset) {
    return withReset ? PRoptimizeWithReset(search) : conjugateGradient(CG_PR, search);
  }
  int FRoptimizeWithReset(int search) { return conjugateGradientWithReset(CG_FR, search); }
  int PRoptimizeWithReset(int search) { return conjugateGradientWithReset(CG_PR, search); }

  // Line searches along direction from xStart; slope = gStart . direction on
  // entry. fPrevious carries the value at the start of the previous search.
  void goldenSearch(double& alpha);
  void BSsearch(double& alpha, double& slope, double& fPrevious);
  void Ssearch(double& alpha, double& slope, double& fPrevious);
  void RSsearch(double& alpha, double& slope, double& fPrevious);

  // Minimiser over [end1, end2] (either order) of the cubic through (x0, f0)
  // with slope g0, (x1, f1) and (x2, f2); the quadratic through (x0, f0, g0)
  // and (x2, f2) when x1 is within 1e-8 of x0 or of x2.
  static double chooseCC(double end1, double end2, double x0, double f0, double g0, double x1,
                         double f1, double x2, double f2);

  // True when an n x n matrix of doubles can be held: its byte count must be
  // representable and, where the platform reports it, not exceed the
  // physical memory.
  static bool matrixFits(std::size_t n);

 protected:
  // Called at the end of every iteration, with x, f and g at the iterate.
  virtual void iterationDone() {}

  int dimension;                // n
  std::unique_ptr<double[]> x;  // n: current point
  double f;                     // value at x (written by F)
  std::unique_ptr<double[]> g;  // n: gradient (written by G)
  int nbIterations;
  int nbFunctionEval;
  int nbGradientEval;
  int lineSearch;  // selector stored at construction
  int maxIterations;
  double fLowerBound;                   // the function cannot go below this
  double fReference;                    // reference value for the result figure
  std::unique_ptr<double[]> xStart;     // n: point at the start of the line search
  std::unique_ptr<double[]> direction;  // n: search direction d
  std::unique_ptr<double[]> gStart;     // n: gradient at xStart
  int gradientCurrent;                  // 1 when g is the gradient at x

  // Tuning parameters, in the order of the long constructor, with their
  // defaults. rho, sigma and tau1-tau3 are the constants of Fletcher's
  // bracketing and sectioning line search (Practical Methods of
  // Optimization, 2nd ed., 1987, section 2.6), which suggests
  // tau1 = 9, tau2 = 0.1, tau3 = 0.5 and rho = 0.01, the defaults here.
  double epsilon = 1e-8;                    // stopping and numerical tolerance
  double goldenRatio = 0.61803398875;       // golden-section step, (sqrt(5) - 1) / 2
  double goldenComplement = 0.38196601125;  // 1 - goldenRatio
  double armijoRho = 0.01;           // rho: sufficient decrease phi(a) <= phi(0) + rho a phi'(0)
  double wolfeSigma = 0.2;           // sigma: slope test |phi'(a)| <= -sigma phi'(0)
  double tau1 = 9.0;                 // BSsearch: extrapolation at most tau1 times the last step
  double tau2 = 0.1;                 // BSsearch: lower margin of a section
  double tau3 = 0.5;                 // BSsearch: upper margin of a section
  double sectionMarginLow = 0.05;    // Ssearch/RSsearch: lower margin of a section
  double sectionMarginHigh = 0.05;   // Ssearch/RSsearch: upper margin of a section
  double extrapMin = 1.05;           // smallest extrapolation, as a multiple of the step
  double extrapMax = 10.0;           // largest extrapolation, as a multiple of the step
  double bracketMarginLow = 0.0025;  // lower margin when extrapolating toward a far point
  double bracketMarginHigh = 0.5;    // upper margin when extrapolating toward a far point

  int maxLineSearchEvaluations = DEFAULT_MAX_LINE_SEARCH_EVALUATIONS;
  StopReason stopReason = STOP_NONE;

 private:
  // Thrown inside a line search that must end early; caught by iterate.
  struct LineSearchAbort {
    StopReason reason;
  };
  // Lowest point of the running line search (step 0 = xStart).
  int lineEvaluations = 0;
  double lineBestAlpha = 0.0;
  double lineBestF = 0.0;
  // Ends the running line search with the given reason.
  [[noreturn]] void abortSearch(StopReason reason) const { throw LineSearchAbort{reason}; }
  // Ends the search when the next trial step would repeat the failed one.
  void requireShrink(double next, double failed) const {
    if (!(next != failed)) abortSearch(STOP_NO_SHRINK);
  }
  // Counts one evaluation of the line search against its cap.
  void countLineEvaluation();
  // Moves x back to the lowest point of the line search.
  void moveToLineBest();

  enum QuasiNewtonKind { QN_BFGS, QN_DFP };
  enum ConjugateKind { CG_FR, CG_PR };

  int quasiNewton(QuasiNewtonKind kind, int search);
  int conjugateGradient(ConjugateKind kind, int search);
  int conjugateGradientWithReset(ConjugateKind kind, int search);

  // Common frame: counters, first F and G. False when f or g is not finite
  // there (the method then stops at once).
  bool startMethod(double& fPrevious);
  // Runs the selected line search from x along direction with the given
  // slope, then counts the iteration, applies the progress and iteration
  // tests and brings g up to date. Returns the keep-going flag.
  bool iterate(int search, double slope, double& fPrevious);
  int resultFigure() const;

  // x = xStart + alpha * direction.
  void moveTo(double alpha);
  // moveTo(alpha), then F (counted).
  void evaluateAt(double alpha);
  // G at x (counted); returns g . direction.
  double slopeAt();
  double dot(const double* a, const double* b) const;
  // Opening of BSsearch, Ssearch and RSsearch from value f0 and slope s0.
  // False when the slope counts as zero: fPrevious = f0 and the search ends
  // without a move. Otherwise mu is the step at which the sufficient-decrease
  // line reaches fLowerBound and alpha the first trial step.
  bool openSearch(double f0, double s0, double& fPrevious, double& mu, double& alpha) const;
  // Shared body of Ssearch (refine = false) and RSsearch (refine = true),
  // and its steps (see UnconstrainedOptim.cpp).
  void sectionSearch(double& alpha, double& slope, double& fPrevious, bool refine);
  struct SectionState {
    double f0 = 0.0, s0 = 0.0;           // phi(0), phi'(0)
    double mu = 0.0;                     // step at which the decrease line reaches fLowerBound
    double alpha = 0.0;                  // trial step
    double a = 0.0, fa = 0.0, ga = 0.0;  // low point with value and slope
    double c = 0.0, fc = 0.0;            // far point (above mu: none yet)
    double s = 0.0;                      // last directional derivative computed
  };
  enum class Refinement { Done, Finished, Retry };
  bool sectionFailed(const SectionState& st, double at, double value) const;
  template <class Choose>
  bool sectionAfterFailure(SectionState& st, Choose choose);
  Refinement refineWithoutGradient(SectionState& st);
  void nextFromSlope(SectionState& st);
};
