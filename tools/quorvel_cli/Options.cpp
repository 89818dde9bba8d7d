/*
 * Turns the command line into a checked Settings object and prints the help from the same tables.
 * Options come from two places: the shared settings table, whose values pass through checkSetting,
 * and the program's own list, whose entries each carry a small function that stores the value.
 * Parsing handles the arguments from left to right, and the checks that need the whole line, such
 * as required files and the fit with the model type, run only afterwards. Wrong input is thrown as
 * UsageError, while warnings are collected in the Settings for the caller.
 */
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

// One row serves both parsing and help. The apply functions capture nothing, which lets them
// convert to plain function pointers in a constant table.
struct OptionSpec {
  const char* name;   // without the leading "--"
  const char* value;  // placeholder of the value; null for a flag
  unsigned commands;  // CMD_TRAIN, CMD_TEST or both
  const char* help;
  Apply apply;
};

[[noreturn]] void bad(const std::string& option, const std::string& value, const char* expected) {
  throw UsageError("--" + option + ": '" + value + "' is not " + expected);
}

// Library messages read "Quorvel: ...\n"; shown here without both.
std::string plain(std::string m) {
  // The prefix is nine characters with its space, and is removed only at the very start of the
  // message.
  if (m.compare(0, 9, "Quorvel: ") == 0) m.erase(0, 9);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// The program's own options (the toolbox settings come from the table).
const OptionSpec kOptions[] = {
    {"model", "crf|hcrf|ghcrf|ldcrf", CMD_BOTH, "model type (required; fhcrf = ldcrf)",
     [](Settings& s, const std::string& v) {
       if (!findToolboxType(v)) throw UsageError("--model: " + plain(invalidModelTypeMessage(v)));
       // The alias is replaced at once, so later lookups and checks see only ldcrf.
       s.model = v == "fhcrf" ? "ldcrf" : v;
     }},
    {"timing", nullptr, CMD_BOTH, "times (reading, training, exchanges, testing) on standard error",
     [](Settings& s, const std::string&) { s.timing = true; }},
    {"exchange", "gather|fold", CMD_TRAIN,
     "under mpirun: combine block sums by a rank-ordered fold of F+1 doubles a message (default) "
     "or MPI_Allgatherv of every block",
     [](Settings& s, const std::string& v) {
       // bad() throws, so the assignment below is reached only with one of the two accepted words.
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
    {"weights-out", "FILE", CMD_TRAIN,
     "also write the model file with exact weights (17 significant digits; test and loadModel "
     "read it with the features file)",
     [](Settings& s, const std::string& v) { s.weightsOut = v; }},
    {"output", "FILE", CMD_TEST, "per-frame (or per-sequence) output file",
     [](Settings& s, const std::string& v) { s.outputFile = v; }},
    {"stats", "FILE", CMD_TEST, "append the report to this file instead of printing it",
     [](Settings& s, const std::string& v) { s.statsFile = v; }},
    {"help", nullptr, CMD_BOTH, "this text",
     [](Settings& s, const std::string&) { s.help = true; }},
};

// The commands a table setting applies to.
unsigned settingCommands(const Setting& t) {
  // Every table setting is accepted by train; test takes only those marked atTest.
  return t.atTest ? CMD_BOTH : CMD_TRAIN;
}

std::string lower(std::string v) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold for non-ASCII bytes.
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v;
}

// The placeholder of a setting's value in --help.
std::string placeholder(const Setting& t) {
  if (t.kind == SettingKind::Choice) {
    std::string p;
    for (const std::string& c : t.choices()) p += (p.empty() ? "" : "|") + lower(c);
    return p;
  }
  return t.kind == SettingKind::Integer ? "N" : "X";
}

// A command-line text as the table reads it. Choice names may be written
// in lower case (the command line's convention); numbers must be whole
// texts.
SettingInput inputOf(const Setting& t, const std::string& v) {
  // An empty text, as from "--name=", becomes the explicit empty input rather than a number or a
  // choice.
  if (v.empty()) return SettingInput::empty();
  if (t.kind == SettingKind::Choice) {
    // A lower-case match is replaced by the table's own spelling. Anything else, mixed case
    // included, goes on as typed for checkSetting to judge.
    for (const std::string& c : t.choices())
      if (v == lower(c)) return SettingInput::ofText(c);
    return SettingInput::ofText(v);
  }
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // "12x" stops at the x and "1e999" overflows; both are passed on as text, so that the verdict
  // comes from checkSetting rather than from a half-read number.
  if (*end != '\0' || errno == ERANGE) return SettingInput::ofText(v);
  return SettingInput::ofNumber(x);
}

// Checks one table setting and records it. An error throws before anything is stored; warnings are
// kept even when the value itself is not.
void applySetting(Settings& s, const Setting& t, const std::string& v) {
  const std::string where = "--" + std::string(t.option) + " '" + v + "': ";
  const SettingVerdict verdict = checkSetting(t, inputOf(t, v));
  if (!verdict.ok()) throw UsageError(where + plain(verdict.error) + " [" + verdict.errorId + "]");
  for (const SettingWarning& w : verdict.warnings)
    s.warnings.push_back(where + plain(w.text) + " [" + w.id + "]");
  // The verdict asks for the present value to stay, so neither the toolbox description nor the
  // list of given values is touched.
  if (verdict.keep) return;
  // Creation settings are written into s.toolbox right away and also listed in values below, so
  // given() finds them too.
  if (t.scope == SettingScope::Creation) {
    t.create(s.toolbox, verdict.value);
    if (std::strcmp(t.name, "optimizer") == 0) s.optimizer = verdict.value.text;
  }
  // A repeated option overwrites its earlier entry, found by the address of its table row. The
  // last value wins and values holds at most one entry per setting.
  for (auto& given : s.values)
    if (given.first == &t) {
      given.second = verdict.value;
      return;
    }
  s.values.emplace_back(&t, verdict.value);
}

// The checks that need the model type: hidden states, and the labels the
// model reads.
void checkForModel(const Settings& s) {
  // The dereference relies on --model having been checked: parseCommandLine refuses an empty model
  // first, and the option's own function refuses unknown names.
  const ToolboxType& type = *findToolboxType(s.model);
  for (const auto& v : s.values) {
    const std::string problem = settingTypeProblem(*v.first, type, v.second);
    if (!problem.empty())
      throw UsageError("--" + std::string(v.first->option) + ": " + plain(problem) +
                       " [quorvel:invalidValue]");
  }
  // Label files are demanded only for training; a test run may leave them out.
  if (s.command != CMD_TRAIN) return;
  LabelSlots slots;
  slots.frameLabels = !s.data.stateLabels.empty();
  slots.sequenceLabels = !s.data.sequenceLabels.empty();
  const std::string problem = checkLabelSlots(type, slots, "--data-labels", "--data-seqlabels");
  if (!problem.empty()) throw UsageError(plain(problem) + " [quorvel:missingLabels]");
}

const char* commandName(unsigned c) {
  return c == CMD_TRAIN ? "train" : "test";
}

}  // namespace

// Zero stands for no command and gives the short usage; otherwise the command is a bit mask that
// filters both tables.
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
  // Help texts start in column 30. A left part of 29 characters is padded with one space, while
  // one of 30 or more pushes its help onto an indented new line.
  auto line = [&out](std::string left, const std::string& help) {
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += "\n" + std::string(30, ' ');
    out << left << help << "\n";
  };
  // The model option must stay first in kOptions: it is printed ahead of the settings table and
  // skipped by address in the later loop.
  const OptionSpec& model = kOptions[0];
  line(std::string("  --") + model.name + " " + model.value, model.help);
  for (const Setting& t : settingsTable()) {
    if (!t.option || (settingCommands(t) & command) == 0) continue;
    // Settings with a flagValue show the value in brackets with "=", because the parser takes a
    // value for them only in that form.
    const std::string value = t.flagValue ? "[=" + placeholder(t) + "]" : " " + placeholder(t);
    line("  --" + std::string(t.option) + value,
         std::string(t.help) + " [default: " + t.shown + "]");
  }
  for (const OptionSpec& o : kOptions) {
    if (&o == &model || (o.commands & command) == 0) continue;
    line(std::string("  --") + o.name + (o.value ? std::string(" ") + o.value : ""), o.help);
  }
  return out.str();
}

