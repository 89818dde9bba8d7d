#include "Options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "toolbox/ToolboxFactory.h"

namespace cli {

namespace {

using Apply = void (*)(Settings&, const std::string&);

struct OptionSpec {
  const char* name;   // without the leading "--"
  const char* value;  // placeholder of the value; null for a flag; "[=...]" for an
                      // optional value given as --name=value
  unsigned commands;  // CMD_TRAIN, CMD_TEST or both
  const char* help;
  Apply apply;
};

[[noreturn]] void bad(const std::string& option, const std::string& value, const char* expected) {
  throw UsageError("--" + option + ": '" + value + "' is not " + expected);
}

int toInt(const char* option, const std::string& v, long long lo, long long hi,
          const char* expected) {
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || x < lo || x > hi) bad(option, v, expected);
  return static_cast<int>(x);
}

double toDouble(const char* option, const std::string& v) {
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(x))
    bad(option, v, "a finite number");
  return x;
}

// Stores the value of an option whose "has" flag tells that it was given.
template <class T>
void give(T& field, bool& given, T value) {
  field = value;
  given = true;
}

const OptionSpec kOptions[] = {
    {"model", "crf|hcrf|ghcrf|ldcrf", CMD_BOTH, "model type (required; fhcrf = ldcrf)",
     [](Settings& s, const std::string& v) {
       if (!findToolboxType(v)) bad("model", v, "one of crf, hcrf, ghcrf, ldcrf");
       s.model = v == "fhcrf" ? "ldcrf" : v;
     }},
    {"optimizer", "bfgs|cg|asa|lbfgs", CMD_BOTH, "optimiser (default bfgs)",
     [](Settings& s, const std::string& v) {
       s.toolbox.optimizerCode = optimizerCodeOf(v);
       if (s.toolbox.optimizerCode == OPTIMIZER_CODE_UNKNOWN)
         bad("optimizer", v, "one of bfgs, cg, asa, lbfgs");
       s.optimizer = v;
     }},
    {"hidden", "N", CMD_BOTH, "hidden states (hcrf, ghcrf: in all; ldcrf: per label; default 3)",
     [](Settings& s, const std::string& v) {
       s.toolbox.hiddenStates = toInt("hidden", v, 1, INT_MAX, "a positive integer");
     }},
    {"window", "N", CMD_BOTH, "half-width of the raw-feature window (default 0)",
     [](Settings& s, const std::string& v) {
       s.toolbox.windowSize = toInt("window", v, 0, INT_MAX, "an integer >= 0");
     }},
    {"regularization", "SIGMA", CMD_TRAIN, "sigma of the Gaussian prior; 0 = none (default 0)",
     [](Settings& s, const std::string& v) {
       give(s.regularization, s.hasRegularization, toDouble("regularization", v));
     }},
    {"max-iterations", "N", CMD_TRAIN, "iteration limit of the optimiser",
     [](Settings& s, const std::string& v) {
       give(s.maxIterations, s.hasMaxIterations,
            toInt("max-iterations", v, 0, INT_MAX, "an integer >= 0"));
     }},
    {"init", "NAME", CMD_TRAIN,
     "weight initialisation: zero, constant, random, mean, random_mean_stddev, gaussian "
     "(default random; ghcrf: gaussian)",
     [](Settings& s, const std::string& v) {
       std::string upper = v;
       for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       int code = 0;
       for (int k = INIT_ZERO; k <= INIT_GAUSSIAN; ++k)
         if (upper == weightInitTypeName(k)) code = k;
       if (code == 0)
         bad("init", v, "one of zero, constant, random, mean, random_mean_stddev, gaussian");
       give(s.initType, s.hasInit, code);
     }},
    {"seed", "N", CMD_TRAIN, "seed of the random initialisation; -1 = from the clock (default)",
     [](Settings& s, const std::string& v) {
       give(s.seed, s.hasSeed, toInt("seed", v, -1, INT_MAX, "an integer >= -1"));
     }},
    {"restarts", "N", CMD_TRAIN,
     "trainings from N random starts (seeded from --seed); the lowest objective is kept "
     "(default 1)",
     [](Settings& s, const std::string& v) {
       s.restarts = toInt("restarts", v, 1, 10000, "an integer from 1 to 10000");
     }},
    {"feature-scaling", nullptr, CMD_TRAIN,
     "standardise each raw feature with the training mean and standard deviation (kept in the "
     "model)",
     [](Settings& s, const std::string&) { s.featureScaling = true; }},
    {"min-range", "X", CMD_TRAIN, "lower end of random weights, value of constant (default -1)",
     [](Settings& s, const std::string& v) {
       give(s.minRange, s.hasMinRange, toDouble("min-range", v));
     }},
    {"max-range", "X", CMD_TRAIN, "upper end of random weights (default 1)",
     [](Settings& s, const std::string& v) {
       give(s.maxRange, s.hasMaxRange, toDouble("max-range", v));
     }},
    {"threads", "N", CMD_BOTH,
     "threads per process (default: hardware threads, at most 16, shared by the processes of a "
     "machine)",
     [](Settings& s, const std::string& v) {
       give(s.threads, s.hasThreads, toInt("threads", v, 1, 1024, "an integer from 1 to 1024"));
     }},
    {"inference", "fast|exact", CMD_BOTH, "chain inference (default fast)",
     [](Settings& s, const std::string& v) {
       if (v == "fast")
         s.inferenceMode = INFERENCE_FAST;
       else if (v == "exact")
         s.inferenceMode = INFERENCE_EXACT;
       else
         bad("inference", v, "fast or exact");
       s.hasInference = true;
     }},
    {"debug-level", "N", CMD_BOTH, "0 quiet, 1 summaries and report (default), 2 every evaluation",
     [](Settings& s, const std::string& v) {
       give(s.debugLevel, s.hasDebugLevel, toInt("debug-level", v, INT_MIN, INT_MAX, "an integer"));
     }},
    {"progress", "[=N]", CMD_TRAIN,
     "a progress line every N iterations (default 1; -1: at most one a second)",
     [](Settings& s, const std::string& v) {
       s.progress = v.empty() ? 1
                              : toInt("progress", v, -1, 1000000000,
                                      "a whole number N >= 1 (a line every N iterations) or -1");
       if (s.progress == 0) bad("progress", v, "a whole number N >= 1 or -1");
     }},
    {"timing", nullptr, CMD_BOTH, "times (reading, training, exchanges, testing) on standard error",
     [](Settings& s, const std::string&) { s.timing = true; }},
    {"exchange", "gather|fold", CMD_TRAIN,
     "under mpirun: combine block sums by a rank-ordered fold of F+1 doubles a message (default) "
     "or MPI_Allgatherv of every block",
     [](Settings& s, const std::string& v) {
       if (v != "gather" && v != "fold") bad("exchange", v, "gather or fold");
       s.exchangeMode = v;
     }},
    {"data-features", "FILE", CMD_BOTH, "raw features, one matrix block per sequence (required)",
     [](Settings& s, const std::string& v) { s.data.features = v; }},
    {"data-labels", "FILE", CMD_BOTH, "state labels per frame (crf, ldcrf)",
     [](Settings& s, const std::string& v) { s.data.stateLabels = v; }},
    {"data-seqlabels", "FILE", CMD_BOTH, "one label per sequence (hcrf, ghcrf)",
     [](Settings& s, const std::string& v) { s.data.sequenceLabels = v; }},
    {"data-adjacency", "FILE", CMD_BOTH, "adjacency matrix per sequence",
     [](Settings& s, const std::string& v) { s.data.adjacency = v; }},
    {"data-states", "FILE", CMD_BOTH, "states-per-node matrix per sequence",
     [](Settings& s, const std::string& v) { s.data.statesPerNode = v; }},
    {"model-file", "FILE", CMD_BOTH, "model file: written by train, read by test (required)",
     [](Settings& s, const std::string& v) { s.modelFile = v; }},
    {"features-file", "FILE", CMD_BOTH,
     "features (layout) file: written by train, read by test (required)",
     [](Settings& s, const std::string& v) { s.featuresFile = v; }},
    {"weights-out", "FILE", CMD_TRAIN, "also write every weight with 17 significant digits",
     [](Settings& s, const std::string& v) { s.weightsOut = v; }},
    {"output", "FILE", CMD_TEST, "per-frame (or per-sequence) output file",
     [](Settings& s, const std::string& v) { s.outputFile = v; }},
    {"stats", "FILE", CMD_TEST, "append the report to this file instead of printing it",
     [](Settings& s, const std::string& v) { s.statsFile = v; }},
    {"help", nullptr, CMD_BOTH, "this text",
     [](Settings& s, const std::string&) { s.help = true; }},
};

