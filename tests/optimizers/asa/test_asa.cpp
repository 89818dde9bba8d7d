// The asa engine: its generating distribution and schedules against their
// closed forms, annealing on problems with known minima, bounds and
// parameter types, reproducibility, exit paths and its log file.
#include "optimizers/OptimizerASA.h"  // the options of the annealing bridge
#include "optimizers/asa/asa.h"

#include "scoped_temp_dir.h"
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- distribution and schedules ---------------------------------------

TEST(Asa, OffsetsFollowTheAsaDistribution) {
  // P(|y| <= a) = ln(1 + a/T) / ln(1 + 1/T) and |y| = |2u - 1| quantile:
  // the offset at u must invert that distribution, with odd symmetry.
  for (double T : {1.0, 1e-3, 1e-7}) {
    for (int k = 0; k < 1000; ++k) {
      // Midpoints keep u away from 0, 0.5 and 1: the nearest to the middle are 0.4995 and 0.5005.
      // The offset therefore has a definite sign at each sample, which the strict sign comparison
      // below relies on.
      const double u = (k + 0.5) / 1000.0;
      const double y = asa_generate_offset(u, T);
      ASSERT_LE(std::fabs(y), 1.0);
      // log1p keeps precision where |y| / T is small and 1 + |y| / T would lose digits.
      const double cdf = std::log1p(std::fabs(y) / T) / std::log1p(1.0 / T);
      EXPECT_NEAR(cdf, std::fabs(2.0 * u - 1.0), 1e-9) << "T " << T << " u " << u;
      EXPECT_NEAR(asa_generate_offset(1.0 - u, T), -y, 1e-12);
      EXPECT_EQ(y < 0.0, u < 0.5);
    }
  }
  // u = 0.75 gives |2u - 1| = 0.5, so y = T * (sqrt(1 + 1/T) - 1). For T = 1 that is sqrt(2) - 1,
  // and for T = 1e-3 it is 0.001 * (sqrt(1001) - 1) = 0.0306.
  EXPECT_NEAR(asa_generate_offset(0.75, 1.0), std::sqrt(2.0) - 1.0, 1e-12);  // median at T = 1
  EXPECT_NEAR(asa_generate_offset(0.75, 1e-3), 0.0306, 1e-4);
  EXPECT_DOUBLE_EQ(asa_generate_offset(0.5, 0.1), 0.0);
}

TEST(Asa, ScheduleConstantsAndIndices) {
  // Defaults: Temperature_Ratio_Scale 1e-5, Temperature_Anneal_Scale 100, Q = 1.
  const struct {
    int D;
    // Expected c = -ln(1e-5) * 100^(-1/D). With -ln(1e-5) = 11.5129, D = 2 gives 11.5129 / 10 =
    // 1.15129, and D = 4 gives 11.5129 / 3.1623 = 3.6407.
    double c;
  } table[] = {{1, 0.11513}, {2, 1.15129}, {4, 3.640707}, {10, 7.26416}};
  for (const auto& row : table) {
    const double q = 1.0 / row.D;
    const double c = asa_schedule_constant(1e-5, 100.0, q);
    EXPECT_NEAR(c, row.c, 1e-5) << "D " << row.D;
    // The ratio 1e-5 is reached after 100 generated states, whatever D.
    EXPECT_NEAR(asa_temperature(1.0, c, 100.0, q), 1e-5, 1e-12);
    // Index 0 must return the initial temperature unchanged.
    EXPECT_DOUBLE_EQ(asa_temperature(2.0, c, 0.0, q), 2.0);
  }
  const double c4 = asa_schedule_constant(1e-5, 100.0, 0.25);
  // T = exp(-c * k^q): 617^0.25 = 4.9839, times 3.6407 is 18.145, and exp(-18.145) = 1.3174e-8.
  EXPECT_NEAR(asa_temperature(1.0, c4, 617.0, 0.25), 1.3174e-8, 1e-11);

  // The index for a temperature reproduces it; above t0 the index is 0.
  for (double t : {0.5, 1e-3, 1e-9}) {
    // The inverse is k = (ln(t0 / t) / c)^(1/q), a real number that need not be whole: t = 0.5
    // gives (0.6931 / 3.6407)^4, about 0.0013. Rounding it would break the round trip checked
    // next.
    const double k = asa_index_for_temperature(1.0, t, c4, 0.25);
    EXPECT_NEAR(asa_temperature(1.0, c4, k, 0.25), t, 1e-9 * t);
  }
  // Here ln(t0 / t) is negative, so the inverse formula has no usable answer and the index is held
  // at 0.
  EXPECT_EQ(asa_index_for_temperature(1.0, 2.0, c4, 0.25), 0.0);

  // Rescaling a large index keeps the temperature and brings the index
  // under 50000 (D = 10, where indices that large still give T > 1e-18).
  const double c10 = asa_schedule_constant(1e-5, 100.0, 0.1);
  for (double k : {49999.0, 1e6, 3e7}) {
    double t0 = 3.0;
    const double before = asa_temperature(3.0, c10, k, 0.1);
    // A smaller index alone would mean a higher temperature, so t0 is lowered through the pointer
    // to compensate. Index and t0 have to be used together afterwards. At 49999 nothing needs
    // rescaling and t0 stays exactly 3.
    const double k2 = asa_rescale_index(k, c10, 0.1, &t0);
    EXPECT_LE(k2, 50000.0);
    EXPECT_NEAR(asa_temperature(t0, c10, k2, 0.1), before, 1e-9 * before) << "k " << k;
    if (k <= 50000.0) {
      EXPECT_EQ(t0, 3.0);
    }
  }
}

