// The run's log in ASA_OUT: options and set-up, the initial state, every
// new best, a state block at every periodic test, and the exit.
#include "optimizers/asa/asa_run.h"

namespace {

// One option of USER_DEFINES as printed in the header; exactly one member
// pointer is set.
struct OptionEntry {
  // The name is printed as is before the value, so it has to match the member that the entry
  // points to.
  const char* name;
  // logHeader() tests l, then i, and otherwise reads through d, so an entry with all three null
  // would dereference a null member pointer.
  long USER_DEFINES::*l;
  int USER_DEFINES::*i;
  double USER_DEFINES::*d;
};

// Entries are printed in this order. The two quench arrays are pointers and have no entry, so the
// log does not show them.
const OptionEntry OPTIONS[] = {
    {"Limit_Acceptances", &USER_DEFINES::Limit_Acceptances, nullptr, nullptr},
    {"Limit_Generated", &USER_DEFINES::Limit_Generated, nullptr, nullptr},
    {"Limit_Invalid_Generated_States", nullptr, &USER_DEFINES::Limit_Invalid_Generated_States,
     nullptr},
    {"Accepted_To_Generated_Ratio", nullptr, nullptr, &USER_DEFINES::Accepted_To_Generated_Ratio},
    {"Cost_Precision", nullptr, nullptr, &USER_DEFINES::Cost_Precision},
    {"Maximum_Cost_Repeat", nullptr, &USER_DEFINES::Maximum_Cost_Repeat, nullptr},
    {"Number_Cost_Samples", nullptr, &USER_DEFINES::Number_Cost_Samples, nullptr},
    {"Temperature_Ratio_Scale", nullptr, nullptr, &USER_DEFINES::Temperature_Ratio_Scale},
    {"Cost_Parameter_Scale_Ratio", nullptr, nullptr, &USER_DEFINES::Cost_Parameter_Scale_Ratio},
    {"Temperature_Anneal_Scale", nullptr, nullptr, &USER_DEFINES::Temperature_Anneal_Scale},
    {"Include_Integer_Parameters", nullptr, &USER_DEFINES::Include_Integer_Parameters, nullptr},
    {"User_Initial_Parameters", nullptr, &USER_DEFINES::User_Initial_Parameters, nullptr},
    {"Sequential_Parameters", &USER_DEFINES::Sequential_Parameters, nullptr, nullptr},
    {"Initial_Parameter_Temperature", nullptr, nullptr,
     &USER_DEFINES::Initial_Parameter_Temperature},
    {"Acceptance_Frequency_Modulus", nullptr, &USER_DEFINES::Acceptance_Frequency_Modulus, nullptr},
    {"Generated_Frequency_Modulus", nullptr, &USER_DEFINES::Generated_Frequency_Modulus, nullptr},
    {"Reanneal_Cost", nullptr, &USER_DEFINES::Reanneal_Cost, nullptr},
    {"Reanneal_Parameters", nullptr, &USER_DEFINES::Reanneal_Parameters, nullptr},
    {"Delta_X", nullptr, nullptr, &USER_DEFINES::Delta_X},
    {"User_Tangents", nullptr, &USER_DEFINES::User_Tangents, nullptr},
    {"Curvature_0", nullptr, &USER_DEFINES::Curvature_0, nullptr},
};

// Larger curvature matrices are not written out.
const long MAX_LOGGED_CURVATURE = 100;

// The default branch matters because the caller's own Locate_Cost can reach the log when the
// options were rejected before any cost call.
const char* locateText(int locate) {
  switch (locate) {
    case ASA_LOCATE_COST_SAMPLES:
      return "initial cost temperature samples";
    case ASA_LOCATE_INITIAL:
      return "initial state";
    case ASA_LOCATE_NEW_STATE:
      return "new generated state";
    case ASA_LOCATE_AFTER_BEST:
      return "new generated state just after a new best state";
    case ASA_LOCATE_DERIVATIVES:
      return "derivatives (tangents)";
    case ASA_LOCATE_REANNEAL_COST:
      return "cost reannealing samples";
    case ASA_LOCATE_CURVATURE:
      return "curvatures";
    default:
      return "other";
  }
}

}  // namespace