const char* commandName(unsigned c) {
  return c == CMD_TRAIN ? "train" : "test";
}

}  // namespace

std::string helpText(unsigned command) {
  std::ostringstream out;
  if (command == 0) {
    out << "usage: quorvel-cli train|test [options]   (quorvel-cli train --help for the options)\n"
           "  train  trains a model on the data files and writes the model and features files\n"
           "  test   loads them, labels the data files and prints the report\n"
           "Run under mpirun -np N to train across processes.\n";
    return out.str();
  }
  out << "usage: quorvel-cli " << commandName(command) << " [options]\n";
  for (const OptionSpec& o : kOptions) {
    if ((o.commands & command) == 0) continue;
    const bool optional = o.value && o.value[0] == '[';
    std::string left =
        std::string("  --") + o.name + (o.value ? std::string(optional ? "" : " ") + o.value : "");
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += "\n" + std::string(30, ' ');
    out << left << o.help << "\n";
  }
  return out.str();
}

Settings parseCommandLine(int argc, char** argv) {
  Settings s;
  if (argc < 2) throw UsageError("no command given (train or test)");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") {
    s.help = true;
    s.command = static_cast<Command>(0);
    return s;
  }
  if (cmd == "train")
    s.command = CMD_TRAIN;
  else if (cmd == "test")
    s.command = CMD_TEST;
  else
    throw UsageError("unknown command '" + cmd + "' (train or test)");

  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") arg = "--help";
    if (arg.compare(0, 2, "--") != 0) throw UsageError("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2), value;
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : kOptions)
      if (name == o.name) option = &o;
    if (!option) throw UsageError("unknown option '--" + name + "'");
    if ((option->commands & s.command) == 0)
      throw UsageError("--" + name + " does not apply to " + commandName(s.command));
    if (option->value && option->value[0] == '[') {
      // An optional value comes only as --name=value.
    } else if (option->value) {
      if (!inlineValue) {
        if (i + 1 >= argc) throw UsageError("--" + name + " needs a value (" + option->value + ")");
        value = argv[++i];
      }
    } else if (inlineValue) {
      throw UsageError("--" + name + " takes no value");
    }
    option->apply(s, value);
  }
  if (s.help) return s;
  if (s.model.empty()) throw UsageError("--model is required");
  if (s.data.features.empty()) throw UsageError("--data-features is required");
  if (s.modelFile.empty() || s.featuresFile.empty())
    throw UsageError("--model-file and --features-file are required");
  if (s.modelFile == s.featuresFile)
    throw UsageError("--model-file and --features-file must differ");
  return s;
}

}  // namespace cli
