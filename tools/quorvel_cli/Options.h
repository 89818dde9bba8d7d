// Command-line settings of quorvel-cli, declared once in a table that drives
// both the parsing and --help.
#pragma once

#include <stdexcept>
#include <string>

#include "DataShare.h"
#include "inference/InferenceEngine.h"
#include "toolbox/Toolbox.h"

namespace cli {

// A mistake on the command line (exit status 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum Command : unsigned { CMD_TRAIN = 1u, CMD_TEST = 2u, CMD_BOTH = 3u };

struct Settings {
  Command command = CMD_TRAIN;
  bool help = false;
  // createToolbox
  std::string model;  // crf, hcrf, ghcrf, ldcrf (fhcrf)
  std::string optimizer = "bfgs";
  ToolboxSettings toolbox;  // optimiser code, hidden states, window
  // set; "has" flags keep the toolbox's own default when not given
  bool hasRegularization = false, hasMaxIterations = false, hasInit = false, hasSeed = false,
       hasThreads = false, hasInference = false, hasDebugLevel = false, hasMinRange = false,
       hasMaxRange = false;
  double regularization = 0.0;
  int maxIterations = 0;
  int initType = 0;
  int seed = -1;
  int threads = 1;
  int inferenceMode = INFERENCE_FAST;
  int debugLevel = 1;
  double minRange = -1.0, maxRange = 1.0;
  int restarts = 1;             // starts of a training; the lowest objective is kept
  bool featureScaling = false;  // standardise the raw features (kept in the model)
  int progress = 0;             // the toolbox's progress level (0: off)
  bool timing = false;
  std::string exchangeMode = "fold";
  // files
  DataFiles data;
  std::string modelFile, featuresFile;  // written by train, read by test
  std::string weightsOut;               // train: every weight at full precision
  std::string outputFile, statsFile;    // test
};

// Parses argv[1..]; throws UsageError with a message for anything wrong.
Settings parseCommandLine(int argc, char** argv);

// The --help text for one command (0: the overview of both).
std::string helpText(unsigned command);

}  // namespace cli