// run() calls this after validate() even when that failed, so rejected settings can still be read
// in the log.
void AsaRun::logHeader() {
  if (!log_) return;
  std::fprintf(log_, "\n\t\tADAPTIVE SIMULATED ANNEALING\n\n");
  for (const OptionEntry& e : OPTIONS) {
    if (e.l)
      std::fprintf(log_, "%s = %ld\n", e.name, opt_->*(e.l));
    else if (e.i)
      std::fprintf(log_, "%s = %d\n", e.name, opt_->*(e.i));
    else
      std::fprintf(log_, "%s = %g\n", e.name, opt_->*(e.d));
  }
  // No random number has been drawn yet, so this is the caller's starting seed; the generator may
  // change *seed_ later.
  std::fprintf(log_, "\ninitial random seed = %ld\n", *seed_);
  std::fprintf(log_, "number_parameters = %ld, effective = %ld\n", N_, D_);
  std::fprintf(log_, "index\tminimum\tmaximum\tstart\ttype\n");
  for (long i = 0; i < N_; ++i)
    std::fprintf(log_, "%ld\t%.7g\t%.7g\t%.7g\t%d\n", i, lower_[i], upper_[i], xio_[i], types_[i]);
  std::fflush(log_);
}

// The state columns show best_, not the last accepted state, while both costs are printed for
// comparison.
void AsaRun::logState(const char* title) {
  if (!log_) return;
  std::fprintf(log_, "\n%s\n", title);
  std::fprintf(log_, "index_cost_acceptances = %.0f, current_cost_temperature = %.7g\n", indexCost_,
               tempCost_);
  // Same formula as the test in mainLoop(): 4 accepted of 19 generated gives 5/20 = 0.25. When
  // that ratio triggered the test, periodicTest() has already cleared both counters, so 1 is
  // printed here.
  std::fprintf(log_, "accepted_to_generated_ratio = %.7g\n",
               (recentAcc_ + 1.0) / (recentGen_ + 1.0));
  std::fprintf(log_, "number_generated = %ld, number_accepted = %ld\n", nGen_, nAcc_);
  std::fprintf(log_, "best cost = %.7g, last cost = %.7g\n", costBest_, costLast_);
  std::fprintf(log_, "index\tbest\ttemperature\ttangent\n");
  for (long i = 0; i < N_; ++i)
    std::fprintf(log_, "%ld\t%.7g\t%.7g\t%.7g\n", i, best_[i], temp_[i], tangents_[i]);
  std::fflush(log_);
}

// newBest() calls this after mainLoop() has counted the state, so both counters include it. The
// line is not flushed here and may stay buffered until the next state block or the exit.
void AsaRun::logBest() {
  if (!log_) return;
  std::fprintf(log_, "best...->cost=%.7g *number_accepted=%ld *number_generated=%ld\n", costBest_,
               nAcc_, nGen_);
}

// The code is passed in because run() stores it in *exitCode_ only after this call.
void AsaRun::logExit(int code) {
  if (!log_) return;
  // Without a valid state, best_ still holds its zero fill, so the state block is left out.
  if (haveBest_) {
    logState("final state");
    // validate() accepts a null curvature_ when Curvature_0 is 1, so the matrix may be read only
    // behind curvatureDone_.
    if (curvatureDone_ && N_ > MAX_LOGGED_CURVATURE) {
      std::fprintf(log_, "curvature not listed (more than %ld parameters)\n", MAX_LOGGED_CURVATURE);
    } else if (curvatureDone_) {
      std::fprintf(log_, "curvature\n");
      for (long i = 0; i < N_; ++i) {
        // Rows are contiguous: with N_ = 3, row 1 and column 2 is element 5.
        for (long j = 0; j < N_; ++j)
          std::fprintf(log_, "%s%.7g", j ? "\t" : "", curvature_[i * N_ + j]);
        std::fprintf(log_, "\n");
      }
    }
  }
  std::fprintf(log_, "\nexit code = %s (%d)\n", asa_exit_code_name(code), code);
  // evaluate() sets Locate_Cost before calling the cost function, so this tells which phase the
  // run had reached.
  std::fprintf(log_, "Locate_Cost = %d: %s\n", opt_->Locate_Cost, locateText(opt_->Locate_Cost));
  // These counters were saved when the best state was found; the totals are in the state block
  // above.
  if (haveBest_)
    std::fprintf(log_, "final_cost = %.7g at number_accepted = %ld, number_generated = %ld\n",
                 costBest_, bestAcc_, bestGen_);
  std::fflush(log_);
}
