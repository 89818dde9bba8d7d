// cg_descent on problems with known minima, its statistics, its iteration
// limit and its handling of the optional tuning file.
#include "optimizers/cg_descent/cg_descent.h"

#include "scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The problem the callbacks work on, reached through the engine's user
// pointer.
struct Problem {
  int n = 0;
  double (*f)(const double* x) = nullptr;
  void (*g)(double* g, const double* x) = nullptr;
  int nValue = 0;  // callback calls seen
  int nGrad = 0;
};
Problem prob;

double valueCb(void* user, double* x) {
  Problem& p = *static_cast<Problem*>(user);
  ++p.nValue;
  return p.f(x);
}
void gradCb(void* user, double* g, double* x) {
  Problem& p = *static_cast<Problem*>(user);
  ++p.nGrad;
  p.g(g, x);
}

// Strictly convex quadratic 0.5 x'Ax - b'x + c with a fixed SPD matrix A
// (n x n, row-major): A = M'M + I for a fixed M.
const int QN = 8;
double QA[QN * QN], QB[QN];
const double QC = 3.0;
void initQuadratic() {
  // Fixed pseudo-random entries in [-1, 1) from a linear congruential sequence.
  unsigned long s = 12345;
  auto next = [&s]() {
    s = (1103515245UL * s + 12345UL) % 2147483648UL;
    return 2.0 * static_cast<double>(s) / 2147483648.0 - 1.0;
  };
  double M[QN * QN];
  for (int i = 0; i < QN * QN; ++i) M[i] = next();
  for (int i = 0; i < QN; ++i) {
    QB[i] = next();
    for (int j = 0; j < QN; ++j) {
      double s = (i == j) ? 1.0 : 0.0;
      for (int k = 0; k < QN; ++k) s += M[k * QN + i] * M[k * QN + j];
      QA[i * QN + j] = s;
    }
  }
}
double quadF(const double* x) {
  double f = QC;
  for (int i = 0; i < QN; ++i) {
    double ax = 0.0;
    for (int j = 0; j < QN; ++j) ax += QA[i * QN + j] * x[j];
    f += 0.5 * x[i] * ax - QB[i] * x[i];
  }
  return f;
}
void quadG(double* g, const double* x) {
  for (int i = 0; i < QN; ++i) {
    double ax = 0.0;
    for (int j = 0; j < QN; ++j) ax += QA[i * QN + j] * x[j];
    g[i] = ax - QB[i];
  }
}
// Reference minimiser: A x = b by Gaussian elimination with pivoting.
std::vector<double> quadSolve() {
  std::vector<double> a(QA, QA + QN * QN), b(QB, QB + QN);
  for (int c = 0; c < QN; ++c) {
    int piv = c;
    for (int r = c + 1; r < QN; ++r)
      if (std::fabs(a[r * QN + c]) > std::fabs(a[piv * QN + c])) piv = r;
    for (int k = 0; k < QN; ++k) std::swap(a[c * QN + k], a[piv * QN + k]);
    std::swap(b[c], b[piv]);
    for (int r = c + 1; r < QN; ++r) {
      const double m = a[r * QN + c] / a[c * QN + c];
      for (int k = c; k < QN; ++k) a[r * QN + k] -= m * a[c * QN + k];
      b[r] -= m * b[c];
    }
  }
  std::vector<double> x(QN);
  for (int r = QN - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < QN; ++k) s -= a[r * QN + k] * x[k];
    x[r] = s / a[r * QN + r];
  }
  return x;
}

// Extended Rosenbrock in RN dimensions, plus 1 so that the minimum value
// (1 at x = (1, ..., 1)) allows a relative comparison.
const int RN = 6;
double rosenF(const double* x) {
  double f = 1.0;
  for (int i = 0; i + 1 < RN; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
    f += 100.0 * a * a + b * b;
  }
  return f;
}
void rosenG(double* g, const double* x) {
  for (int i = 0; i < RN; ++i) g[i] = 0.0;
  for (int i = 0; i + 1 < RN; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
    g[i] += -400.0 * a * x[i] - 2.0 * b;
    g[i + 1] += 200.0 * a;
  }
}

