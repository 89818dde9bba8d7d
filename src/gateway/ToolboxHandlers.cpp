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
#include "toolbox/TestSummary.h"
#include "toolbox/ToolboxFactory.h"

namespace gateway {

void createToolbox(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1)
    fail(errid::kMissingArgument,
         "Quorvel: Must specify model type (crf, ghcrf, hcrf, or ldcrf).\n");
  delete toolbox;  // dropped before the type is checked
  toolbox = nullptr;
  const std::string type =
      requireText(prhs[0], 100, errid::kModelType, "Quorvel: Model type must be a string.\n");

  ToolboxSettings settings;
  std::string optimizerName;
  if (nrhs > 1 && readText(prhs[1], 100, optimizerName)) {
    // Any other text keeps the quasi-Newton default.
    settings.optimizerCode = optimizerCodeOf(optimizerName);
    if (settings.optimizerCode == OPTIMIZER_CODE_UNKNOWN)
      settings.optimizerCode = OPTIMIZER_CODE_BFGS;
  }
  if (nrhs > 2 && !mxIsEmpty(prhs[2]))
    settings.hiddenStates = truncateToInt(firstValue(
        prhs[2], errid::kInvalidArgument, "Quorvel: Number of hidden states must be a number.\n"));
  if (nrhs > 3 && !mxIsEmpty(prhs[3]))
    settings.windowSize = truncateToInt(
        firstValue(prhs[3], errid::kInvalidArgument, "Quorvel: Window size must be a number.\n"));
  if (settings.windowSize < 0)
    fail(errid::kInvalidArgument, "Quorvel: Window size must be zero or positive.\n");

  const ToolboxType* kind = findToolboxType(type);
  if (kind && kind->hiddenStates && settings.hiddenStates < 1)
    fail(errid::kInvalidArgument, "Quorvel: Number of hidden states must be positive.\n");
  if (!kind)
    fail(errid::kModelType, "Quorvel: Invalid model type. Should be 'crf', 'hcrf', or 'ldcrf'.\n");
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
  failCheck(toolbox->checkTrainingData(*data));
  bool interrupted = false;
  {
    // Ctrl-C is watched for the duration of the training only.
    InterruptScope watch;
    toolbox->train(*data, true);
    interrupted = watch.interrupted();
  }
  if (interrupted)
    fail(errid::kInterrupted,
         "Quorvel: Training interrupted by the user; the model keeps the best weights found so "
         "far.\n");
}