// ---- annealing runs -----------------------------------------------------

// Test generator: 64-bit linear congruential, top 53 bits, counted.
struct TestRng {
  // Counts draws, and is separate from the vector of cost calls further down. runAsa sets it to
  // zero before each run.
  static long calls;
  static double next(long* seed) {
    ++calls;
    uint64_t s = static_cast<uint64_t>(*seed);
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    *seed = static_cast<long>(s & 0x7fffffffffffffffULL);
    // The shift leaves 53 bits and the divisor is 2^53, so the result is in [0, 1) and fits a
    // double exactly. The whole generator state lives in the caller's seed, which is what makes
    // runs repeatable.
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};
long TestRng::calls = 0;

// The cost the callback evaluates, with a record of every call.
struct CostCall {
  std::vector<double> x;
  // Value of Locate_Cost during the call, which lets tests tell derivative probes from sampled
  // states.
  int locate;
};
// The engine is handed the plain function costCb, which forwards here so that tests can use
// capturing lambdas. Some of those capture test locals by reference, so each test must assign its
// own function before it runs the engine.
std::function<double(const double*, int, int*, USER_DEFINES*)> costFn;
std::vector<CostCall> calls;
bool recordCalls = false;

double costCb(double* x, double*, double*, double*, double*, long* n, int*, int* flag, int*,
              USER_DEFINES* opt) {
  // Recorded before the cost is computed, so calls that flag an invalid state or return NaN are
  // counted too. The values are copied because x belongs to the engine.
  if (recordCalls) calls.push_back(CostCall{std::vector<double>(x, x + *n), opt->Locate_Cost});
  return costFn(x, static_cast<int>(*n), flag, opt);
}

struct AsaResult {
  double cost;
  int exitCode;
  std::vector<double> x;
  std::vector<double> tangents;
  std::vector<double> curvature;
  // The options as the run left them, including counters such as N_Accepted and N_Generated.
  USER_DEFINES options;
  long rngCalls;
};

// Runs the engine once on private copies of its inputs. The vector x goes in as the start and
// comes back as the final state, so the caller's own start stays available for comparison.
AsaResult runAsa(std::vector<double> x, std::vector<double> lower, std::vector<double> upper,
                 std::vector<int> types, USER_DEFINES o, long seed = 696969) {
  long n = static_cast<long>(x.size());
  std::vector<double> quench(n, 1.0), tangents(n, 0.0), curvature(n * n, 0.0);
  // The engine reads one quench scale per parameter through this pointer. The array belongs to
  // this call, so it has to outlive asa() and no longer.
  o.User_Quench_Param_Scale = quench.data();
  // 12345 is not among the exit codes the tests expect, so an engine that failed to write the code
  // would be noticed.
  int flag = 0, code = 12345;
  TestRng::calls = 0;
  const double c = asa(costCb, TestRng::next, &seed, x.data(), lower.data(), upper.data(),
                       tangents.data(), curvature.data(), &n, types.data(), &flag, &code, &o);
  // Cleared before the options are copied into the result, which would otherwise carry a pointer
  // to the destroyed quench array.
  o.User_Quench_Param_Scale = nullptr;
  return AsaResult{c, code, x, tangents, curvature, o, TestRng::calls};
}

// Has its only minimum, 0, where each coordinate equals target.
double sumSquares(const double* x, int n, double target) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += (x[i] - target) * (x[i] - target);
  return s;
}

