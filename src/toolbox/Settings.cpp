/*
 * Describes each setting of a toolbox as one row of a table and derives lookup, checking, range
 * texts and messages from these rows. A caller finds a row by name or option and passes the input
 * through checkSettingFor, which checks the value first and then its fit to the toolbox type. The
 * resulting verdict carries a value, a request to keep the current one, warnings or an error; the
 * row's own functions then read or apply the value. Further functions suggest near names for
 * misspellings, and check label slots, gaps in the label numbers and the match of a model with a
 * toolbox.
 */
#include "toolbox/Settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"
#include "optimizers/Optimizer.h"
#include "toolbox/ToolboxFactory.h"

namespace {

// As an upper bound this makes settingRange write "or more" for a Real row. Infinity itself
// satisfies x <= max, so checkNumber has to test for finite values separately.
const double kInf = std::numeric_limits<double>::infinity();
// Largest magnitude of the initial weight range: squares and sums of such
// weights stay finite.
const double kMaxRange = 1e100;

// Sets the number alone, which is the member that Integer and Real rows use; toInt and
// settingValueText read it back from there.
SettingValue number(double v) {
  SettingValue out;
  out.number = v;
  return out;
}

// An index outside the list is kept in choice but leaves text as constructed. The getter of
// weightsInitType uses this with -1 for a code that has no name.
SettingValue choiceValue(const std::vector<std::string>& names, int index) {
  SettingValue out;
  out.choice = index;
  if (index >= 0 && index < static_cast<int>(names.size())) out.text = names[index];
  return out;
}

// Expects a value that checkNumber has accepted for an Integer row: whole, and within bounds that
// fit an int. A double outside the range of int would make this cast undefined.
int toInt(const SettingValue& v) {
  return static_cast<int>(v.number);
}

// The list is built at the first call. The table stores the address of this function, not the
// names, so setting up the table doesn't call optimizerNames().
const std::vector<std::string>& optimizerChoices() {
  static const std::vector<std::string> names = optimizerNames();
  return names;
}

// The position in this list is the code minus INIT_ZERO, and the get and set of weightsInitType
// convert in both directions by that rule. The codes from INIT_ZERO to INIT_GAUSSIAN therefore
// have to stay consecutive.
const std::vector<std::string>& initChoices() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int code = INIT_ZERO; code <= INIT_GAUSSIAN; ++code) v.push_back(weightInitTypeName(code));
    return v;
  }();
  return names;
}

// The order matters: the row of inferenceMode takes index 1 as exact and the other index as fast.
const std::vector<std::string>& inferenceChoices() {
  static const std::vector<std::string> names = {"fast", "exact"};
  return names;
}

// The order matters here too: index 1 means viterbi in the get, the set and the type rule of the
// decoding row.
const std::vector<std::string>& decodingChoices() {
  static const std::vector<std::string> names = {"marginal", "viterbi"};
  return names;
}

// Model files keep two decimals or 17 significant digits, nothing between.
const char* modelPrecisionRule(double v) {
  // The row's bounds 2 and 17 would also let 3 to 16 pass. This rule runs after the range check
  // and refuses them.
  if (v != MODEL_PRECISION_FIXED2 && v != MODEL_PRECISION_EXACT)
    return "must be 2 (two decimals) or 17 (17 significant digits, exact)";
  return nullptr;
}

// sigma: the objective divides by sigma^2; 0 turns the term off.
const char* regularizationRule(double v) {
  // Two cases are refused. For v = 1e-200 the square underflows to 0, and for v = 1e-155 it is
  // about 1e-310, whose reciprocal exceeds the largest double. The test v > 0 comes first so that
  // an exact 0 is accepted.
  const double s2 = v * v;
  if (v > 0 && !(s2 > 0 && std::isfinite(1.0 / s2)))
    return "is too small: 1/regularization^2 overflows (0 turns regularization off)";
  return nullptr;
}

using S = SettingScope;
using K = SettingKind;

// A double holds INT_MAX exactly, so settingRange can recognise this bound by comparison and write
// "or more". It also keeps accepted whole numbers within what toInt can convert.
const double big = INT_MAX;