// sum x_i^2 - log(1 - x_i): undefined (NaN) for x_i >= 1, minimum at
// x_i = (1 - sqrt 3) / 2 in every coordinate.
const int BN = 3;
double barrierF(const double* x) {
  double f = 0.0;
  for (int i = 0; i < BN; ++i) {
    if (x[i] >= 1.0) return NAN;
    f += x[i] * x[i] - std::log(1.0 - x[i]);
  }
  return f;
}
void barrierG(double* g, const double* x) {
  for (int i = 0; i < BN; ++i) g[i] = (x[i] >= 1.0) ? NAN : 2.0 * x[i] + 1.0 / (1.0 - x[i]);
}

void useProblem(int n, double (*f)(const double*), void (*g)(double*, const double*)) {
  prob = Problem{};
  prob.n = n;
  prob.f = f;
  prob.g = g;
}

double gradInfNorm(const std::vector<double>& x) {
  std::vector<double> g(x.size());
  prob.g(g.data(), x.data());
  double m = 0.0;
  for (double v : g) m = std::max(m, std::fabs(v));
  return m;
}

struct RunResult {
  int status;
  std::vector<double> x;
  cg_stats_struct stats;
};

RunResult runCg(std::vector<double> x, int maxit, const cg_parameter* parm = nullptr,
                bool useFile = false, double tol = 1e-8) {
  const int n = static_cast<int>(x.size());
  std::vector<double> work(4 * n);
  cg_stats_struct stats{-1.0, -1.0, -1, -1, -1};
  int status = useFile ? cg_descent(tol, x.data(), n, valueCb, gradCb, &prob, work.data(), 0.001,
                                    &stats, maxit)
                       : cg_descent_parm(tol, x.data(), n, valueCb, gradCb, &prob, work.data(),
                                         0.001, &stats, maxit, parm);
  return RunResult{status, x, stats};
}

// The statistics describe the returned point and count the callbacks.
void expectStatsConsistent(const RunResult& r) {
  EXPECT_DOUBLE_EQ(r.stats.fValue, prob.f(r.x.data()));
  EXPECT_DOUBLE_EQ(r.stats.gnorm, gradInfNorm(r.x));
  EXPECT_EQ(r.stats.nfunc, prob.nValue);
  EXPECT_EQ(r.stats.ngrad, prob.nGrad);
}

TEST(CgDescent, QuadraticReachesSolvedMinimum) {
  initQuadratic();
  const std::vector<double> xstar = quadSolve();
  const double fstar = quadF(xstar.data());

  // Both acceptance modes: approximate Wolfe from the start, and standard
  // Wolfe throughout. The standard Wolfe test compares f(x + a d) - f(x)
  // with a quantity that vanishes quadratically, so it cannot reach a very
  // small gradient: it gets the looser tolerance.
  cg_parameter strict;
  cg_default(&strict);
  strict.AWolfe = 0;
  strict.AWolfeFac = 0.0;
  for (const cg_parameter* parm :
       {static_cast<const cg_parameter*>(nullptr), static_cast<const cg_parameter*>(&strict)}) {
    const double tol = parm ? 1e-5 : 1e-8;
    useProblem(QN, quadF, quadG);
    RunResult r = runCg(std::vector<double>(QN, 0.5), -1, parm, false, tol);
    EXPECT_EQ(r.status, CG_CONVERGED) << cg_status_message(r.status);
    EXPECT_NEAR(r.stats.fValue, fstar, 1e-6 * std::fabs(fstar));
    // The smallest eigenvalue of A is at least 1: |x - x*| <= |g| <= sqrt(n) |g|_inf.
    for (int i = 0; i < QN; ++i) EXPECT_NEAR(r.x[i], xstar[i], std::sqrt(QN) * tol);
    EXPECT_LE(r.stats.gnorm, tol);
    EXPECT_GT(r.stats.iter, 0);
    EXPECT_LE(r.stats.iter, 500 * QN);
    expectStatsConsistent(r);
  }
}