Settings parseCommandLine(int argc, char** argv) {
  Settings s;
  if (argc < 2) throw UsageError("no command given (train or test)");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") {
    s.help = true;
    // This value is neither train nor test; passed to helpText it selects the general usage.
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
    // Rewriting the short form lets it run through the option table like any other flag.
    if (arg == "-h") arg = "--help";
    if (arg.compare(0, 2, "--") != 0) throw UsageError("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2), value;
    // Only the first "=" splits, so "--output=a=b" gives the value "a=b". "--output=" counts as an
    // inline empty value and does not take the next argument.
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // The settings table is asked first, so a name present in both tables would be handled as a
    // setting.
    if (const Setting* t = findSettingOption(name)) {
      if ((settingCommands(*t) & s.command) == 0)
        throw UsageError("--" + name + " does not apply to " + commandName(s.command));
      if (!inlineValue) {
        // A bare flag gets its stand-alone value and leaves the next argument alone, which is then
        // parsed as an option of its own.
        if (t->flagValue) {
          value = t->flagValue;
        } else {
          if (i + 1 >= argc)
            throw UsageError("--" + name + " needs a value (" + placeholder(*t) + ")");
          // The next argument is taken as it is, even if it begins with "--", and advancing i
          // keeps the loop from reading it again.
          value = argv[++i];
        }
      }
      applySetting(s, *t, value);
      continue;
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : kOptions)
      if (name == o.name) option = &o;
    if (!option) {
      std::vector<std::string> names;
      for (const OptionSpec& o : kOptions) names.push_back(o.name);
      for (const Setting& t : settingsTable())
        if (t.option) names.push_back(t.option);
      // Names from both tables are candidates for the suggestion; an empty answer drops the hint
      // from the message.
      const std::string near = nearestName(name, names);
      throw UsageError("unknown option '--" + name + "'" +
                       (near.empty() ? std::string() : " (did you mean '--" + near + "'?)"));
    }
    if ((option->commands & s.command) == 0)
      throw UsageError("--" + name + " does not apply to " + commandName(s.command));
    if (option->value) {
      if (!inlineValue) {
        if (i + 1 >= argc) throw UsageError("--" + name + " needs a value (" + option->value + ")");
        value = argv[++i];
      }
    } else if (inlineValue) {
      throw UsageError("--" + name + " takes no value");
    }
    option->apply(s, value);
  }
  // A help request skips the checks for required options, but a bad option anywhere on the line
  // has already thrown by now.
  if (s.help) return s;
  if (s.model.empty()) throw UsageError("--model is required");
  if (s.data.features.empty()) throw UsageError("--data-features is required");
  if (s.modelFile.empty() || s.featuresFile.empty())
    throw UsageError("--model-file and --features-file are required");
  // The names are compared as text. Both files are written by train, so one name for both cannot
  // work.
  if (s.modelFile == s.featuresFile)
    throw UsageError("--model-file and --features-file must differ");
  // This has to wait until the whole line is read, since --model may come after the settings that
  // depend on it.
  checkForModel(s);
  return s;
}

// Looks up by the setting's name, not its option text. Null means it was not given; otherwise the
// pointer leads into values and holds only while that list is unchanged.
const SettingValue* Settings::given(const char* name) const {
  for (const auto& v : values)
    if (std::strcmp(v.first->name, name) == 0) return &v.second;
  return nullptr;
}

}  // namespace cli
