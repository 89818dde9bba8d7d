// AsaRun: the state of one annealing run (private to the asa engine).
#pragma once

#include "optimizers/asa/asa.h"

#include <cstdio>
#include <vector>

class AsaRun {
 public:
  AsaRun(asa_cost_fn cost, asa_rng_fn rng, long* seed, double* x, double* lower, double* upper,
         double* tangents, double* curvature, long* n, int* types, int* costFlag, int* exitCode,
         USER_DEFINES* options);
  ~AsaRun();
  AsaRun(const AsaRun&) = delete;
  AsaRun& operator=(const AsaRun&) = delete;

  // The whole run; returns the best cost and sets *exitCode.
  double run();

 private:
  // Caller's callbacks and arrays.
  asa_cost_fn cost_;
  asa_rng_fn rng_;
  long* seed_;
  double* xio_;        // [N] start point in, best state out
  double* lower_;      // [N]
  double* upper_;      // [N]
  double* tangents_;   // [N]
  double* curvature_;  // [N x N] row-major, may be null
  long* nptr_;
  int* types_;  // [N]
  int* costFlag_;
  int* exitCode_;
  USER_DEFINES* opt_;
  long N_;
  FILE* log_ = nullptr;

  // States, all [N].
  std::vector<double> current_;    // state just generated
  std::vector<double> lastSaved_;  // last accepted state, centre of new draws
  std::vector<double> best_;       // lowest-cost state
  std::vector<double> probe_;      // finite-difference points
  std::vector<double> fPlus_;      // [N] cost at best + h_i e_i (curvatures)
  std::vector<double> step_;       // [N] finite-difference steps h_i (0: skipped)
  double costLast_ = 0.0, costBest_ = 0.0;

  // Schedules, all [N] unless scalar.
  std::vector<double> temp_;    // T_i
  std::vector<double> temp0_;   // T_0i
  std::vector<double> index_;   // k_i
  std::vector<double> cpar_;    // c_i
  std::vector<double> quench_;  // Q_i
  std::vector<char> active_;    // 1 unless frozen (upper - lower < ASA_EPS)
  long D_ = 0;                  // number of active parameters
  double tempCost_ = 0.0, tempCost0_ = 0.0, indexCost_ = 0.0, cCost_ = 0.0, quenchCost_ = 1.0;

  // Counters.
  long nAcc_ = 0, nGen_ = 0, recentAcc_ = 0, recentGen_ = 0, bestAcc_ = 0, bestGen_ = 0;
  int repeat_ = 0;
  long seqNext_ = 0;      // next parameter in sequential mode
  long seqChanged_ = -1;  // parameter changed by the last sequential state
  bool haveBest_ = false;
  bool afterBest_ = false;      // the last state was a new best
  bool stepsFresh_ = false;     // step_ and fPlus_ belong to the current best
  bool curvatureDone_ = false;  // curvature_ holds the curvatures at the best

  // asa.cpp
  int validate() const;
  void refreshActive();
  int updateSchedule();
  bool evaluate(double* x, int locate, bool checkBounds, double& c);
  void drawState(const double* centre);
  int generateValid(const double* centre, int locate, double& c);
  // Sums of the costs of sampled states.
  struct CostSamples {
    int count = 0;
    double sum = 0.0, sumAbs = 0.0, sumSq = 0.0;
    double spread() const;
  };
  int sampleCosts(const double* centre, int locate, int count, CostSamples& samples);
  int initialCostTemperature();
  int firstState();
  int mainLoop();
  void newBest(double c);
  int periodicTest(bool ratioFired);
  bool reannealable(long i) const;

  // asa_reanneal.cpp
  int computeTangents();
  int computeCurvature();
  int sampleCostSpread(double& spread);
  void reannealParameters();
  void reannealCost(double newT0);

  // asa_log.cpp
  void logHeader();
  void logState(const char* title);
  void logBest();
  void logExit(int code);
};