TEST(CgDescent, RosenbrockReachesKnownMinimum) {
  // From the classical start (-1.2, 1, -1.2, 1, ...) and from the origin.
  std::vector<double> classic(RN);
  for (int i = 0; i < RN; ++i) classic[i] = (i % 2 == 0) ? -1.2 : 1.0;
  for (const std::vector<double>& start : {classic, std::vector<double>(RN, 0.0)}) {
    useProblem(RN, rosenF, rosenG);
    RunResult r = runCg(start, -1);
    EXPECT_EQ(r.status, CG_CONVERGED) << cg_status_message(r.status);
    EXPECT_NEAR(r.stats.fValue, 1.0, 1e-6);
    for (int i = 0; i < RN; ++i) EXPECT_NEAR(r.x[i], 1.0, 1e-5);
    EXPECT_LE(r.stats.gnorm, 1e-8);
    expectStatsConsistent(r);
  }
}

TEST(CgDescent, SurvivesUndefinedRegionOfTheObjective) {
  // Long steps from the start land where f is NaN; the search must back off.
  useProblem(BN, barrierF, barrierG);
  RunResult r = runCg(std::vector<double>(BN, -20.0), -1);
  EXPECT_EQ(r.status, CG_CONVERGED) << cg_status_message(r.status);
  const double xs = (1.0 - std::sqrt(3.0)) / 2.0;
  for (int i = 0; i < BN; ++i) EXPECT_NEAR(r.x[i], xs, 1e-7);
  expectStatsConsistent(r);
}

TEST(CgDescent, IterationLimitIsHonoured) {
  std::vector<double> start(RN);
  for (int i = 0; i < RN; ++i) start[i] = (i % 2 == 0) ? -1.2 : 1.0;

  for (int limit : {0, 1, 5}) {
    useProblem(RN, rosenF, rosenG);
    RunResult r = runCg(start, limit);
    EXPECT_EQ(r.status, CG_MAXIT) << "limit " << limit;
    EXPECT_EQ(r.stats.iter, limit);
    expectStatsConsistent(r);
    if (limit == 0) {
      EXPECT_EQ(r.x, start);
      EXPECT_EQ(r.stats.nfunc, 1);
      EXPECT_EQ(r.stats.ngrad, 1);
    } else {
      EXPECT_LT(r.stats.fValue, rosenF(start.data()));
    }
  }

  // The default limit is maxit_fac * n.
  cg_parameter parm;
  cg_default(&parm);
  parm.maxit_fac = 1.0;  // 6 iterations for n = 6, too few for Rosenbrock
  useProblem(RN, rosenF, rosenG);
  RunResult r = runCg(start, -1, &parm);
  EXPECT_EQ(r.status, CG_MAXIT);
  EXPECT_EQ(r.stats.iter, RN);
}

TEST(CgDescent, InvalidInputsAreReported) {
  useProblem(QN, quadF, quadG);
  std::vector<double> x(QN, 1.0), work(4 * QN);
  cg_stats_struct stats{1.0, 1.0, 1, 1, 1};
  EXPECT_EQ(cg_descent_parm(1e-8, x.data(), 0, valueCb, gradCb, &prob, work.data(), 0.0, &stats, -1,
                            nullptr),
            CG_INVALID_ARGUMENT);
  EXPECT_EQ(stats.iter, 0);
  EXPECT_EQ(cg_descent_parm(1e-8, x.data(), QN, valueCb, gradCb, &prob, nullptr, 0.0, &stats, -1,
                            nullptr),
            CG_INVALID_ARGUMENT);
  cg_parameter bad;
  cg_default(&bad);
  bad.sigma = 0.05;  // below delta
  EXPECT_EQ(cg_descent_parm(1e-8, x.data(), QN, valueCb, gradCb, &prob, work.data(), 0.0, &stats,
                            -1, &bad),
            CG_INVALID_ARGUMENT);
  EXPECT_EQ(prob.nValue, 0);

  useProblem(BN, barrierF, barrierG);
  RunResult r = runCg(std::vector<double>(BN, 2.0), -1);
  EXPECT_EQ(r.status, CG_NONFINITE_START);
  EXPECT_EQ(r.x, std::vector<double>(BN, 2.0));
}

