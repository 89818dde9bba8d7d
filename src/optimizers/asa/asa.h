// asa: adaptive simulated annealing (Ingber) over a box of parameters, after
//   L. Ingber, "Very fast simulated re-annealing", Mathl. Comput. Modelling
//   12 (1989) 967-973 (generating distribution, schedules, reannealing), and
//   L. Ingber, "Adaptive simulated annealing (ASA): Lessons learned",
//   Control and Cybernetics 25 (1996) 33-54,
// with the options, exit codes and log of Ingber's published ASA code.
//
// Each parameter i has its own temperature T_i(k_i) = T_0i exp(-c_i k_i^(Q_i/D)),
// new states are drawn around the last accepted one with the fat-tailed
// ASA distribution, states are accepted by the Metropolis rule at the cost
// temperature, and the temperatures are periodically re-scaled from the
// cost's sensitivities at the best state (reannealing).
//
// The engine knows nothing of the problem: it calls a cost callback and a
// random generator callback, and appends a log of the run to ASA_OUT in
// the working directory.
#pragma once

// Log file appended to by every run (skipped when it cannot be opened).
#define ASA_OUT "asa_out"

// Parameter types.
enum {
  ASA_REAL_TYPE = -1,          // real-valued
  ASA_INTEGER_TYPE = 1,        // integer-valued
  ASA_REAL_NO_REANNEAL = -2,   // real-valued, never reannealed
  ASA_INTEGER_NO_REANNEAL = 2  // integer-valued, never reannealed
};

// Exit codes.
enum asa_exit_code {
  ASA_NORMAL_EXIT = 0,                  // Limit_Acceptances or Limit_Generated exceeded
  ASA_P_TEMP_TOO_SMALL = 1,             // a parameter temperature fell below ASA_EPS
  ASA_C_TEMP_TOO_SMALL = 2,             // the cost temperature fell below ASA_EPS
  ASA_COST_REPEATING = 3,               // best and last cost equal for Maximum_Cost_Repeat tests
  ASA_TOO_MANY_INVALID_STATES = 4,      // Limit_Invalid_Generated_States exceeded
  ASA_IMMEDIATE_EXIT = 5,               // the cost function set Immediate_Exit
  ASA_INVALID_USER_INPUT = 7,           // an option, bound or type is not admissible
  ASA_INVALID_COST_FUNCTION = 8,        // reserved: invalid costs count as invalid states
  ASA_INVALID_COST_FUNCTION_DERIV = 9,  // invalid cost while computing tangents or curvatures
  ASA_CALLOC_FAILED = -1                // out of memory; asa() returns -1
};

// Why the cost function is being called (USER_DEFINES::Locate_Cost).
enum {
  ASA_LOCATE_COST_SAMPLES = 0,   // samples for the initial cost temperature
  ASA_LOCATE_INITIAL = 1,        // first state
  ASA_LOCATE_NEW_STATE = 2,      // generated state
  ASA_LOCATE_AFTER_BEST = 12,    // generated state right after a new best
  ASA_LOCATE_DERIVATIVES = 3,    // tangents
  ASA_LOCATE_REANNEAL_COST = 4,  // samples for cost reannealing
  ASA_LOCATE_CURVATURE = 5       // curvatures
};

// Values below ASA_EPS count as zero; costs above ASA_MAX_COST are invalid.
#define ASA_EPS 1.0e-18
#define ASA_MAX_COST 1.0e18

