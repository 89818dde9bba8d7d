// Command-line settings of quorvel-cli: the toolbox settings come from the
// one settings table (toolbox/Settings.h), the program's own options from a
// table here; both drive the parsing and --help.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DataShare.h"
#include "inference/InferenceEngine.h"
#include "toolbox/Settings.h"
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
  // The settings of the one table (createToolbox's and set's) given on the
  // command line, checked by its rules, in the order given; the toolbox's
  // own defaults stand for the others.
  std::vector<std::pair<const Setting*, SettingValue>> values;
  // Warnings of the checks ("... [quorvel:unknownValue]"), for standard error.
  std::vector<std::string> warnings;
  // The value given for a setting (by host name); null when not given.
  const SettingValue* given(const char* name) const;
  bool timing = false;
  std::string exchangeMode = "fold";
  // files
  DataFiles data;
  std::string modelFile, featuresFile;  // written by train, read by test
  std::string weightsOut;               // train: a second model file with exact weights
  std::string outputFile, statsFile;    // test
};

// Parses argv[1..]; throws UsageError with a message for anything wrong.
Settings parseCommandLine(int argc, char** argv);

// The --help text for one command (0: the overview of both).
std::string helpText(unsigned command);

}  // namespace cli