// ---- tuning file ------------------------------------------------------

const char* const DEFAULT_LINES[26] = {
    "0.1 delta",    "0.9 sigma",      "1e-6 eps",        "0.66 gamma",      "5.0 rho",
    "0.01 eta",     "0.01 psi0",      "0.1 psi1",        "2.0 psi2",        "1e-12 QuadCutOff",
    "0.0 StopFac",  "1e-3 AWolfeFac", "1.0 restart_fac", "500.0 maxit_fac", "0.0 feps",
    "0.7 Qdecay",   "50 nexpand",     "50 nsecant",      "1 PertRule",      "1 QuadStep",
    "0 PrintLevel", "0 PrintFinal",   "1 StopRule",      "1 AWolfe",        "0 Step",
    "0 debug"};

std::string fileWith(int line, const std::string& text, int nLines = 26) {
  std::string s;
  for (int i = 0; i < nLines; ++i) s += (i == line ? text : std::string(DEFAULT_LINES[i])) + "\n";
  return s;
}

void writeFile(const std::string& content) {
  std::ofstream out(CG_PARM_FILE, std::ios::binary);
  out << content;
}

bool sameParms(const cg_parameter& a, const cg_parameter& b) {
  return a.delta == b.delta && a.sigma == b.sigma && a.eps == b.eps && a.gamma == b.gamma &&
         a.rho == b.rho && a.eta == b.eta && a.psi0 == b.psi0 && a.psi1 == b.psi1 &&
         a.psi2 == b.psi2 && a.QuadCutOff == b.QuadCutOff && a.StopFac == b.StopFac &&
         a.AWolfeFac == b.AWolfeFac && a.restart_fac == b.restart_fac &&
         a.maxit_fac == b.maxit_fac && a.feps == b.feps && a.Qdecay == b.Qdecay &&
         a.nexpand == b.nexpand && a.nsecant == b.nsecant && a.PertRule == b.PertRule &&
         a.QuadStep == b.QuadStep && a.PrintLevel == b.PrintLevel && a.PrintFinal == b.PrintFinal &&
         a.StopRule == b.StopRule && a.AWolfe == b.AWolfe && a.Step == b.Step &&
         a.debug == b.debug && a.theta == b.theta;
}