// The rows: name, option, scope, used by test, kind, subject, min, max,
// choices, fallback, empty keeps, default shown, help, rule, get, set,
// create, and the optional fields at the end of Setting.
const Setting kSettings[] =
    {
        // Chosen at createToolbox.
        {"optimizer", "optimizer", S::Creation, true, K::Choice, "Optimizer", 0, 0,
         optimizerChoices, "bfgs", true, "bfgs",
         "optimiser: lbfgs (limited-memory BFGS, memory linear in the weights; recommended), bfgs, "
         "cg (conjugate gradients), asa (simulated annealing), sgd (stochastic gradient descent, "
         "one iteration = one epoch)",
         nullptr, nullptr, nullptr,
         [](ToolboxSettings& s, const SettingValue& v) {
           // Goes by the name and not by v.choice, so the order of optimizerNames() doesn't have
           // to match the optimizer codes.
           s.optimizerCode = optimizerCodeOf(v.text);
         }},
        {"hiddenStates", "hidden", S::Creation, true, K::Integer, "Number of hidden states", 1, big,
         nullptr, nullptr, true, "3",
         "hidden states (hcrf, ghcrf: in all; ldcrf: per label; not for crf)", nullptr, nullptr,
         nullptr, [](ToolboxSettings& s, const SettingValue& v) { s.hiddenStates = toInt(v); },
         [](const ToolboxType& t, const SettingValue&) {
           // An empty string means no objection. The value plays no part: for a type without
           // hidden states each given number is refused, while an empty input never gets here
           // because checkSettingFor returns on keep.
           if (t.hiddenStates) return std::string();
           return "Quorvel: Number of hidden states does not apply to " + std::string(t.name) +
                  ", which has none: leave it out (createToolbox: an empty third input, []).\n";
         }},
        {"windowSize", "window", S::Creation, true, K::Integer, "Window size", 0, big, nullptr,
         nullptr, true, "0",
         "the raw features of this many frames on each side are features of a frame too", nullptr,
         nullptr, nullptr,
         [](ToolboxSettings& s, const SettingValue& v) { s.windowSize = toInt(v); }},
        // get and set.
        {"maxIterations", "max-iterations", S::Toolbox, false, K::Integer, nullptr, 0, big, nullptr,
         nullptr, true, "200 (bfgs, lbfgs); cg, asa: -1 = their own limit",
         "iteration limit of the optimiser", nullptr,
         [](Toolbox& t) { return number(t.getMaxNbIteration()); },
         [](Toolbox& t, const SettingValue& v) { t.setMaxNbIteration(toInt(v)); }, nullptr},
        {"regularization", "regularization", S::Toolbox, false, K::Real, nullptr, 0, kInf, nullptr,
         nullptr, true, "0 (none)",
         "sigma of the Gaussian prior: objective + |w|^2 / (2 sigma^2); try 1 to 10",
         regularizationRule, [](Toolbox& t) { return number(t.getRegularization()); },
         [](Toolbox& t, const SettingValue& v) { t.setRegularization(v.number); }, nullptr},
        {"weightsInitType", "init", S::Toolbox, false, K::Choice, nullptr, 0, 0, initChoices,
         "RANDOM", true, "RANDOM (ghcrf: GAUSSIAN)",
         "start of training: CONSTANT = all minRangeWeights, RANDOM = uniform in the range",
         nullptr,
         [](Toolbox& t) {
           // A stored code outside the named range is reported as index -1 with no text, instead
           // of being given the name of some other start.
           const int code = t.getWeightInitType();
           const bool named = code >= INIT_ZERO && code <= INIT_GAUSSIAN;
           return choiceValue(initChoices(), named ? code - INIT_ZERO : -1);
         },
         [](Toolbox& t, const SettingValue& v) { t.setWeightInitType(INIT_ZERO + v.choice); },
         nullptr},
        {"minRangeWeights", "min-range", S::Toolbox, false, K::Real, nullptr, -kMaxRange, kMaxRange,
         nullptr, nullptr, true, "-1", "lower end of random weights, value of CONSTANT", nullptr,
         [](Toolbox& t) { return number(t.getMinRangeWeights()); },
         [](Toolbox& t, const SettingValue& v) { t.setMinRangeWeights(v.number); }, nullptr},
        {"maxRangeWeights", "max-range", S::Toolbox, false, K::Real, nullptr, -kMaxRange, kMaxRange,
         nullptr, nullptr, true, "1", "upper end of random weights", nullptr,
         [](Toolbox& t) { return number(t.getMaxRangeWeights()); },
         [](Toolbox& t, const SettingValue& v) { t.setMaxRangeWeights(v.number); }, nullptr},
        {"randomSeed", "seed", S::Toolbox, false, K::Integer, nullptr, -1, big, nullptr, nullptr,
         false, "-1 (from the clock)",
         "seed of every start that draws; 0 or more gives the same numbers on every run", nullptr,
         [](Toolbox& t) { return number(t.getRandomSeed()); },
         [](Toolbox& t, const SettingValue& v) { t.setRandomSeed(toInt(v)); }, nullptr},
        {"debugLevel", "debug-level", S::Toolbox, true, K::Integer, nullptr, 0, big, nullptr,
         nullptr, true, "1",
         "0 silent, 1 summaries and the test report, 2 and more every evaluation", nullptr,
         [](Toolbox& t) { return number(t.getDebugLevel()); },
         [](Toolbox& t, const SettingValue& v) { t.setDebugLevel(toInt(v)); }, nullptr},
        {"progress",
         "progress",
         S::Toolbox,
         false,
         K::Integer,
         nullptr,
         -1,
         big,
         nullptr,
         nullptr,
         false,
         "0 (off)",
         "N >= 1: a line every N iterations; -1: at most one line a second; and a last line",
         nullptr,
         [](Toolbox& t) { return number(t.getProgress()); },
         [](Toolbox& t, const SettingValue& v) { t.setProgress(toInt(v)); },
         nullptr,
         nullptr,
         "1",
         "0 (off), a whole number N >= 1 (a line every N iterations) or -1 (at most one line a "
         "second)"},
        {"inferenceMode", "inference", S::Toolbox, true, K::Choice, nullptr, 0, 0, inferenceChoices,
         nullptr, false, "fast", "chain inference: fast, or exact (log space throughout)", nullptr,
         [](Toolbox& t) {
           // Each mode other than INFERENCE_EXACT is reported as fast.
           return choiceValue(inferenceChoices(), t.getInferenceMode() == INFERENCE_EXACT ? 1 : 0);
         },
         [](Toolbox& t, const SettingValue& v) {
           t.setInferenceMode(v.choice == 1 ? INFERENCE_EXACT : INFERENCE_FAST);
         },
         nullptr},
        {"decoding", "decoding", S::Toolbox, true, K::Choice, nullptr, 0, 0, decodingChoices,
         nullptr, false, "marginal",
         "crf, ldcrf: labels of each frame's largest marginal, or of the most probable path "
         "(viterbi)",
         nullptr,
         [](Toolbox& t) {
           return choiceValue(decodingChoices(), t.getDecoding() == DECODING_VITERBI ? 1 : 0);
         },
         [](Toolbox& t, const SettingValue& v) {
           t.setDecoding(v.choice == 1 ? DECODING_VITERBI : DECODING_MARGINAL);
         },
         nullptr,
         // hcrf and ghcrf choose one label per sequence: there is no path to decode.
         [](const ToolboxType& t, const SettingValue& v) {
           // Only the combination of viterbi with one of the two sequence-label classes is
           // refused; marginal is accepted for each type.
           if (v.choice != 1 || !(t.cls == ToolboxClass::HCRF || t.cls == ToolboxClass::GHCRF))
             return std::string();
           return std::string(
               "Quorvel: Parameter 'decoding' 'viterbi' applies to crf and ldcrf only.\n");
         }},
        {"modelPrecision", "model-precision", S::Toolbox, false, K::Integer, nullptr, 2, 17,
         nullptr, nullptr, false, "2",
         "weights in model files: 2 digits after the point, or 17 significant digits (exact)",
         modelPrecisionRule, [](Toolbox& t) { return number(t.getModelPrecision()); },
         [](Toolbox& t, const SettingValue& v) { t.setModelPrecision(toInt(v)); }, nullptr},
        {"numThreads", "threads", S::Toolbox, true, K::Integer, nullptr, 1, 1024, nullptr, nullptr,
         false, "hardware threads, at most 16", "threads for training and testing", nullptr,
         [](Toolbox& t) { return number(t.getNumThreads()); },
         [](Toolbox& t, const SettingValue& v) { t.setNumThreads(toInt(v)); }, nullptr},
        {"numRestarts", "restarts", S::Toolbox, false, K::Integer, nullptr, 1, 10000, nullptr,
         nullptr, true, "1", "trainings from this many random starts; the lowest objective is kept",
         nullptr, [](Toolbox& t) { return number(t.getNumRestarts()); },
         [](Toolbox& t, const SettingValue& v) { t.setNumRestarts(toInt(v)); }, nullptr},
        {"featureScaling",
         "feature-scaling",
         S::Toolbox,
         false,
         K::Integer,
         nullptr,
         0,
         1,
         nullptr,
         nullptr,
         true,
         "0",
         "1: standardise every raw feature with the training mean and deviation (kept in the "
         "model)",
         nullptr,
         [](Toolbox& t) { return number(t.getFeatureScaling() ? 1 : 0); },
         [](Toolbox& t, const SettingValue& v) { t.setFeatureScaling(toInt(v) == 1); },
         nullptr,
         nullptr,
         "1",
         "0 or 1"},
        // Statistics of the last training (of its kept start).
        {"statsNbIterations", nullptr, S::ReadOnly, false, K::Integer, nullptr, 0, 0, nullptr,
         nullptr, false, "0", "iterations of the last training", nullptr,
         [](Toolbox& t) { return number(t.getRunStatistics().iterations); }, nullptr, nullptr},
        {"statsFunctionError", nullptr, S::ReadOnly, false, K::Real, nullptr, 0, 0, nullptr,
         nullptr, false, "0", "final objective of the last training", nullptr,
         [](Toolbox& t) { return number(t.getRunStatistics().functionError); }, nullptr, nullptr},
        {"statsNormGradient", nullptr, S::ReadOnly, false, K::Real, nullptr, 0, 0, nullptr, nullptr,
         false, "0", "sum of squared final weights of the last training", nullptr,
         [](Toolbox& t) { return number(t.getRunStatistics().normGradient); }, nullptr, nullptr},
        {"statsGradientNorm", nullptr, S::ReadOnly, false, K::Real, nullptr, 0, 0, nullptr, nullptr,
         false, "0", "norm of the final gradient of the last training", nullptr,
         [](Toolbox& t) { return number(t.getRunStatistics().gradientNorm); }, nullptr, nullptr},
        {"statsRestartObjectives", nullptr, S::ReadOnly, false, K::Row, nullptr, 0, 0, nullptr,
         nullptr, false, "[]", "final objective of every start of the last training", nullptr,
         [](Toolbox& t) {
           // The result is a list, so it goes into row and not into number; settingValueText
           // prints it from there for the Row kind.
           SettingValue v;
           v.row = t.getRestartObjectives();
           return v;
         },
         nullptr, nullptr},
        {"statsBestRestart", nullptr, S::ReadOnly, false, K::Integer, nullptr, 0, 0, nullptr,
         nullptr, false, "0", "the kept start of the last training (from 1; 0 before any)", nullptr,
         [](Toolbox& t) { return number(t.getBestRestart() + 1); }, nullptr, nullptr},
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can have for bytes outside ASCII.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Levenshtein distance, one row at a time.
size_t editDistance(const std::string& a, const std::string& b) {
  // After pass i, row[j] is the distance between the first i characters of a and the first j of b.
  // Before the first pass a contributes nothing, so reaching j characters takes j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value of the previous pass at j - 1, which the new value overwrites before the
    // next column needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three candidates are dropping a character of a, inserting one of b, and matching or
      // replacing. From "bfgs" to "lbfgs" is 1; two swapped neighbours count as 2, as in "bgfs"
      // against "bfgs".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Meant for messages: 15 digits show 0.1 as 0.1, where the 17 digits of settingValueText give
// 0.10000000000000001. Use that function where the value has to be read back exactly.
std::string formatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string out = buf;  // 1e+100 reads 1e100
  const size_t plus = out.find("e+");
  if (plus != std::string::npos) out.erase(plus + 1, 1);
  return out;
}

// Commas separate the names except before the last one, which gets "or": two names give 'fast' or
// 'exact', three give 'a', 'b' or 'c'. A single name stands without a separator.
std::string quoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

// The text passed in continues a sentence that starts with the subject and has no full stop, since
// that is added here. "must not be NaN" for windowSize becomes "Quorvel: Window size must not be
// NaN." The texts returned by a row's rule have to follow the same form.
SettingVerdict failed(const Setting& s, const std::string& what) {
  SettingVerdict v;
  v.errorId = "quorvel:invalidValue";
  v.error = "Quorvel: " + settingSubject(s) + " " + what + ".\n";
  return v;
}

// The checks run from the shape of the input to its value, so that the message names the first
// thing that is wrong. The row's rule comes last and can rely on a finite number within the
// bounds, whole for an Integer row.
SettingVerdict checkNumber(const Setting& s, const SettingInput& in) {
  if (in.kind == SettingInput::Empty) {
    if (s.emptyKeeps) {
      // With keep set, the value in the verdict is not filled in. A caller has to test keep before
      // it applies the value, as checkSettingFor does before it asks the type rule.
      SettingVerdict v;
      v.keep = true;
      return v;
    }
    return failed(s, "needs a value (an empty array was given)");
  }
  if (in.kind != SettingInput::Number) return failed(s, "must be a number");
  if (in.count > 1)
    return failed(s, "must be a single number (an array of " + std::to_string(in.count) +
                         " values was given)");
  const double x = in.number;
  // NaN fails every comparison and would otherwise be reported as a range error.
  if (std::isnan(x)) return failed(s, "must not be NaN");
  // The finite test matters for regularization, whose upper bound is infinite: an infinite input
  // passes both comparisons and is stopped only here.
  const bool inRange = x >= s.min && x <= s.max && std::isfinite(x);
  if (!inRange || (s.kind == SettingKind::Integer && x != std::floor(x)))
    return failed(s, "must be " + settingRange(s));
  if (s.rule)
    if (const char* broken = s.rule(x)) return failed(s, broken);
  SettingVerdict v;
  v.value.number = x;
  return v;
}

// Two fields of the row decide how strict this is. Where emptyKeeps is set, input that is not text
// keeps the current choice; where a fallback is given, an unknown name is replaced by it with a
// warning. The optimizer and weightsInitType have both, while inferenceMode and decoding have
// neither and answer with an error.
SettingVerdict checkChoice(const Setting& s, const SettingInput& in) {
  const std::vector<std::string>& names = s.choices();
  SettingVerdict v;
  if (in.kind != SettingInput::Text) {
    if (!s.emptyKeeps) return failed(s, "must be " + settingRange(s));
    // Holds for an empty input, which passes silently, and for a number or other non-text input,
    // which is ignored with a warning.
    v.keep = true;
    if (in.kind != SettingInput::Empty) {
      std::string text = "Quorvel: " + settingSubject(s) + " takes a text (" + settingRange(s) +
                         "); the value given is not text and is ignored";
      // At creation there is no earlier choice to keep, so the message names what will be used. A
      // Creation row of kind Choice with emptyKeeps therefore needs a fallback, as a null pointer
      // can't be made into a string.
      if (s.scope == SettingScope::Creation) text += ": using '" + std::string(s.fallback) + "'";
      v.warnings.push_back({"quorvel:ignoredValue", text + "."});
    }
    return v;
  }
  // The comparison is exact: "BFGS" does not match "bfgs" and goes on to the fallback, though
  // nearestName will then suggest the right spelling.
  for (size_t i = 0; i < names.size(); ++i)
    if (in.text == names[i]) return v.value = choiceValue(names, static_cast<int>(i)), v;
  if (!s.fallback)
    return failed(s, "must be " + settingRange(s) + " ('" + in.text + "' was given)");
  // The documented fallback stays, said aloud.
  const std::string near = nearestName(in.text, names);
  // A Creation subject is lowered as a whole, giving "Unknown optimizer 'x'". For other rows only
  // the first letter is lowered, since the subject contains the parameter name and
  // 'weightsInitType' has to keep its capitals.
  std::string text = s.scope == SettingScope::Creation
                         ? "Quorvel: Unknown " + lower(settingSubject(s)) + " '" + in.text + "'"
                         : "Quorvel: Unknown value '" + in.text + "' of " +
                               lower(settingSubject(s).substr(0, 1)) + settingSubject(s).substr(1);
  if (!near.empty()) text += " (did you mean '" + near + "'? names are case-sensitive)";
  text += ": using '" + std::string(s.fallback) + "'. Valid: " + quoted(names) + ".";
  v.warnings.push_back({"quorvel:unknownValue", text});
  // The fallback has to be spelled exactly as in the row's choices. If it were missing there, the
  // index would be one past the end and the text would stay unset.
  const auto at = std::find(names.begin(), names.end(), s.fallback);
  v.value = choiceValue(names, static_cast<int>(at - names.begin()));
  return v;
}

}  // namespace

