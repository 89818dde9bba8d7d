// Handlers that create, configure, train and test the toolbox and hand the
// test results back to the host.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"

#include "data/DataSet.h"
#include "data/SafeFile.h"
#include "gateway/HostArgs.h"
#include "gateway/HostError.h"
#include "gateway/HostInterrupt.h"
#include "gateway/ModuleState.h"
#include "inference/InferenceEngine.h"
#include "optimizers/Optimizer.h"
#include "toolbox/Settings.h"
#include "toolbox/TestSummary.h"
#include "toolbox/ToolboxFactory.h"

namespace gateway {

namespace {

// A host value as the settings table reads it: empty, a number (its first
// element and how many were given), a text, or anything else. The class is
// checked before any data is asked for.
SettingInput settingInput(const mxArray* a) {
  if (a == nullptr) return SettingInput::other();
  if (mxIsChar(a)) {
    std::string text;
    if (mxIsEmpty(a)) return SettingInput::empty();
    return readText(a, 256, text) ? SettingInput::ofText(text) : SettingInput::other();
  }
  if (!isNumberArray(a) || mxIsComplex(a)) return SettingInput::other();
  if (mxIsEmpty(a)) return SettingInput::empty();
  return SettingInput::ofNumber(
      firstValue(a, errid::kInvalidValue, "Quorvel: Numeric value expected.\n"),
      mxGetNumberOfElements(a));
}

// Checks a value for a setting: fails with the table's message, queues its
// warnings; false when the value leaves the setting as it is.
bool checked(const Setting& setting, const mxArray* a, const ToolboxType& type,
             SettingValue& value) {
  SettingVerdict v = checkSettingFor(setting, settingInput(a), type);
  if (!v.ok()) fail(v.errorId, v.error);
  for (const SettingWarning& w : v.warnings) warnAfterCall(w.id, w.text);
  value = v.value;
  return !v.keep;
}

}  // namespace

void createToolbox(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1)
    fail(errid::kMissingArgument,
         "Quorvel: Must specify model type (crf, ghcrf, hcrf, or ldcrf).\n");
  delete toolbox;  // dropped before the type is checked
  toolbox = nullptr;
  const std::string type =
      requireText(prhs[0], 100, errid::kModelType, "Quorvel: Model type must be a string.\n");
  const ToolboxType* kind = findToolboxType(type);
  if (!kind) fail(errid::kModelType, invalidModelTypeMessage(type));

  // The inputs after the type are the creation settings, in table order.
  ToolboxSettings settings;
  int position = 1;
  for (const Setting& s : settingsTable()) {
    if (s.scope != SettingScope::Creation) continue;
    const mxArray* input = position < nrhs ? prhs[position] : nullptr;
    ++position;
    if (!input) continue;
    SettingValue value;
    if (checked(s, input, *kind, value)) s.create(settings, value);
  }
  toolbox = ::createToolbox(*kind, settings);
  // ghcrf's features are per frame (raw values, squares, a constant): a
  // window would be ignored silently.
  if (!kind->usesWindow && settings.windowSize > 0)
    warnAfterCall("quorvel:windowIgnored",
                  "Quorvel: ghcrf does not use a raw-feature window; the window size is ignored "
                  "(use hcrf for windowed features).");
}

void train(int, mxArray*[], int, const mxArray*[]) {
  requireToolbox();
  requireData();
  const ToolboxType& type = *toolbox->getType();
  const bool files = dataLabels.fromFiles;
  const std::string slots =
      checkLabelSlots(type, dataLabels,
                      files ? "the labels file of loadData (second input)"
                            : "the second input of setData (a cell of int32 label vectors)",
                      files ? "the sequence-labels file of loadData (third input)"
                            : "the third input of setData (an int32 vector)");
  if (!slots.empty()) fail(errid::kMissingLabels, slots);
  failCheck(toolbox->checkTrainingData(*data));
  const std::string gaps = labelGapsWarning(type, *data);
  if (!gaps.empty()) warnAfterCall("quorvel:labelGaps", gaps);
  bool interrupted = false;
  {
    // Ctrl-C is watched for the duration of the training only.
    InterruptScope watch;
    toolbox->train(*data, true, toolbox->getRunSettings());
    interrupted = watch.interrupted();
  }
  if (interrupted)
    fail(errid::kInterrupted,
         "Quorvel: Training interrupted by the user; the model keeps the best weights found so "
         "far.\n");
}

