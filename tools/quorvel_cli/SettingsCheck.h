// Start-up agreement of the processes of one job: the same command and the
// same settings everywhere, or a refusal before any work starts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Cluster.h"
#include "Options.h"

namespace cli {

// A command line refused at start-up; only `say` processes print it.
struct StartupRefusal : SharedFailure {
  StartupRefusal(const std::string& message, int exitStatus, bool speak)
      : SharedFailure(message), status(exitStatus), say(speak) {}
  int status;
  bool say;
};

// The settings that decide the result or the sequence of calls the
// processes make together (command, model, optimiser, sizes, every training
// setting, the exchange, which data files are given), as (option, value)
// pairs in a fixed order. Threads may differ (the bits do not depend on
// them), and so may the file names (each process may read its own copy;
// only process 0 writes).
std::vector<std::pair<std::string, std::string>> sharedSettings(const Settings& s);

// Several processes: first every process learns whether any command line
// was refused (usageProblem non-empty; the lowest such process reports
// it), then compares a digest of its shared settings with process 0's; on
// a mismatch process 0 names every differing option and the processes
// that hold each value. Throws StartupRefusal (status 2) on all processes.
void checkSameSettings(Cluster& c, const Settings& s, const std::string& usageProblem);

}  // namespace cli
