// The settings of a toolbox, declared once: name, kind, default, allowed
// values, help text and how each is read and applied. The host's
// createToolbox/get/set, quorvel-cli's options and --help and the settings
// list of the host help are all driven by this table, so that every value
// is checked once, by the same rules, with the same messages.
#pragma once

#include <string>
#include <vector>

#include "toolbox/Toolbox.h"

enum class SettingKind {
  Integer,  // a whole number within [min, max]
  Real,     // a finite number within [min, max] (max may be infinite)
  Choice,   // one of a list of names
  Row       // read only: a row of numbers
};

enum class SettingScope {
  Creation,  // chosen at createToolbox (positional input), fixed afterwards
  Toolbox,   // get and set
  ReadOnly   // get only (statistics of the last training)
};

// A value as a caller gives it, before any check.
struct SettingInput {
  enum Kind { Empty, Number, Text, Other };
  Kind kind = Empty;
  double number = 0.0;  // Number: the first element
  size_t count = 0;     // Number: how many elements were given
  std::string text;     // Text

  static SettingInput empty() { return SettingInput(); }
  static SettingInput ofNumber(double v, size_t n = 1) {
    SettingInput in;
    in.kind = Number;
    in.number = v;
    in.count = n;
    return in;
  }
  static SettingInput ofText(const std::string& s) {
    SettingInput in;
    in.kind = Text;
    in.text = s;
    return in;
  }
  static SettingInput other() {
    SettingInput in;
    in.kind = Other;
    return in;
  }
};

// A checked value: the number (Integer, Real), the choice's index and name,
// or the numbers of a Row.
struct SettingValue {
  double number = 0.0;
  int choice = -1;
  std::string text;
  std::vector<double> row;  // Row
};

// An identified warning: the value was taken, but not as given.
struct SettingWarning {
  const char* id;
  std::string text;  // "Quorvel: ...", no final line end
};

struct Setting;

// What checking a value gave: an error (id and "Quorvel: ...\n" message),
// or a value to apply (unless `keep`: an empty value that leaves the setting
// as it is), with any warnings to show.
struct SettingVerdict {
  const char* errorId = nullptr;
  std::string error;
  bool keep = false;
  SettingValue value;
  std::vector<SettingWarning> warnings;
  bool ok() const { return errorId == nullptr; }
};

struct Setting {
  const char* name;    // as the host spells it ("maxIterations")
  const char* option;  // quorvel-cli option without "--" (null: not an option)
  SettingScope scope;
  bool atTest;  // used by test too (not by training alone)
  SettingKind kind;
  const char* subject;  // how messages name it; null: "Parameter '<name>'"
  double min, max;      // Integer, Real: the allowed range
  // Choice: the names, in the order help lists them.
  const std::vector<std::string>& (*choices)();
  // Choice: the name an unknown text gets, with a warning; null: an error.
  const char* fallback;
  // An empty value leaves the setting unchanged (Choice: so does a value
  // that is not text, with a warning); false: both are errors.
  bool emptyKeeps;
  const char* shown;  // the default as help shows it
  const char* help;   // one line of help
  // Extra rule on a number that passed the range: null or the broken rule
  // ("is too small: ...").
  const char* (*rule)(double value);
  // Current value of a toolbox (Toolbox, ReadOnly scopes).
  SettingValue (*get)(Toolbox& t);
  // Applies a checked value (Toolbox scope).
  void (*set)(Toolbox& t, const SettingValue& v);
  // Applies a checked value to what createToolbox builds (Creation scope).
  void (*create)(ToolboxSettings& s, const SettingValue& v);
  // A rule that depends on the model type (null: none): empty when the
  // value suits the type, else the message.
  std::string (*typeRule)(const ToolboxType& type, const SettingValue& v) = nullptr;
  // The value of the command-line option given alone, as a flag (null:
  // the option needs a value).
  const char* flagValue = nullptr;
  // The allowed values in words, where the range alone says too little
  // (null: from the range).
  const char* rangeText = nullptr;
};

// Every setting, in the order help lists them.
const std::vector<Setting>& settingsTable();
// The setting of a host name (exact match); null for any other name.
const Setting* findSetting(const std::string& name);
// The setting of a quorvel-cli option; null for any other option.
const Setting* findSettingOption(const std::string& option);

// Checks a value for a setting: kind, count, range, rule, choices.
SettingVerdict checkSetting(const Setting& s, const SettingInput& in);
// The same, then the row's rule for the model type.
SettingVerdict checkSettingFor(const Setting& s, const SettingInput& in, const ToolboxType& type);
// The row's rule for the model type on a checked value: empty when it suits.
std::string settingTypeProblem(const Setting& s, const ToolboxType& type, const SettingValue& v);

// A checked value as text: the choice's name, or the number in 17
// significant digits.
std::string settingValueText(const Setting& s, const SettingValue& v);
// "Parameter 'maxIterations'" or the row's subject.
std::string settingSubject(const Setting& s);
// The allowed values in words ("a whole number from 0 to 2147483647",
// "'fast' or 'exact'").
std::string settingRange(const Setting& s);

// The closest of `candidates` to `name`: the same name in another case,
// else one within a small edit distance; empty when none is close.
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates);
// "a, b, c" of the names.
std::string joinNames(const std::vector<std::string>& names, const char* separator = ", ");

// The message for a name that get (forSet false) or set does not know:
// it names the parameter, suggests the nearest and lists the valid ones.
std::string unknownParameterMessage(const std::string& name, bool forSet);

// The message for a model type that has no row in the factory table.
std::string invalidModelTypeMessage(const std::string& type);

// Sequence-label models (hcrf, ghcrf) take one label per sequence; the
// others one per frame.
bool usesSequenceLabels(const ToolboxType& type);

// What labels a data set came with, by input slot.
struct LabelSlots {
  bool frameLabels = false;       // the frame-label slot holds labels
  bool sequenceLabels = false;    // the sequence-label slot holds labels
  bool frameSlotNotCell = false;  // setData: a second input that is not a cell (ignored)
  bool fromFiles = false;         // loadData rather than setData
};

// Refuses labels in the wrong slot for the model type, or none: empty when
// fine, else the message. `frameSlot` and `sequenceSlot` name the slots as
// the caller's user knows them.
std::string checkLabelSlots(const ToolboxType& type, const LabelSlots& given, const char* frameSlot,
                            const char* sequenceSlot);

// The warning for labels that do not run 0..K-1 (a first label above 0 or
// values skipped): empty when they do. Frame labels for the per-frame
// models, sequence labels for the others.
std::string labelGapsWarning(const ToolboxType& type, const DataSet& data);

// The feature-type ids of a model type's layout, in layout order.
std::vector<int> layoutTypeIds(const ToolboxType& type);
// Refuses a model of another type than the toolbox's: by its type name when
// it carries one (null: none), else by the feature-type ids of its layout
// (null: not given). Empty when it fits, else the message.
std::string modelTypeProblem(const ToolboxType& toolbox, const std::string* modelType,
                             const std::vector<int>* layoutIds);