TEST(CgDescent, MalformedTuningFileIsIgnored) {
  ScopedTempDir dir;
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 255) % 256);

  struct Case {
    const char* what;
    std::string content;
    int status;
  };
  const Case cases[] = {
      {"empty file", "", CG_PARM_BAD_VALUE},
      {"too few lines", fileWith(-1, "", 12), CG_PARM_BAD_VALUE},
      {"no number", fileWith(3, "gamma 0.66"), CG_PARM_BAD_VALUE},
      {"endless line", std::string(100000, '7'), CG_PARM_LINE_TOO_LONG},
      {"long comment", fileWith(5, "0.01 " + std::string(300, 'x')), CG_PARM_LINE_TOO_LONG},
      {"NUL bytes", fileWith(2, std::string("1e-6\0\0\0", 7)) + std::string(50, '\0'), CG_PARM_OK},
      {"binary", binary, CG_PARM_BAD_VALUE},
      {"delta too large", fileWith(0, "0.7 delta"), CG_PARM_OUT_OF_RANGE},
      {"sigma below delta", fileWith(1, "0.05 sigma"), CG_PARM_OUT_OF_RANGE},
      {"rho not above 1", fileWith(4, "1 rho"), CG_PARM_OUT_OF_RANGE},
      {"NaN", fileWith(6, "nan psi0"), CG_PARM_OUT_OF_RANGE},
      {"infinite", fileWith(13, "inf maxit_fac"), CG_PARM_OUT_OF_RANGE},
      {"fractional count", fileWith(16, "2.5 nexpand"), CG_PARM_OUT_OF_RANGE},
      {"huge count", fileWith(17, "1e300 nsecant"), CG_PARM_OUT_OF_RANGE},
      {"zero count", fileWith(16, "0 nexpand"), CG_PARM_OUT_OF_RANGE},
      {"logical 2", fileWith(23, "2 AWolfe"), CG_PARM_OUT_OF_RANGE},
  };

  cg_parameter defaults;
  cg_default(&defaults);
  useProblem(RN, rosenF, rosenG);
  std::vector<double> start(RN, 0.0);
  const RunResult reference = runCg(start, -1);

  for (const Case& c : cases) {
    writeFile(c.content);
    cg_parameter parm = defaults;
    EXPECT_EQ(cg_read_parm(CG_PARM_FILE, &parm), c.status) << c.what;
    EXPECT_TRUE(sameParms(parm, defaults)) << c.what;

    useProblem(RN, rosenF, rosenG);
    RunResult r = runCg(start, -1, nullptr, /*useFile=*/true);
    EXPECT_EQ(r.status, reference.status) << c.what;
    EXPECT_EQ(r.x, reference.x) << c.what;
    EXPECT_EQ(r.stats.iter, reference.stats.iter) << c.what;
  }

  // A directory of that name cannot be read as a file.
  std::remove(CG_PARM_FILE);
  ASSERT_EQ(dir.makeSubdir(CG_PARM_FILE), 0);
  cg_parameter parm = defaults;
  EXPECT_NE(cg_read_parm(CG_PARM_FILE, &parm), CG_PARM_OK);
  EXPECT_TRUE(sameParms(parm, defaults));
  useProblem(RN, rosenF, rosenG);
  EXPECT_EQ(runCg(start, -1, nullptr, true).x, reference.x);
}

TEST(CgDescent, ValidTuningFileIsUsed) {
  ScopedTempDir dir;
  cg_parameter parm;
  cg_default(&parm);

  // Absent file: defaults, status "no file".
  EXPECT_EQ(cg_read_parm(CG_PARM_FILE, &parm), CG_PARM_NO_FILE);

  // The default values written out read back as the defaults.
  writeFile(fileWith(-1, ""));
  cg_parameter read = parm;
  read.delta = 0.2;
  EXPECT_EQ(cg_read_parm(CG_PARM_FILE, &read), CG_PARM_OK);
  EXPECT_TRUE(sameParms(read, parm));

  // maxit_fac 0.5 gives 3 iterations for n = 6; lines may lack a newline
  // at the end and use CRLF ends.
  std::string text = fileWith(13, "0.5\tmaxit_fac\r");
  text.pop_back();
  writeFile(text);
  EXPECT_EQ(cg_read_parm(CG_PARM_FILE, &read), CG_PARM_OK);
  EXPECT_EQ(read.maxit_fac, 0.5);

  useProblem(RN, rosenF, rosenG);
  RunResult r = runCg(std::vector<double>(RN, 0.0), -1, nullptr, /*useFile=*/true);
  EXPECT_EQ(r.status, CG_MAXIT);
  EXPECT_EQ(r.stats.iter, 3);
  // An explicit limit overrides the file's.
  useProblem(RN, rosenF, rosenG);
  r = runCg(std::vector<double>(RN, 0.0), 5, nullptr, true);
  EXPECT_EQ(r.stats.iter, 5);
}