TEST(Asa, QuadraticReachesItsMinimum) {
  ScopedTempDir dir;
  costFn = [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 1.0); };
  for (int D = 2; D <= 4; ++D) {
    AsaResult r = runAsa(std::vector<double>(D, -5.0), std::vector<double>(D, -10.0),
                         std::vector<double>(D, 10.0), std::vector<int>(D, ASA_REAL_TYPE),
                         OptimizerASA::runOptions());
    EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 3) << asa_exit_code_name(r.exitCode);
    EXPECT_LT(r.cost, 1e-6) << "D " << D;
    // Recomputing the cost from the returned state shows that the two belong together, and are not
    // the cost of one state beside the coordinates of another.
    EXPECT_DOUBLE_EQ(r.cost, sumSquares(r.x.data(), D, 1.0));
    // One above the acceptance limit of 1000, leaving room for the acceptance that trips it.
    EXPECT_LE(r.options.N_Accepted, 1001);
    EXPECT_LE(r.options.N_Generated, 100000);
    EXPECT_GT(r.rngCalls, 0);
  }
}

TEST(Asa, DerivativesAtTheBestStateMatchTheQuadratic) {
  ScopedTempDir dir;
  // C = (x - a)' A (x - a) + 1 with a symmetric A: curvature 2A,
  // forward tangent 2 (A (x - a))_i + A_ii h_i with h_i = 0.001 x_i.
  const double A[3][3] = {{2.0, 0.5, 0.0}, {0.5, 1.0, -0.3}, {0.0, -0.3, 3.0}};
  const double a[3] = {0.4, -0.6, 0.7};
  costFn = [&](const double* x, int, int*, USER_DEFINES*) {
    double s = 1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s += (x[i] - a[i]) * A[i][j] * (x[j] - a[j]);
    // The sum starts at 1, so the minimum cost is 1 and not 0. The constant drops out of every
    // difference quotient.
    return s;
  };
  AsaResult r =
      runAsa(std::vector<double>(3, 0.0), std::vector<double>(3, -1.0), std::vector<double>(3, 1.0),
             std::vector<int>(3, ASA_REAL_TYPE), OptimizerASA::runOptions());
  ASSERT_TRUE(r.exitCode >= 0 && r.exitCode <= 3);
  for (int i = 0; i < 3; ++i) {
    double g = 0.0;
    for (int j = 0; j < 3; ++j) g += 2.0 * A[i][j] * (r.x[j] - a[j]);
    double h = 0.001 * r.x[i];
    // A forward step that would leave [-1, 1] is taken backwards instead. For x = 0.9995 the step
    // 0.0009995 would reach 1.0005, so h changes sign, and the error term A_ii * h with it.
    if (r.x[i] + h > 1.0 || r.x[i] + h < -1.0) h = -h;
    // For a quadratic the one-sided quotient is exactly g + A_ii * h. The extra term cannot be
    // dropped: near x_0 = 0.4 it is 2 * 0.0004 = 0.0008, far above the tolerance.
    EXPECT_NEAR(r.tangents[i], g + A[i][i] * h, 1e-8) << i;
    // Curvature is stored as a flat n by n array, row i starting at i * 3.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.curvature[i * 3 + j], 2.0 * A[i][j], 1e-5) << i << j;
  }
}

