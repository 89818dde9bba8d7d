/*
 * Labels frames with a chain whose hidden states are divided among the frame labels. Creation only
 * records how many states each label gets; the model's total is set in initModel, once the data
 * shows how many labels there are. Testing relies on the state-to-label vector of the model, which
 * checkTestData verifies before decoding.
 */
#include "toolbox/ToolboxLDCRF.h"

#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientLDCRF.h"
#include "toolbox/FeatureScaling.h"
#include "toolbox/ToolboxFactory.h"

ToolboxLDCRF::ToolboxLDCRF() = default;

ToolboxLDCRF::ToolboxLDCRF(int hiddenStates, int optimizerCode, int window) {
  init(hiddenStates, optimizerCode, window);
}

ToolboxLDCRF::ToolboxLDCRF(const ToolboxSettings& settings) {
  init(settings.hiddenStates, settings.optimizerCode, settings.windowSize);
}

void ToolboxLDCRF::init(int hiddenStates, int optimizerCode, int window) {
  // Kept here because the ldcrf row has no fixed states: initModel and checkModelSizeFor multiply
  // it by the label count found in the data.
  numberOfHiddenStatesPerLabel = hiddenStates;
  wire(toolboxTypeOf(ToolboxClass::LDCRF), ToolboxSettings{optimizerCode, hiddenStates, window});
  // One set of chain buffers for the evaluator and the gradient: both would
  // otherwise keep their own for the same long sequences.
  auto* ev = dynamic_cast<EvaluatorLDCRF*>(evaluator.get());
  auto* gr = dynamic_cast<GradientLDCRF*>(gradient.get());
  if (ev != nullptr && gr != nullptr) ev->shareChainsOf(*gr);
}

void ToolboxLDCRF::initModel(DataSet& data) {
  // The label count must be set first, as the next line reads it back: 3 hidden states per label
  // and 4 labels give 12 states. Features are laid out last, on the model sized this way.
  model->setNumberOfStateLabels(data.searchNumberOfStates());
  model->setNumberOfStates(numberOfHiddenStatesPerLabel * model->getNumberOfStateLabels());
  model->setStateMatType(STATEMAT_LABELS);
  featureGenerator->initFeatures(data, *model);
}

void ToolboxLDCRF::train(DataSet& data, bool initialise, const RunSettings& run) {
  trainModel(data, initialise, run);
}

std::string ToolboxLDCRF::checkTrainingData(const DataSet& data) const {
  return checkFrameTrainingData(data);
}

std::string ToolboxLDCRF::checkModelSizeFor(const DataSet& data) const {
  // The product is formed in double so that it cannot overflow int before the check sees it:
  // 100000 states for each of 100000 labels is 1e10. The 0 stands for no sequence labels.
  return checkModelSize(
      static_cast<double>(numberOfHiddenStatesPerLabel) * data.searchNumberOfStates(), 0,
      data.getNumberofRawFeatures());
}

std::string ToolboxLDCRF::checkTestData(const DataSet& data) {
  std::string problem = checkLayout(data);
  if (!problem.empty()) return problem;
  // Decoding sums the marginals of each label's block of hidden states.
  const int S = model->getNumberOfStates(), K = model->getNumberOfStateLabels();
  const Vector<int>* owner = model->getLabelPerState();
  // The length is compared before the loop indexes owner, and the loop stops at the first state
  // whose label is outside 0 to K-1. With K = 2, an owner of 2 is refused.
  bool ok = K >= 1 && model->getStateMatType() == STATEMAT_LABELS && owner->getLength() == S;
  for (int s = 0; ok && s < S; ++s) ok = (*owner)[s] >= 0 && (*owner)[s] < K;
  if (!ok)
    return "Quorvel: The model has no weights that match its features. Train, load or set a model "
           "first.\n";
  return checkDecoding(model.get(), runSettings.decoding);
}

double ToolboxLDCRF::test(DataSet& data, char* outputFile, char* statsFile,
                          const RunSettings& run) {
  prepareParts(run);
  ScaledFeatures scaled(data, *model);  // the training's standardisation, if any
  // The report has a row per label, not per hidden state, hence the label count; the last argument
  // turns the states of a Viterbi path into labels.
  return testFrameLabels(data, model.get(), evaluator.get(), outputFile, statsFile,
                         model->getNumberOfStateLabels(), run.decoding, model->getLabelPerState());
}
