// Handlers that create, configure, train and test the toolbox and hand the
// test results back to the host.
#include <cstring>
#include <string>

#include "mex.h"

#include "data/DataSet.h"
#include "gateway/HostArgs.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "optimizers/Optimizer.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace gateway {

void createToolbox(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) fail("Quorvel: Must specify model type (crf, ghcrf, hcrf, or ldcrf).\n");
  delete toolbox;  // dropped before the type is checked
  toolbox = nullptr;
  const std::string type = requireText(prhs[0], 100, "Quorvel: Model type must be a string.\n");

  int optimizerCode = 2;
  std::string optimizerName;
  if (nrhs > 1 && readText(prhs[1], 100, optimizerName)) {
    if (optimizerName == "cg")
      optimizerCode = 1;
    else if (optimizerName == "asa")
      optimizerCode = 4;
    else
      optimizerCode = 2;
  }
  int hiddenStates = 3;
  if (nrhs > 2 && !mxIsEmpty(prhs[2]))
    hiddenStates = truncateToInt(firstValue(prhs[2], "Quorvel: Number of hidden states must be a number.\n"));
  int windowSize = 0;
  if (nrhs > 3 && !mxIsEmpty(prhs[3]))
    windowSize = truncateToInt(firstValue(prhs[3], "Quorvel: Window size must be a number.\n"));
  if (windowSize < 0) fail("Quorvel: Window size must be zero or positive.\n");

  const bool hidden = type == "hcrf" || type == "ghcrf" || type == "ldcrf" || type == "fhcrf";
  if (hidden && hiddenStates < 1) fail("Quorvel: Number of hidden states must be positive.\n");

  if (type == "crf")
    toolbox = new ToolboxCRF(optimizerCode, windowSize);
  else if (type == "hcrf")
    toolbox = new ToolboxHCRF(hiddenStates, optimizerCode, windowSize);
  else if (type == "ghcrf")
    toolbox = new ToolboxGHCRF(hiddenStates, optimizerCode, windowSize);
  else if (type == "ldcrf" || type == "fhcrf")
    toolbox = new ToolboxLDCRF(hiddenStates, optimizerCode, windowSize);
  else
    fail("Quorvel: Invalid model type. Should be 'crf', 'hcrf', or 'ldcrf'.\n");
}

void train(int, mxArray*[], int, const mxArray*[]) {
  requireToolbox();
  requireData();
  const std::string problem = toolbox->checkTrainingData(*data);
  if (!problem.empty()) throw HostError(problem);
  toolbox->train(*data, true);
}

void test(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  requireData();
  std::string output, stats;
  if (nrhs > 0) output = requireText(prhs[0], 256, "Quorvel: Ouput filename must be a string.\n");
  if (nrhs > 1) stats = requireText(prhs[1], 256, "Quorvel: Stats filename must be a string.\n");
  const std::string problem = toolbox->checkTestData(*data);
  if (!problem.empty()) throw HostError(problem);
  toolbox->test(*data, nrhs > 0 ? &output[0] : nullptr, nrhs > 1 ? &stats[0] : nullptr);
}

namespace {

const char* const kParamName = "Quorvel: Name of the parameter must be a string.\n";
const char* const kUnknownParam = "Quorvel: Unknown parameter.\n";
const char* const kNumericValue = "Quorvel: Value of the parameter must be a number.\n";

}  // namespace

void get(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 1) fail("Quorvel: One parameter required: name of the parameter to read.\n");
  const std::string name = requireText(prhs[0], 256, kParamName);
  Optimizer* opt = toolbox->getOptimizer();
  double value = 0.0;
  if (name == "maxIterations")
    value = toolbox->getMaxNbIteration();
  else if (name == "debugLevel")
    value = toolbox->getDebugLevel();
  else if (name == "regularization")
    value = toolbox->getRegularization();
  else if (name == "statsNbIterations")
    value = opt ? opt->getLastNbIterations() : 0;
  else if (name == "statsFunctionError")
    value = opt ? opt->getLastFunctionError() : 0.0;
  else if (name == "statsNormGradient")
    value = opt ? opt->getLastNormGradient() : 0.0;
  else if (name == "minRangeWeights")
    value = toolbox->getMinRangeWeights();
  else if (name == "maxRangeWeights")
    value = toolbox->getMaxRangeWeights();
  else if (name == "randomSeed")
    value = toolbox->getRandomSeed();
  else if (name == "weightsInitType") {
    const char* text = weightInitTypeName(toolbox->getWeightInitType());
    if (text) plhs[0] = mxCreateString(text);
    return;
  } else
    fail(kUnknownParam);
  plhs[0] = mxCreateDoubleScalar(value);
}

void set(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs < 2)
    fail("Quorvel: Two parameters required: name of the parameter and value to assign.\n");
  const std::string name = requireText(prhs[0], 256, kParamName);
  const mxArray* v = prhs[1];
  if (name == "weightsInitType") {
    std::string text;
    if (readText(v, 100, text)) toolbox->setWeightInitType(weightInitTypeCode(text.c_str()));
    return;
  }
  const bool known = name == "maxIterations" || name == "debugLevel" || name == "regularization" ||
                     name == "minRangeWeights" || name == "maxRangeWeights" || name == "randomSeed";
  if (!known) fail(kUnknownParam);
  if (mxIsEmpty(v)) return;
  const double value = firstValue(v, kNumericValue);
  if (name == "maxIterations")
    toolbox->setMaxNbIteration(truncateToInt(value));
  else if (name == "debugLevel")
    toolbox->setDebugLevel(truncateToInt(value));
  else if (name == "regularization")
    toolbox->setRegularization(value);
  else if (name == "minRangeWeights")
    toolbox->setMinRangeWeights(value);
  else if (name == "randomSeed")
    toolbox->setRandomSeed(truncateToInt(value));
  else
    toolbox->setMaxRangeWeights(value);
}

void getResults(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireData();
  const int n = data->size();
  if (n > 0 && data->at(0)->getEstimatedProbabilitiesPerStates() == nullptr)
    fail("Quorvel: No results available. You must run 'test' function before to be able to access results.\n");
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