TEST(Asa, StatesRespectBoundsAndTypes) {
  ScopedTempDir dir;
  // Real in [-1, 1]; integer in [-5, 5]; frozen at 0.5; real, never
  // reannealed, in [-2, 2]; integer, never reannealed, in [0, 3].
  const std::vector<double> lower = {-1.0, -5.0, 0.5, -2.0, 0.0};
  const std::vector<double> upper = {1.0, 5.0, 0.5, 2.0, 3.0};
  const std::vector<int> types = {ASA_REAL_TYPE, ASA_INTEGER_TYPE, ASA_REAL_TYPE,
                                  ASA_REAL_NO_REANNEAL, ASA_INTEGER_NO_REANNEAL};
  // The target for parameter 2 lies off its frozen value on purpose: it adds a constant 0.25 to
  // the cost and must not pull the parameter away from 0.5. The integer targets are whole numbers
  // inside their ranges, so they can be hit exactly.
  const double target[5] = {0.3, 3.0, 0.0, -1.5, 2.0};
  costFn = [&](const double* x, int n, int*, USER_DEFINES*) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += (x[i] - target[i]) * (x[i] - target[i]);
    return s;
  };
  calls.clear();
  recordCalls = true;
  AsaResult r = runAsa({0.0, 0.0, 0.5, 0.0, 1.0}, lower, upper, types, OptimizerASA::runOptions());
  recordCalls = false;

  ASSERT_FALSE(calls.empty());
  for (const CostCall& c : calls) {
    // These calls step a small distance away from a state to form differences, so the checks below
    // are applied to the other calls.
    if (c.locate == ASA_LOCATE_DERIVATIVES || c.locate == ASA_LOCATE_CURVATURE) continue;
    for (int i = 0; i < 5; ++i) {
      ASSERT_GE(c.x[i], lower[i]);
      ASSERT_LE(c.x[i], upper[i]);
    }
    // Integer parameters must already be whole when the cost sees them, not just in the final
    // result.
    ASSERT_EQ(c.x[1], std::round(c.x[1]));
    ASSERT_EQ(c.x[4], std::round(c.x[4]));
    ASSERT_EQ(c.x[2], 0.5);
  }
  EXPECT_EQ(r.x[1], 3.0);
  EXPECT_EQ(r.x[4], 2.0);
  EXPECT_EQ(r.x[2], 0.5);
  EXPECT_NEAR(r.x[0], 0.3, 1e-3);
  EXPECT_NEAR(r.x[3], -1.5, 1e-3);
  // Only the reannealable parameter 0 gets a tangent (1 and 4 are integers,
  // 2 is frozen, 3 is never reannealed).
  for (int i : {1, 2, 3, 4}) EXPECT_EQ(r.tangents[i], 0.0) << i;
}

TEST(Asa, SameSeedSameTrajectory) {
  ScopedTempDir dir;
  costFn = [](const double* x, int n, int*, USER_DEFINES*) {
    // The sine ripple adds local minima, so the path depends on the random draws and a different
    // seed is likely to show.
    return sumSquares(x, n, 0.2) + 0.1 * std::sin(20.0 * x[0]);
  };
  // Returns the result with a copy of the recorded calls, since the next run clears the shared
  // vector.
  auto once = [](long seed, unsigned libcSeed) {
    std::srand(libcSeed);  // the engine must not draw from the C library
    calls.clear();
    recordCalls = true;
    AsaResult r = runAsa(std::vector<double>(3, 0.0), std::vector<double>(3, -1.0),
                         std::vector<double>(3, 1.0), std::vector<int>(3, ASA_REAL_TYPE),
                         OptimizerASA::runOptions(), seed);
    recordCalls = false;
    return std::make_pair(r, calls);
  };
  // Runs a and b differ only in the C library seed and must agree. Run c changes the engine's seed
  // and must not.
  const auto a = once(42, 1), b = once(42, 2), c = once(43, 1);
  EXPECT_EQ(a.first.x, b.first.x);
  EXPECT_EQ(a.first.cost, b.first.cost);
  EXPECT_EQ(a.first.rngCalls, b.first.rngCalls);
  ASSERT_EQ(a.second.size(), b.second.size());
  // Compares each evaluated state in order, which catches runs that diverge on the way but end at
  // the same point.
  for (size_t i = 0; i < a.second.size(); ++i) ASSERT_EQ(a.second[i].x, b.second[i].x) << i;
  EXPECT_NE(a.first.x, c.first.x);
}