// Options of a run. A zero-filled record plus the fields the caller sets is
// a valid set-up as long as the scales and ratios are positive.
struct USER_DEFINES {
  long Limit_Acceptances;                // stop after this many acceptances (0: no limit)
  long Limit_Generated;                  // stop after this many generated states (0: no limit)
  int Limit_Invalid_Generated_States;    // invalid tries in a row before exit 4 (-1: no limit)
  double Accepted_To_Generated_Ratio;    // periodic tests when recent acc/gen falls below
  double Cost_Precision;                 // tolerance of the cost-repeat test
  int Maximum_Cost_Repeat;               // repeats before exit 3 (0: off)
  int Number_Cost_Samples;               // >0: T_0cost = mean |C|; < -1: spread of C
  double Temperature_Ratio_Scale;        // m = -ln(.)
  double Cost_Parameter_Scale_Ratio;     // c_cost / c
  double Temperature_Anneal_Scale;       // n = ln(.)
  int Include_Integer_Parameters;        // reanneal integer parameters too
  int User_Initial_Parameters;           // 1: first state is the caller's point
  long Sequential_Parameters;            // < 0: all at once; s >= 0: one at a time from s
  double Initial_Parameter_Temperature;  // T_0i
  int Acceptance_Frequency_Modulus;      // periodic tests every so many acceptances (0: off)
  int Generated_Frequency_Modulus;       // periodic tests every so many generated (0: off)
  int Reanneal_Cost;                     // 0 off, 1 from costs, > 1 or < -1 from samples
  int Reanneal_Parameters;               // reanneal T_i from tangents
  double Delta_X;                        // relative finite-difference step (0: no tangents)
  int User_Tangents;                     // the cost function fills tangents (flag -1)
  int Curvature_0;                       // 1: no curvature, 0: at exit, -1: at every reanneal
  double* User_Quench_Param_Scale;       // [n] Q_i, null: all 1
  double* User_Quench_Cost_Scale;        // [1] Q_c, null: 1
  void* Asa_Data_Ptr;                    // the caller's own, for the cost function (not read)

  // Set by the engine or the cost function during the run.
  int Locate_Cost;     // why the cost is being called (ASA_LOCATE_*)
  int Immediate_Exit;  // set by the cost function: exit 5 after this state
  long N_Accepted;     // on exit: acceptances when the best was found
  long N_Generated;    // on exit: generated states when the best was found
};

// Cost callback: cost at x. It may set *cost_flag to 0 for an invalid
// state (the engine sets it to 1 before every call; -1 asks for tangents
// when User_Tangents is set). Arrays: x, lower, upper, tangents [n],
// curvature [n x n], types [n].
typedef double (*asa_cost_fn)(double* x, double* lower, double* upper, double* tangents,
                              double* curvature, long* n, int* types, int* cost_flag,
                              int* exit_code, USER_DEFINES* options);
// Random generator callback: a value in [0, 1); may update *seed.
typedef double (*asa_rng_fn)(long* seed);

// Minimises the cost over lower <= x <= upper. x (n values) is the start
// point in and the best state found out (unchanged when no valid state was
// found). tangents [n] and curvature [n x n, row-major; may be null when
// Curvature_0 is 1] receive the derivatives at the best state. Returns the
// best cost (NaN when no valid state was found; -1 with exit code
// ASA_CALLOC_FAILED when memory ran out, also inside the cost function as
// std::bad_alloc, and then x is unchanged) and sets *exit_code.
// Start points outside the box (without User_Initial_Parameters) are the
// centre of the first draws; a centre too far out for any draw to land in
// the box is moved to the nearest bound.
double asa(asa_cost_fn cost, asa_rng_fn rng, long* seed, double* x, double* lower, double* upper,
           double* tangents, double* curvature, long* n, int* types, int* cost_flag, int* exit_code,
           USER_DEFINES* options);

// Name of an exit code ("NORMAL_EXIT", ...).
const char* asa_exit_code_name(int code);

// ---- Pieces of the method, used by the run --------------------------

// Offset y in [-1, 1] of a new parameter value (in units of its range)
// for a uniform u in [0, 1) at temperature t > 0:
//   y = sgn(u - 1/2) t [(1 + 1/t)^|2u - 1| - 1],
// so that P(|y| <= a) = ln(1 + a/t) / ln(1 + 1/t).
double asa_generate_offset(double u, double t);

// Schedule constant c = m exp(-n q), m = -ln(ratio_scale),
// n = ln(anneal_scale), q = Q/D.
double asa_schedule_constant(double ratio_scale, double anneal_scale, double q);

// Temperature t0 exp(-c k^q) at annealing index k.
double asa_temperature(double t0, double c, double k, double q);

// Index k at which asa_temperature(t0, c, k, q) equals t; 0 when t >= t0.
double asa_index_for_temperature(double t0, double t, double c, double q);

// Scales an index above 50000 down by factors of 10, changing *t0 so that
// the temperature at the index stays the same; returns the new index.
double asa_rescale_index(double k, double c, double q, double* t0);
