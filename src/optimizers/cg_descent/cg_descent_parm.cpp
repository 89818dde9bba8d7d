// Parameters of cg_descent: one table gives every file parameter its
// position, default and admissible range; defaults, checks and the reader
// of the tuning file all walk it.
#include "optimizers/cg_descent/cg_descent.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One tunable parameter. Exactly one of real/integer is set.
struct ParmEntry {
  const char* name;
  double cg_parameter::*real;
  int cg_parameter::*integer;
  double defaultValue;
  double lo, hi;        // admissible range
  bool loOpen, hiOpen;  // true: the bound itself is excluded
};

const double INF = HUGE_VAL;
const int INT_CAP = 1000000000;  // integers beyond this are rejected

// In the order of the lines of the tuning file.
const ParmEntry PARMS[] = {
    {"delta", &cg_parameter::delta, nullptr, 0.1, 0.0, 0.5, true, true},
    {"sigma", &cg_parameter::sigma, nullptr, 0.9, 0.0, 1.0, true, true},
    {"eps", &cg_parameter::eps, nullptr, 1e-6, 0.0, INF, false, true},
    {"gamma", &cg_parameter::gamma, nullptr, 0.66, 0.0, 1.0, true, true},
    {"rho", &cg_parameter::rho, nullptr, 5.0, 1.0, INF, true, true},
    {"eta", &cg_parameter::eta, nullptr, 0.01, 0.0, INF, true, true},
    {"psi0", &cg_parameter::psi0, nullptr, 0.01, 0.0, INF, true, true},
    {"psi1", &cg_parameter::psi1, nullptr, 0.1, 0.0, 1.0, true, true},
    {"psi2", &cg_parameter::psi2, nullptr, 2.0, 0.0, INF, true, true},
    {"QuadCutOff", &cg_parameter::QuadCutOff, nullptr, 1e-12, 0.0, INF, false, true},
    {"StopFac", &cg_parameter::StopFac, nullptr, 0.0, 0.0, INF, false, true},
    {"AWolfeFac", &cg_parameter::AWolfeFac, nullptr, 1e-3, 0.0, INF, false, true},
    {"restart_fac", &cg_parameter::restart_fac, nullptr, 1.0, 0.0, INF, true, true},
    {"maxit_fac", &cg_parameter::maxit_fac, nullptr, 500.0, 0.0, INF, true, true},
    {"feps", &cg_parameter::feps, nullptr, 0.0, 0.0, INF, false, true},
    {"Qdecay", &cg_parameter::Qdecay, nullptr, 0.7, 0.0, 1.0, false, false},
    {"nexpand", nullptr, &cg_parameter::nexpand, 50, 1, INT_CAP, false, false},
    {"nsecant", nullptr, &cg_parameter::nsecant, 50, 1, INT_CAP, false, false},
    {"PertRule", nullptr, &cg_parameter::PertRule, 1, 0, 1, false, false},
    {"QuadStep", nullptr, &cg_parameter::QuadStep, 1, 0, 1, false, false},
    {"PrintLevel", nullptr, &cg_parameter::PrintLevel, 0, 0, INT_CAP, false, false},
    {"PrintFinal", nullptr, &cg_parameter::PrintFinal, 0, 0, 1, false, false},
    {"StopRule", nullptr, &cg_parameter::StopRule, 1, 0, 1, false, false},
    {"AWolfe", nullptr, &cg_parameter::AWolfe, 1, 0, 1, false, false},
    {"Step", nullptr, &cg_parameter::Step, 0, 0, 1, false, false},
    {"debug", nullptr, &cg_parameter::debug, 0, 0, 1, false, false},
};
const int NPARMS = sizeof(PARMS) / sizeof(PARMS[0]);

bool inRange(const ParmEntry& e, double v) {
  if (!std::isfinite(v)) return false;
  if (e.loOpen ? !(v > e.lo) : !(v >= e.lo)) return false;
  if (e.hiOpen ? !(v < e.hi) : !(v <= e.hi)) return false;
  if (e.integer && v != std::floor(v)) return false;
  return true;
}

double get(const cg_parameter& p, const ParmEntry& e) {
  return e.real ? p.*(e.real) : static_cast<double>(p.*(e.integer));
}

void set(cg_parameter& p, const ParmEntry& e, double v) {
  if (e.real)
    p.*(e.real) = v;
  else
    p.*(e.integer) = static_cast<int>(v);
}

// Reads one line into buf (at most CG_PARM_MAX_LINE characters, NUL
// terminated). Returns 1 for a line, 0 at end of file before any
// character, -1 for a line that is too long.
int readLine(FILE* fp, char* buf) {
  int len = 0;
  int c = std::getc(fp);
  if (c == EOF) return 0;
  while (c != EOF && c != '\n') {
    if (len == CG_PARM_MAX_LINE) return -1;
    // An embedded NUL would end the text early; make it a blank.
    buf[len++] = (c == '\0') ? ' ' : static_cast<char>(c);
    c = std::getc(fp);
  }
  buf[len] = '\0';
  return 1;
}

}  // namespace

void cg_default(cg_parameter* parm) {
  if (!parm) return;
  for (int i = 0; i < NPARMS; ++i) set(*parm, PARMS[i], PARMS[i].defaultValue);
  parm->theta = 0.5;
  parm->max_line_eval = 100;
  parm->iteration_fn = nullptr;
  parm->iteration_data = nullptr;
}

int cg_check_parm(const cg_parameter* parm) {
  if (!parm) return CG_PARM_OUT_OF_RANGE;
  for (int i = 0; i < NPARMS; ++i)
    if (!inRange(PARMS[i], get(*parm, PARMS[i]))) return CG_PARM_OUT_OF_RANGE;
  if (parm->sigma < parm->delta) return CG_PARM_OUT_OF_RANGE;
  if (!(parm->theta > 0.0 && parm->theta < 1.0)) return CG_PARM_OUT_OF_RANGE;
  if (parm->max_line_eval < 1) return CG_PARM_OUT_OF_RANGE;
  return CG_PARM_OK;
}

int cg_read_parm(const char* path, cg_parameter* parm) {
  if (!path || !parm) return CG_PARM_NO_FILE;
  FILE* fp = std::fopen(path, "r");
  if (!fp) return CG_PARM_NO_FILE;

  cg_parameter p = *parm;
  char line[CG_PARM_MAX_LINE + 1];
  int status = CG_PARM_OK;
  for (int i = 0; i < NPARMS && status == CG_PARM_OK; ++i) {
    int r = readLine(fp, line);
    if (r == 0) {
      status = CG_PARM_BAD_VALUE;
    } else if (r < 0) {
      status = CG_PARM_LINE_TOO_LONG;
    } else {
      char* end = line;
      double v = std::strtod(line, &end);
      if (end == line)
        status = CG_PARM_BAD_VALUE;
      else if (!inRange(PARMS[i], v))
        status = CG_PARM_OUT_OF_RANGE;
      else
        set(p, PARMS[i], v);
    }
  }
  std::fclose(fp);

  if (status == CG_PARM_OK) status = cg_check_parm(&p);
  if (status == CG_PARM_OK) *parm = p;
  return status;
}