TEST(Asa, ExitPaths) {
  ScopedTempDir dir;
  struct Case {
    const char* what;
    std::function<double(const double*, int, int*, USER_DEFINES*)> cost;
    // Adjusts the default options for one case. An empty function means the defaults are used as
    // they are.
    std::function<void(USER_DEFINES&)> tweak;
    // Any one of these codes passes. The tiny ratio case lists two because either the parameter or
    // the cost temperature may underflow first: with an anneal scale of 100 and two parameters, c
    // = 690.8 / 10 = 69.08, so index 1 is already down at 1e-30.
    std::vector<int> expected;
  };
  int count = 0;
  const std::vector<Case> cases = {
      {"always invalid",
       [](const double*, int, int* flag, USER_DEFINES*) {
         *flag = 0;
         // With the flag at 0 the state counts as invalid and the returned cost has no meaning.
         return 0.0;
       },
       nullptr,
       {ASA_TOO_MANY_INVALID_STATES}},
      {"NaN cost",
       [](const double*, int, int*, USER_DEFINES*) { return NAN; },
       nullptr,
       {ASA_TOO_MANY_INVALID_STATES}},
      {"immediate exit",
       [&count](const double* x, int n, int*, USER_DEFINES* o) {
         // The callback can stop the run through the options it receives. The fiftieth call does
         // so, well after the run has begun.
         if (++count == 50) o->Immediate_Exit = 1;
         return sumSquares(x, n, 0.0);
       },
       nullptr,
       {ASA_IMMEDIATE_EXIT}},
      {"zero temperature ratio scale",
       [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.0); },
       [](USER_DEFINES& o) { o.Temperature_Ratio_Scale = 0.0; },
       {ASA_INVALID_USER_INPUT}},
      {"unknown sample count",
       [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.0); },
       [](USER_DEFINES& o) { o.Number_Cost_Samples = 0; },
       {ASA_INVALID_USER_INPUT}},
      {"small generated limit",
       [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.0); },
       [](USER_DEFINES& o) { o.Limit_Generated = 50; },
       {ASA_NORMAL_EXIT}},
      {"constant cost",
       [](const double*, int, int*, USER_DEFINES*) { return 2.5; },
       nullptr,
       {ASA_COST_REPEATING}},
      {"tiny temperature ratio scale",
       [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.3); },
       [](USER_DEFINES& o) { o.Temperature_Ratio_Scale = 1e-300; },
       {ASA_P_TEMP_TOO_SMALL, ASA_C_TEMP_TOO_SMALL}},
      {"NaN tangent",
       [](const double* x, int n, int*, USER_DEFINES* o) {
         // Only derivative calls return NaN. Sampled states keep valid costs, so the run gets as
         // far as computing tangents.
         return o->Locate_Cost == ASA_LOCATE_DERIVATIVES ? NAN : sumSquares(x, n, 0.3);
       },
       nullptr,
       {ASA_INVALID_COST_FUNCTION_DERIV}},
  };
  for (const Case& c : cases) {
    // The immediate exit case holds a reference to this counter, so it must start from zero for
    // its fiftieth call to be the right one.
    count = 0;
    costFn = c.cost;
    USER_DEFINES o = OptimizerASA::runOptions();
    if (c.tweak) c.tweak(o);
    calls.clear();
    recordCalls = true;
    const std::vector<double> start = {0.1, -0.2};
    AsaResult r = runAsa(start, {-1.0, -1.0}, {1.0, 1.0}, {ASA_REAL_TYPE, ASA_REAL_TYPE}, o);
    recordCalls = false;
    bool expected = false;
    for (int e : c.expected) expected = expected || r.exitCode == e;
    EXPECT_TRUE(expected) << c.what << ": " << asa_exit_code_name(r.exitCode);
    if (r.exitCode == ASA_TOO_MANY_INVALID_STATES) {
      // A NaN cost is handled like a flagged state, so both cases stop after the same number of
      // calls.
      EXPECT_EQ(calls.size(), 1001u) << c.what;  // the first sample never gets a valid state
      EXPECT_TRUE(std::isnan(r.cost));
      EXPECT_EQ(r.x, start);
    }
    if (r.exitCode == ASA_INVALID_USER_INPUT) {
      // Bad options are refused before the first cost call, and the start is handed back
      // untouched.
      EXPECT_TRUE(calls.empty()) << c.what;
      EXPECT_EQ(r.x, start);
    }
    if (r.exitCode == ASA_NORMAL_EXIT) {
      // The limit is 50, and the state that trips it may be counted as well.
      EXPECT_LE(r.options.N_Generated, 51);
    }
  }
}