namespace {

// Returns a new 1-by-n host matrix, 1-by-0 for an empty vector. The caller must attach it to a
// result, which then owns it.
mxArray* doubleRow(const std::vector<double>& v) {
  mxArray* a = mxCreateDoubleMatrix(1, v.size(), mxREAL);
  double* dst = mxGetPr(a);
  for (size_t k = 0; k < v.size(); ++k) dst[k] = v[k];
  return a;
}

// Labels as int32, the class the host hands labels in with.
mxArray* labelRow(const std::vector<int>& v) {
  mxArray* a = mxCreateNumericMatrix(1, v.size(), mxINT32_CLASS, mxREAL);
  int* dst = static_cast<int*>(mxGetData(a));
  for (size_t k = 0; k < v.size(); ++k) dst[k] = v[k];
  return a;
}

// Per sequence, the probabilities of the labels: the stored marginals of
// the per-frame models (labels x frames), and for hcrf and ghcrf the
// softmax of the per-label log scores (labels x 1).
mxArray* probabilityCells(const DataSet& d, bool perSequenceScores) {
  mxArray* cells = mxCreateCellMatrix(1, d.size());
  for (int i = 0; i < d.size(); ++i) {
    const Matrix<double>* p = d.at(i)->getEstimatedProbabilitiesPerStates();
    const int h = p ? p->getHeight() : 0, w = p ? p->getWidth() : 0;
    mxArray* m = mxCreateDoubleMatrix(h, w, mxREAL);
    if (p && perSequenceScores && w == 1) {
      labelProbabilities(p->getValues(), h, mxGetPr(m));
    } else if (p) {
      const double* src = p->getValues();
      double* dst = mxGetPr(m);
      for (long long k = 0, n = static_cast<long long>(h) * w; k < n; ++k) dst[k] = src[k];
    }
    mxSetCell(cells, i, m);
  }
  return cells;
}

// The figures of the test as a host structure.
mxArray* summaryStruct(const TestSummary& s, const DataSet& d) {
  const char* fields[] = {"predicted",        "confusion",     "precision", "recall",       "f1",
                          "overallPrecision", "overallRecall", "overallF1", "probabilities"};
  mxArray* r = mxCreateStructMatrix(1, 1, 9, fields);
  mxArray* predicted;
  if (s.perFrame) {
    predicted = mxCreateCellMatrix(1, s.predicted.size());
    for (size_t i = 0; i < s.predicted.size(); ++i)
      mxSetCell(predicted, i, labelRow(s.predicted[i]));
  } else {
    std::vector<int> one(s.predicted.size(), -1);
    for (size_t i = 0; i < s.predicted.size(); ++i)
      if (!s.predicted[i].empty()) one[i] = s.predicted[i][0];
    predicted = labelRow(one);
  }
  mxSetField(r, 0, "predicted", predicted);
  const size_t K = static_cast<size_t>(s.labels);
  mxArray* confusion = mxCreateDoubleMatrix(K, K, mxREAL);
  double* c = mxGetPr(confusion);
  for (size_t k = 0; k < K * K; ++k) c[k] = static_cast<double>(s.confusion[k]);
  mxSetField(r, 0, "confusion", confusion);
  mxSetField(r, 0, "precision", doubleRow(s.precision));
  mxSetField(r, 0, "recall", doubleRow(s.recall));
  mxSetField(r, 0, "f1", doubleRow(s.f1));
  mxSetField(r, 0, "overallPrecision", mxCreateDoubleScalar(s.overallPrecision));
  mxSetField(r, 0, "overallRecall", mxCreateDoubleScalar(s.overallRecall));
  mxSetField(r, 0, "overallF1", mxCreateDoubleScalar(s.overallF1));
  mxSetField(r, 0, "probabilities", probabilityCells(d, !s.perFrame));
  return r;
}

}  // namespace

namespace {

// Says which true labels of a test the model never had (they count as its
// errors): "Quorvel: The labels 2, 3 and 4 ...".
void warnUnseenLabels(Toolbox& t, const DataSet& d) {
  const std::vector<int> unseen = unseenTestLabels(t, d);
  if (unseen.empty()) return;
  std::string list;
  const size_t shown = std::min<size_t>(unseen.size(), 10);
  for (size_t k = 0; k < shown; ++k) {
    if (k > 0) list += k + 1 == unseen.size() ? " and " : ", ";
    list += std::to_string(unseen[k]);
  }
  if (shown < unseen.size()) list += " and " + std::to_string(unseen.size() - shown) + " more";
  const TestLabels known = testLabelsOf(t);
  warnAfterCall(
      errid::kUnseenLabels,
      std::string("Quorvel: ") + (unseen.size() == 1 ? "The label " : "The labels ") + list +
          (unseen.size() == 1 ? " does" : " do") + " not occur in the model (it knows " +
          (known.known > 0 ? "0.." + std::to_string(known.known - 1) : "none") + "); every " +
          (known.perFrame ? "frame" : "sequence") + " with such a label counts as an error.");
}

}  // namespace