namespace {

mxArray* doubleRow(const std::vector<double>& v) {
  mxArray* a = mxCreateDoubleMatrix(1, v.size(), mxREAL);
  double* dst = mxGetPr(a);
  for (size_t k = 0; k < v.size(); ++k) dst[k] = v[k];
  return a;
}

mxArray* labelRow(const std::vector<int>& v) {
  mxArray* a = mxCreateDoubleMatrix(1, v.size(), mxREAL);
  double* dst = mxGetPr(a);
  for (size_t k = 0; k < v.size(); ++k) dst[k] = v[k];
  return a;
}

// The figures of the test as a host structure.
mxArray* summaryStruct(const TestSummary& s) {
  const char* fields[] = {"predicted", "confusion",        "precision",     "recall",
                          "f1",        "overallPrecision", "overallRecall", "overallF1"};
  mxArray* r = mxCreateStructMatrix(1, 1, 8, fields);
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
  toolbox->test(*data, nrhs > 0 ? &output[0] : nullptr, nrhs > 1 ? &stats[0] : nullptr);
  const std::string written = files.commit();
  if (!written.empty())
    fail(errid::kWriteFailed, "Quorvel: " + written + "; no file was replaced.\n");
  warnUnseenLabels(*toolbox, *data);
  if (nlhs >= 1) plhs[0] = summaryStruct(summarizeTest(*toolbox, *data));
}

namespace {

const char* const kParamName = "Quorvel: Name of the parameter must be a string.\n";
const char* const kUnknownParam = "Quorvel: Unknown parameter.\n";
const char* const kNumericValue = "Quorvel: Value of the parameter must be a number.\n";

// Largest magnitude accepted for the initial weight range: squares and
// sums of such weights stay finite.
const double kMaxRangeMagnitude = 1e100;
const int kMaxThreads = 1024;
const int kMaxRestarts = 10000;

const char* inferenceModeName(int mode) {
  return mode == INFERENCE_EXACT ? "exact" : "fast";
}

bool hasHiddenStates(const Toolbox* t) {
  return dynamic_cast<const ToolboxHCRF*>(t) != nullptr ||
         dynamic_cast<const ToolboxLDCRF*>(t) != nullptr;
}

[[noreturn]] void badValue(const std::string& name, const char* rule) {
  fail(errid::kInvalidValue, "Quorvel: Parameter '" + name + "' " + rule + ".\n");
}

// The weight range: finite and within kMaxRangeMagnitude.
void checkRange(const std::string& name, double value) {
  if (!std::isfinite(value) || std::fabs(value) > kMaxRangeMagnitude)
    badValue(name, "must be a finite number from -1e100 to 1e100");
}

// The numeric parameters of get and set: how get reads one, and how set
// checks and applies a value that is a number other than NaN (null: read
// only, set rejects the name).
struct NumericParameter {
  const char* name;
  double (*read)(Toolbox&);
  void (*write)(Toolbox&, const std::string& name, double value);
};

const NumericParameter kNumericParameters[] = {
    {"maxIterations", [](Toolbox& t) -> double { return t.getMaxNbIteration(); },
     [](Toolbox& t, const std::string&, double v) { t.setMaxNbIteration(truncateToInt(v)); }},
    {"debugLevel", [](Toolbox& t) -> double { return t.getDebugLevel(); },
     [](Toolbox& t, const std::string&, double v) { t.setDebugLevel(truncateToInt(v)); }},
    {"regularization", [](Toolbox& t) { return t.getRegularization(); },
     [](Toolbox& t, const std::string& name, double value) {
       // sigma: the objective divides by sigma^2; 0 turns the term off.
       if (!std::isfinite(value) || value < 0) badValue(name, "must be a finite number, 0 or more");
       const double s2 = value * value;
       if (value > 0 && !(s2 > 0 && std::isfinite(1.0 / s2)))
         badValue(name, "is too small: 1/regularization^2 overflows (0 turns regularization off)");
       t.setRegularization(value);
     }},
    {"statsNbIterations", [](Toolbox& t) -> double { return t.getRunStatistics().iterations; },
     nullptr},
    {"statsFunctionError", [](Toolbox& t) { return t.getRunStatistics().functionError; }, nullptr},
    {"statsNormGradient", [](Toolbox& t) { return t.getRunStatistics().normGradient; }, nullptr},
    {"statsGradientNorm", [](Toolbox& t) { return t.getRunStatistics().gradientNorm; }, nullptr},
    {"statsBestRestart", [](Toolbox& t) -> double { return t.getBestRestart() + 1; }, nullptr},
    {"minRangeWeights", [](Toolbox& t) { return t.getMinRangeWeights(); },
     [](Toolbox& t, const std::string& name, double value) {
       checkRange(name, value);
       t.setMinRangeWeights(value);
     }},
    {"maxRangeWeights", [](Toolbox& t) { return t.getMaxRangeWeights(); },
     [](Toolbox& t, const std::string& name, double value) {
       checkRange(name, value);
       t.setMaxRangeWeights(value);
     }},
    {"randomSeed", [](Toolbox& t) -> double { return t.getRandomSeed(); },
     [](Toolbox& t, const std::string&, double v) { t.setRandomSeed(truncateToInt(v)); }},
    {"numThreads", [](Toolbox& t) -> double { return t.getNumThreads(); },
     [](Toolbox& t, const std::string& name, double value) {
       if (!(value >= 1 && value <= kMaxThreads && value == std::floor(value)))
         badValue(name, "must be a whole number from 1 to 1024");
       t.setNumThreads(static_cast<int>(value));
     }},
    {"numRestarts", [](Toolbox& t) -> double { return t.getNumRestarts(); },
     [](Toolbox& t, const std::string& name, double value) {
       if (!(value >= 1 && value <= kMaxRestarts && value == std::floor(value)))
         badValue(name, "must be a whole number from 1 to 10000");
       t.setNumRestarts(static_cast<int>(value));
     }},
    {"featureScaling", [](Toolbox& t) -> double { return t.getFeatureScaling() ? 1 : 0; },
     [](Toolbox& t, const std::string& name, double value) {
       if (value != 0 && value != 1) badValue(name, "must be 0 or 1");
       t.setFeatureScaling(value == 1);
     }},
    {"progress", [](Toolbox& t) -> double { return t.getProgress(); },
     [](Toolbox& t, const std::string& name, double value) {
       // 0 off, N >= 1 a line every N iterations, -1 at most one line a second.
       if (!(value >= -1 && value <= 1e9 && value == std::floor(value)))
         badValue(name,
                  "must be 0 (off), a whole number N >= 1 (a line every N iterations) or -1 "
                  "(at most one line a second)");
       t.setProgress(static_cast<int>(value));
     }},
};

const NumericParameter* findNumericParameter(const std::string& name) {
  for (const NumericParameter& p : kNumericParameters)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace

void get(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 1)
    fail(errid::kMissingArgument,
         "Quorvel: One parameter required: name of the parameter to read.\n");
  const std::string name = requireText(prhs[0], 256, errid::kParameterName, kParamName);
  if (const NumericParameter* p = findNumericParameter(name)) {
    plhs[0] = mxCreateDoubleScalar(p->read(*toolbox));
  } else if (name == "statsRestartObjectives") {
    plhs[0] = doubleRow(toolbox->getRestartObjectives());
  } else if (name == "inferenceMode") {
    plhs[0] = mxCreateString(inferenceModeName(toolbox->getInferenceMode()));
  } else if (name == "weightsInitType") {
    const char* text = weightInitTypeName(toolbox->getWeightInitType());
    if (text) plhs[0] = mxCreateString(text);
  } else {
    fail(errid::kUnknownParameter, kUnknownParam);
  }
}

void set(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 2)
    fail(errid::kMissingArgument,
         "Quorvel: Two parameters required: name of the parameter and value to assign.\n");
  const std::string name = requireText(prhs[0], 256, errid::kParameterName, kParamName);
  const mxArray* v = prhs[1];
  if (name == "weightsInitType") {
    std::string text;
    if (!readText(v, 100, text)) return;
    const int code = weightInitTypeCode(text.c_str());
    toolbox->setWeightInitType(code);
    if ((code == INIT_ZERO || code == INIT_CONSTANT) && hasHiddenStates(toolbox))
      warnAfterCall(
          "quorvel:symmetricHiddenStates",
          "Quorvel: With 'ZERO' or 'CONSTANT' initial weights the hidden states start identical "
          "and stay symmetric, which usually trains poorly; 'RANDOM' with a fixed 'randomSeed' "
          "avoids it.");
    return;
  }
  if (name == "inferenceMode") {
    std::string text;
    if (!readText(v, 100, text) || (text != "fast" && text != "exact"))
      badValue(name, "must be 'fast' or 'exact'");
    toolbox->setInferenceMode(text == "exact" ? INFERENCE_EXACT : INFERENCE_FAST);
    return;
  }
  const NumericParameter* p = findNumericParameter(name);
  if (!p || !p->write) fail(errid::kUnknownParameter, kUnknownParam);
  if (mxIsEmpty(v)) return;
  // Text, cells, handles and objects are refused before any data is read
  // (text would otherwise be read as character codes).
  if (!isNumberArray(v)) fail(errid::kInvalidValue, kNumericValue);
  const double value = firstValue(v, errid::kInvalidValue, kNumericValue);
  if (std::isnan(value)) badValue(name, "must not be NaN");
  p->write(*toolbox, name, value);
}

void getResults(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireData();
  const int n = data->size();
  if (n > 0 && data->at(0)->getEstimatedProbabilitiesPerStates() == nullptr)
    fail(errid::kNoResults,
         "Quorvel: No results available. You must run 'test' function before to be able to access "
         "results.\n");
  if (n == 0 || nlhs < 1) return;
  mxArray* cells = mxCreateCellMatrix(1, n);
  for (int i = 0; i < n; ++i) {
    // A sequence without results (tested data replaced in part) gets an empty matrix.
    const Matrix<double>* p = data->at(i)->getEstimatedProbabilitiesPerStates();
    const int h = p ? p->getHeight() : 0, w = p ? p->getWidth() : 0;
    mxArray* m = mxCreateNumericMatrix(h, w, mxDOUBLE_CLASS, mxREAL);
    if (p) {
      const double* src = p->getValues();
      double* dst = mxGetPr(m);
      for (long long k = 0, len = static_cast<long long>(h) * w; k < len; ++k) dst[k] = src[k];
    }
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