// The copy is made once and never changed, so pointers that findSetting and findSettingOption
// return into it stay valid until the program ends.
const std::vector<Setting>& settingsTable() {
  static const std::vector<Setting> table(std::begin(kSettings), std::end(kSettings));
  return table;
}

// Compares with case and returns null for an unknown name; the scope is not looked at, so
// read-only and creation rows are found too.
const Setting* findSetting(const std::string& name) {
  for (const Setting& s : settingsTable())
    if (name == s.name) return &s;
  return nullptr;
}

// The read-only rows have no option. The null test has to come before the comparison, because
// comparing a string with a null pointer is undefined.
const Setting* findSettingOption(const std::string& option) {
  for (const Setting& s : settingsTable())
    if (s.option && option == s.option) return &s;
  return nullptr;
}

// Integers go through the same format as reals and print without a point, 50 as "50". A Row
// becomes its numbers separated by blanks, and an empty one gives an empty string.
std::string settingValueText(const Setting& s, const SettingValue& v) {
  if (s.kind == SettingKind::Choice) return v.text;
  char buf[40];
  if (s.kind == SettingKind::Row) {
    std::string out;
    for (double x : v.row) {
      std::snprintf(buf, sizeof buf, "%.17g", x);
      out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
  }
  std::snprintf(buf, sizeof buf, "%.17g", v.number);  // reads back as the same double
  return buf;
}

// Rows with a subject of their own are named by it, such as "Window size"; the others read
// "Parameter 'numThreads'".
std::string settingSubject(const Setting& s) {
  return s.subject ? std::string(s.subject) : "Parameter '" + std::string(s.name) + "'";
}

// Returns a phrase that fits after "must be", as checkNumber and checkChoice use it. A row's own
// rangeText takes precedence, which progress needs because its -1 has a special meaning that plain
// bounds would not explain.
std::string settingRange(const Setting& s) {
  if (s.rangeText) return s.rangeText;
  switch (s.kind) {
    case SettingKind::Choice:
      return quoted(s.choices());
    case SettingKind::Integer:
      // windowSize reads "a whole number, 0 or more (at most 2147483647)", and numThreads "a whole
      // number from 1 to 1024".
      if (s.max == INT_MAX)
        return "a whole number, " + formatNumber(s.min) + " or more (at most 2147483647)";
      return "a whole number from " + formatNumber(s.min) + " to " + formatNumber(s.max);
    case SettingKind::Real:
      // Separates regularization, "a finite number, 0 or more", from the weight ranges, "a finite
      // number from -1e100 to 1e100".
      if (std::isinf(s.max)) return "a finite number, " + formatNumber(s.min) + " or more";
      return "a finite number from " + formatNumber(s.min) + " to " + formatNumber(s.max);
    case SettingKind::Row:
      return "a row of numbers";
  }
  // Each kind returns in the switch; this gives the function a result for a value that is none of
  // them.
  return std::string();
}

// Only the kind and the input are considered here, not the scope or the toolbox type. A Choice row
// must have its choices function set, since checkChoice calls it without a test.
SettingVerdict checkSetting(const Setting& s, const SettingInput& in) {
  if (s.kind == SettingKind::Row) return failed(s, "can only be read");
  return s.kind == SettingKind::Choice ? checkChoice(s, in) : checkNumber(s, in);
}

// Returns an empty string when the row has no type rule or the rule has no objection. The value
// should have passed checkSetting before.
std::string settingTypeProblem(const Setting& s, const ToolboxType& type, const SettingValue& v) {
  return s.typeRule ? s.typeRule(type, v) : std::string();
}

// The type rule sees accepted values only. For hcrf, decoding 'viterbi' passes the first check as
// choice 1 and is then refused by the rule, whereas an empty hiddenStates for crf is a keep and
// returns before its rule could object.
SettingVerdict checkSettingFor(const Setting& s, const SettingInput& in, const ToolboxType& type) {
  SettingVerdict v = checkSetting(s, in);
  if (!v.ok() || v.keep) return v;
  const std::string problem = settingTypeProblem(s, type, v.value);
  if (!problem.empty()) {
    v.errorId = "quorvel:invalidValue";
    v.error = problem;
    // A warning may say that a fallback is being used, which would contradict the error.
    v.warnings.clear();
  }
  return v;
}

// A name that differs only in case wins at once, whatever its length. Otherwise the closest
// candidate within the limit is taken, and an empty result means that there is nothing to suggest.
// For "maxIteration" the limit is 3 and "maxIterations" is 1 edit away; the five letters of
// "lbgfs" allow 1 edit, so "lbfgs" at distance 2 is not offered.
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates) {
  const std::string low = lower(name);
  for (const std::string& c : candidates)
    if (lower(c) == low) return c;
  // Within a third of the name's length (at least 1, at most 3 edits).
  const size_t limit = std::max<size_t>(1, std::min<size_t>(3, name.size() / 3));
  std::string best;
  // Starting one above the limit lets the single comparison below enforce the limit as well. As it
  // is strict, the earlier candidate wins a tie.
  size_t bestDistance = limit + 1;
  for (const std::string& c : candidates) {
    const size_t d = editDistance(low, lower(c));
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

std::string joinNames(const std::vector<std::string>& names, const char* separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + names[i];
  return out;
}

// Call this only for a name that the operation does not accept: the two special answers depend on
// the row's scope and don't look at forSet.
std::string unknownParameterMessage(const std::string& name, bool forSet) {
  // Both the suggestion and the closing list come from these names, so a failed set never proposes
  // a read-only statistic.
  std::vector<std::string> valid;
  for (const Setting& s : settingsTable())
    if (s.scope == SettingScope::Toolbox || (!forSet && s.scope == SettingScope::ReadOnly))
      valid.push_back(s.name);
  const Setting* known = findSetting(name);
  std::string m = "Quorvel: Unknown parameter '" + name + "'";
  if (known && known->scope == SettingScope::ReadOnly)
    return m + ": it can be read with get, not set.\n";
  if (known && known->scope == SettingScope::Creation)
    return m + ": it is chosen by createToolbox and fixed afterwards.\n";
  const std::string near = nearestName(name, valid);
  if (!near.empty()) m += " (did you mean '" + near + "'?)";
  return m + ". " + (forSet ? "Parameters of set: " : "Parameters of get: ") + joinNames(valid) +
         ".\n";
}

// The suggestion follows toolboxTypeNames(), but the list in the last sentence is written out by
// hand and has to be extended along with it.
std::string invalidModelTypeMessage(const std::string& type) {
  std::string m = "Quorvel: Invalid model type '" + type + "'";
  const std::string near = nearestName(type, toolboxTypeNames());
  if (!near.empty()) m += " (did you mean '" + near + "'?)";
  return m + ". Should be 'crf', 'hcrf', 'ghcrf', or 'ldcrf' ('fhcrf' is 'ldcrf').\n";
}

bool usesSequenceLabels(const ToolboxType& type) {
  return type.cls == ToolboxClass::HCRF || type.cls == ToolboxClass::GHCRF;
}

// Returns an empty string when the labels are in the slot that the type reads, even if the other
// slot is filled as well. The two slot names are only put into the message, so each caller can use
// the terms of its own interface.
std::string checkLabelSlots(const ToolboxType& type, const LabelSlots& given, const char* frameSlot,
                            const char* sequenceSlot) {
  const std::string name = type.name;
  if (usesSequenceLabels(type)) {
    if (given.sequenceLabels) return std::string();
    std::string m = "Quorvel: " + name + " needs one label per sequence, in " + sequenceSlot;
    if (given.frameLabels || given.frameSlotNotCell)
      m += "; the labels given are in " + std::string(frameSlot) + ", which " + name +
           " does not read";
    else
      m += "; none were given";
    return m + ".\n";
  }
  // No labels at all: the per-frame check of the data says so.
  if (given.frameLabels || !(given.frameSlotNotCell || given.sequenceLabels)) return std::string();
  // Here there are no frame labels, and either the frame slot held something unusable or only
  // sequence labels came. If both are true, the unusable slot is the one reported.
  std::string m = "Quorvel: " + name + " needs a label for every frame, in " + frameSlot;
  if (given.frameSlotNotCell)
    m += "; the second input is not a cell array of int32 label vectors and was ignored";
  else
    m += "; the labels given are sequence labels (" + std::string(sequenceSlot) + "), which " +
         name + " does not read";
  return m + ".\n";
}

namespace {

// "0..3" or "0, 2, 5" of sorted distinct values, at most a few groups.
std::string describeValues(const std::vector<int>& values) {
  std::string out;
  int groups = 0;
  for (size_t i = 0; i < values.size();) {
    // Extends j to the last value of a run of consecutive numbers; the outer loop then continues
    // behind it.
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    // After six runs the rest is cut to ", ...", so the message stays short however scattered the
    // values are.
    if (++groups > 6) return out + ", ...";
    if (!out.empty()) out += ", ";
    out += std::to_string(values[i]);
    // A run of two is written as "4, 5" and a longer one as "3..5", yet both count as one group.
    // The values 0, 1, 2, 3, 5 give "0..3, 5".
    if (j > i) out += (j == i + 1 ? ", " : "..") + std::to_string(values[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace

// Collects the distinct labels and compares them with 0 to K - 1, where K is the largest label
// plus 1. Labels 0, 2 and 5 give K = 6 and the text "found 0, 2, 5; no example of 1, 3, 4". The
// result is empty when there are no gaps or no labels.
std::string labelGapsWarning(const ToolboxType& type, const DataSet& data) {
  const bool perSequence = usesSequenceLabels(type);
  // Labels below kTable are marked in a presence table; larger ones (rare)
  // are gathered aside, kept distinct from time to time. Any negative label
  // means no warning, whatever else the data holds.
  constexpr int kTable = 1 << 16;
  std::vector<unsigned char> seen;
  std::vector<int> large;
  size_t compactAt = 4096;
  int top = -1;  // largest label marked in the table
  // Must not be given a negative label, which would be turned into a huge index; both callers
  // below return before that.
  auto mark = [&](int v) {
    if (v < kTable) {
      // The table always reaches beyond top, so only a new largest label needs the size test.
      // Growing to 2v + 64 entries, 264 for label 100, keeps resizing rare, and the cap at kTable
      // still covers v because v is below it.
      if (v > top) {
        top = v;
        if (static_cast<size_t>(v) >= seen.size())
          seen.resize(std::min<size_t>(kTable, 2 * static_cast<size_t>(v) + 64), 0);
      }
      seen[static_cast<size_t>(v)] = 1;
      return;
    }
    large.push_back(v);
    if (large.size() > compactAt) {
      std::sort(large.begin(), large.end());
      large.erase(std::unique(large.begin(), large.end()), large.end());
      // The next limit grows with the number of distinct labels, so sorting isn't repeated for
      // each new label. If 4097 entries shrink to 10, the next compaction comes after 4116.
      compactAt = 2 * large.size() + 4096;
    }
  };
  for (const DataSequence* seq : data) {
    if (perSequence) {
      const int v = seq->getSequenceLabel();
      if (v < 0) return std::string();
      mark(v);
    } else if (const Vector<int>* y = seq->getStateLabels()) {
      const int* p = y->getValues();
      // Only labels that belong to a frame count; surplus ones at the end are ignored.
      const int n = std::min(y->getLength(), seq->length());
      for (int i = 0; i < n; ++i) {
        if (p[i] < 0) return std::string();
        mark(p[i]);
      }
    }
  }
  // The table is read in ascending order and the labels in large all start at kTable, so appending
  // them sorted keeps the whole list sorted and distinct. The gap test and describeValues both
  // depend on that.
  std::vector<int> values;
  for (int v = 0; v <= top; ++v)
    if (seen[static_cast<size_t>(v)]) values.push_back(v);
  std::sort(large.begin(), large.end());
  large.erase(std::unique(large.begin(), large.end()), large.end());
  values.insert(values.end(), large.begin(), large.end());
  if (values.empty() || values.front() < 0) return std::string();
  // The wider type is needed because the largest label may be INT_MAX, where adding 1 would
  // overflow an int.
  const long long K = static_cast<long long>(values.back()) + 1;
  if (values.front() == 0 && static_cast<long long>(values.size()) == K) return std::string();
  std::vector<int> missing;
  for (long long k = 0, i = 0; k < K && missing.size() < 64; ++k) {
    while (i < static_cast<long long>(values.size()) && values[i] < k) ++i;
    if (i >= static_cast<long long>(values.size()) || values[i] != k)
      missing.push_back(static_cast<int>(k));
  }
  return std::string("Quorvel: ") + (perSequence ? "Sequence" : "Frame") +
         " labels are 0-based: found " + describeValues(values) + "; no example of " +
         describeValues(missing) + ", yet the model gets " + std::to_string(K) + " labels (0.." +
         std::to_string(K - 1) + ").";
}

// Lets the type fill a fresh generator and reads the ids back in the generator's order.
// modelTypeProblem compares these vectors element by element, so the order counts as well as the
// set of ids.
std::vector<int> layoutTypeIds(const ToolboxType& type) {
  FeatureGenerator generator;
  type.addFeatures(generator, 0);
  std::vector<int> ids;
  for (const FeatureType* t : generator.getListFeatureTypes()) ids.push_back(t->getFeatureTypeId());
  return ids;
}

namespace {

// crf and ldcrf (fhcrf) models are alike; the rest by name.
std::string familyOf(const std::string& name) {
  return name == "fhcrf" ? "ldcrf" : name;
}

}  // namespace

// Either pointer may be null. A type name decides alone when there is one; otherwise the layout
// ids are compared, and with neither there is nothing to object to.
std::string modelTypeProblem(const ToolboxType& toolbox, const std::string* modelType,
                             const std::vector<int>* layoutIds) {
  // Both sides are reduced to their family, so an fhcrf toolbox accepts an ldcrf model and the
  // reverse. The advice then names ldcrf for both.
  const std::string mine = familyOf(toolbox.name);
  const std::string advice = " but the toolbox is of type '" + mine +
                             "': create a toolbox of the model's type first, or give a " + mine +
                             " model.\n";
  if (modelType) {
    if (familyOf(*modelType) == mine) return std::string();
    return "Quorvel: The model is of type '" + *modelType + "'" + advice;
  }
  if (!layoutIds || *layoutIds == layoutTypeIds(toolbox)) return std::string();
  std::vector<std::string> matches;
  // More than one type can have the same layout, so all matches are gathered and joined with "or".
  // Skipping fhcrf avoids naming the ldcrf family twice. Each name in toolboxTypeNames() has to be
  // known to findToolboxType, as the result is used without a null test.
  for (const std::string& name : toolboxTypeNames()) {
    const ToolboxType* t = findToolboxType(name);
    if (name != "fhcrf" && layoutTypeIds(*t) == *layoutIds) matches.push_back(name);
  }
  const std::string what =
      matches.empty() ? "that of no model type" : "that of " + joinNames(matches, " or ");
  return "Quorvel: The feature layout of the model is " + what + advice;
}