void test(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  requireData();
  std::string output, stats;
  if (nrhs > 0)
    output =
        requireText(prhs[0], 256, errid::kFileName, "Quorvel: Ouput filename must be a string.\n");
  if (nrhs > 1)
    stats =
        requireText(prhs[1], 256, errid::kFileName, "Quorvel: Stats filename must be a string.\n");
  if (data->size() == 0) fail(errid::kInvalidData, "Quorvel: The dataset holds no sequence.\n");
  failCheck(toolbox->checkTestData(*data));
  const std::string negative = negativeTestLabel(*toolbox, *data);
  if (!negative.empty()) fail(errid::kInvalidData, negative);
  // The output and statistics files replace the old ones only once complete.
  SafeFileBatch files;
  toolbox->test(*data, nrhs > 0 ? &output[0] : nullptr, nrhs > 1 ? &stats[0] : nullptr,
                toolbox->getRunSettings());
  const std::string written = files.commit();
  if (!written.empty())
    fail(errid::kWriteFailed, "Quorvel: " + written + "; no file was replaced.\n");
  warnUnseenLabels(*toolbox, *data);
  if (nlhs >= 1) plhs[0] = summaryStruct(summarizeTest(*toolbox, *data), *data);
}

namespace {

const char* const kParamName = "Quorvel: Name of the parameter must be a string.\n";

bool hasHiddenStates(const Toolbox* t) {
  return t->getType() && t->getType()->hiddenStates;
}

}  // namespace

void get(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 1)
    fail(errid::kMissingArgument,
         "Quorvel: One parameter required: name of the parameter to read.\n");
  const std::string name = requireText(prhs[0], 256, errid::kParameterName, kParamName);
  const Setting* s = findSetting(name);
  if (!s || s->scope == SettingScope::Creation)
    fail(errid::kUnknownParameter, unknownParameterMessage(name, false));
  const SettingValue v = s->get(*toolbox);
  if (s->kind == SettingKind::Row)
    plhs[0] = doubleRow(v.row);
  else if (s->kind != SettingKind::Choice)
    plhs[0] = mxCreateDoubleScalar(v.number);
  else if (v.choice >= 0)  // an initialisation code without a name gives no output
    plhs[0] = mxCreateString(v.text.c_str());
}

void set(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 2)
    fail(errid::kMissingArgument,
         "Quorvel: Two parameters required: name of the parameter and value to assign.\n");
  const std::string name = requireText(prhs[0], 256, errid::kParameterName, kParamName);
  const Setting* s = findSetting(name);
  if (!s || s->scope != SettingScope::Toolbox)
    fail(errid::kUnknownParameter, unknownParameterMessage(name, true));
  SettingValue value;
  if (!checked(*s, prhs[1], *toolbox->getType(), value)) return;
  s->set(*toolbox, value);
  const int code = toolbox->getWeightInitType();
  if (name == "weightsInitType" && (code == INIT_ZERO || code == INIT_CONSTANT) &&
      hasHiddenStates(toolbox))
    warnAfterCall(
        "quorvel:symmetricHiddenStates",
        "Quorvel: With 'ZERO' or 'CONSTANT' initial weights the hidden states start identical "
        "and stay symmetric, which usually trains poorly; 'RANDOM' with a fixed 'randomSeed' "
        "avoids it.");
}

// The first output is a cell row with one matrix per sequence, the second an optional row of
// sequence labels in the same order.
void getResults(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireData();
  const int n = data->size();
  // The first sequence stands for the whole set when deciding whether a test has been run; gaps in
  // later sequences are handled in the loop.
  if (n > 0 && data->at(0)->getEstimatedProbabilitiesPerStates() == nullptr)
    fail(errid::kNoResults,
         "Quorvel: No results available. You must run 'test' function before to be able to access "
         "results.\n");
  // Placed after the results check, so a call without outputs still reports missing results. An
  // empty data set returns with no output assigned.
  if (n == 0 || nlhs < 1) return;
  mxArray* cells = mxCreateCellMatrix(1, n);
  for (int i = 0; i < n; ++i) {
    // A sequence without results (tested data replaced in part) gets an empty matrix.
    const Matrix<double>* p = data->at(i)->getEstimatedProbabilitiesPerStates();
    // Missing results give a 0-by-0 matrix, which keeps cell i matched to sequence i.
    const int h = p ? p->getHeight() : 0, w = p ? p->getWidth() : 0;
    mxArray* m = mxCreateNumericMatrix(h, w, mxDOUBLE_CLASS, mxREAL);
    if (p) {
      const double* src = p->getValues();
      double* dst = mxGetPr(m);
      // The product is formed as long long because it can exceed int: 50000 by 50000 is 2.5e9
      // values. Values are copied in storage order, so element k lands in row k % h, column k / h.
      for (long long k = 0, len = static_cast<long long>(h) * w; k < len; ++k) dst[k] = src[k];
    }
    // The cell array takes ownership of the matrix, so it must not be destroyed separately.
    mxSetCell(cells, i, m);
  }
  plhs[0] = cells;
  if (nlhs >= 2) {
    mxArray* labels = mxCreateNumericMatrix(1, n, mxDOUBLE_CLASS, mxREAL);
    double* dst = mxGetPr(labels);
    for (int i = 0; i < n; ++i) dst[i] = data->at(i)->getEstimatedSequenceLabel();
    plhs[1] = labels;
  }
}

}  // namespace gateway