// The ldcrf hang in one variable: values near 1e14 falling with slope -1e9
// up to x = 1, flat beyond, the gradient still -1e9. Every line search
// ends (bracket collapse or the evaluation cap), at the last accepted iterate.
double kinkF(const double* x) {
  return 1e14 + (x[0] <= 1.0 ? -1e9 * x[0] : -1e9 + 1.0);
}
void kinkG(double* g, const double*) {
  g[0] = -1e9;
}

TEST(CgDescent, CollapsingBracketEndsTheRun) {
  useProblem(1, kinkF, kinkG);
  cg_parameter parm;
  cg_default(&parm);
  parm.PrintFinal = 0;
  RunResult r = runCg({0.0}, 100, &parm);
  EXPECT_TRUE(r.status == CG_BRACKET_COLLAPSED || r.status == CG_LINE_EVAL_LIMIT ||
              r.status == CG_UPDATE_SHRINK_LIMIT || r.status == CG_BRACKET_SHRINK_LIMIT)
      << r.status;
  EXPECT_LE(prob.nValue + prob.nGrad, 2 + 101 * 2 * parm.max_line_eval);
  EXPECT_TRUE(std::isfinite(r.x[0]));
  expectStatsConsistent(r);
}

// A value that alternates at every call: no line search can succeed; the
// cap ends the first one and the run keeps the start point.
int noisyCalls = 0;
double noisyF(const double*) {
  return (++noisyCalls % 2) ? 1.0 : 2.0;
}
void noisyG(double* g, const double*) {
  g[0] = (noisyCalls % 3) ? -1.0 : 1.0;
}

TEST(CgDescent, EvaluationCapEndsALineSearch) {
  useProblem(1, noisyF, noisyG);
  noisyCalls = 0;
  cg_parameter parm;
  cg_default(&parm);
  parm.PrintFinal = 0;
  parm.max_line_eval = 9;
  parm.nexpand = 1000;  // only the cap can end it
  parm.nsecant = 1000;
  RunResult r = runCg({0.5}, 100, &parm);
  EXPECT_EQ(r.status, CG_LINE_EVAL_LIMIT);
  EXPECT_EQ(r.stats.iter, 0);
  EXPECT_EQ(r.x[0], 0.5);
  EXPECT_LE(prob.nValue + prob.nGrad, 2 + 9);
  parm.max_line_eval = 0;
  EXPECT_EQ(cg_check_parm(&parm), CG_PARM_OUT_OF_RANGE);
}

// The iteration hook sees every iteration with the iterate's f and |g|^2.
struct HookLog {
  std::vector<int> iters;
  std::vector<double> f, g2;
};
void logIteration(void* data, int iter, double f, double gnorm2) {
  HookLog* log = static_cast<HookLog*>(data);
  log->iters.push_back(iter);
  log->f.push_back(f);
  log->g2.push_back(gnorm2);
}

TEST(CgDescent, IterationHookSeesEveryIteration) {
  initQuadratic();
  useProblem(QN, quadF, quadG);
  HookLog log;
  cg_parameter parm;
  cg_default(&parm);
  parm.PrintFinal = 0;
  parm.iteration_fn = logIteration;
  parm.iteration_data = &log;
  RunResult r = runCg(std::vector<double>(QN, 0.5), -1, &parm);
  ASSERT_EQ(static_cast<int>(log.iters.size()), r.stats.iter);
  ASSERT_GT(r.stats.iter, 1);
  for (int k = 0; k < r.stats.iter; ++k) EXPECT_EQ(log.iters[k], k + 1);
  EXPECT_EQ(log.f.back(), r.stats.fValue);
  std::vector<double> g(QN);
  quadG(g.data(), r.x.data());
  double g2 = 0.0;
  for (double v : g) g2 += v * v;
  EXPECT_DOUBLE_EQ(log.g2.back(), g2);
}

TEST(CgDescent, StatusMessages) {
  for (int s = -4; s <= 12; ++s) EXPECT_STRNE(cg_status_message(s), "unknown status") << s;
  EXPECT_STREQ(cg_status_message(99), "unknown status");
}

}  // namespace