TEST(Asa, InvalidSetUpIsRejected) {
  ScopedTempDir dir;
  costFn = [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.0); };
  const USER_DEFINES o = OptimizerASA::runOptions();
  const struct {
    const char* what;
    // Each case breaks one thing only, so a rejection can be put down to it. In the first, the
    // second parameter has lower 1 and upper -1.
    std::vector<double> x, lower, upper;
    std::vector<int> types;
  } cases[] = {
      {"lower above upper", {0.0, 0.0}, {-1.0, 1.0}, {1.0, -1.0}, {-1, -1}},
      {"unknown type", {0.0, 0.0}, {-1.0, -1.0}, {1.0, 1.0}, {-1, 3}},
      {"NaN start", {NAN, 0.0}, {-1.0, -1.0}, {1.0, 1.0}, {-1, -1}},
      {"infinite bound", {0.0, 0.0}, {-INFINITY, -1.0}, {1.0, 1.0}, {-1, -1}},
  };
  for (const auto& c : cases) {
    calls.clear();
    recordCalls = true;
    AsaResult r = runAsa(c.x, c.lower, c.upper, c.types, o);
    recordCalls = false;
    EXPECT_EQ(r.exitCode, ASA_INVALID_USER_INPUT) << c.what;
    EXPECT_TRUE(calls.empty()) << c.what;
  }

  // No parameters at all.
  long n = 0, seed = 1;
  int flag = 0, code = 0;
  USER_DEFINES o2 = OptimizerASA::runOptions();
  double dummy = 0.0;
  int type = -1;
  // Called directly rather than through runAsa, whose empty vectors might pass null pointers. With
  // n = 0 one dummy can stand for each of the arrays.
  const double c = asa(costCb, TestRng::next, &seed, &dummy, &dummy, &dummy, &dummy, &dummy, &n,
                       &type, &flag, &code, &o2);
  EXPECT_EQ(code, ASA_INVALID_USER_INPUT);
  EXPECT_TRUE(std::isnan(c));
}

TEST(Asa, StartOutsideTheBoxEndsInside) {
  ScopedTempDir dir;
  costFn = [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.5); };
  // Just outside (draws can reach the box) and far outside (none can).
  for (double s : {1.5, 100.0}) {
    // An offset is at most 1 in size and is scaled by the range, here 2. From 1.5 a draw can land
    // in [-0.5, 3.5], which overlaps the box, but from 100 it stays within [98, 102].
    AsaResult r = runAsa({s, -s}, {-1.0, -1.0}, {1.0, 1.0}, {ASA_REAL_TYPE, ASA_REAL_TYPE},
                         OptimizerASA::runOptions());
    EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 3) << s;
    for (double v : r.x) {
      EXPECT_GE(v, -1.0);
      EXPECT_LE(v, 1.0);
    }
    EXPECT_LT(r.cost, 1e-4) << s;
  }
}

TEST(Asa, LogIsAppendedToAsaOut) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.ok());
  { std::ofstream(ASA_OUT) << "earlier content\n"; }
  costFn = [](const double* x, int n, int*, USER_DEFINES*) { return sumSquares(x, n, 0.5); };
  USER_DEFINES o = OptimizerASA::runOptions();
  runAsa({0.0, 0.0}, {-1.0, -1.0}, {1.0, 1.0}, {ASA_REAL_TYPE, ASA_REAL_TYPE}, o);
  // Read between the runs, as the reference for what the second run must leave in place.
  const std::string first = readFile(ASA_OUT);
  runAsa({0.0, 0.0}, {-1.0, -1.0}, {1.0, 1.0}, {ASA_REAL_TYPE, ASA_REAL_TYPE}, o);
  const std::string second = readFile(ASA_OUT);

  // rfind with position 0 tests for a prefix: the text written before the run must still open the
  // file.
  EXPECT_EQ(first.rfind("earlier content\n", 0), 0u);
  EXPECT_EQ(countOf(first, "exit code = "), 1u);
  EXPECT_EQ(second.compare(0, first.size(), first), 0);  // appended, not rewritten
  EXPECT_EQ(countOf(second, "exit code = "), 2u);
  // The options are logged once per run, so two runs give two such lines.
  EXPECT_EQ(countOf(second, "Limit_Acceptances = 1000\n"), 2u);
  EXPECT_GT(countOf(second, "best...->cost="), 2u);
}

TEST(Asa, ExitCodeNames) {
  for (int code : {0, 1, 2, 3, 4, 5, 7, 8, 9, -1})
    EXPECT_STRNE(asa_exit_code_name(code), "UNKNOWN_EXIT_CODE") << code;
  // 6 is the gap in the numbering and gets the fallback name, while -1 in the list above has a
  // name of its own.
  EXPECT_STREQ(asa_exit_code_name(6), "UNKNOWN_EXIT_CODE");
}

}  // namespace
