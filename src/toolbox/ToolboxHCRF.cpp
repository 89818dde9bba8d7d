#include "toolbox/ToolboxHCRF.h"

#include <cmath>
#include <string>

#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/Objective.h"
#include "toolbox/FeatureScaling.h"
#include "toolbox/TestReport.h"
#include "toolbox/ToolboxFactory.h"

namespace {

// One set of chain buffers for the evaluator and the gradient: both would
// otherwise keep their own for the same long sequences.
void shareChains(Evaluator* evaluator, Gradient* gradient) {
  auto* ev = dynamic_cast<EvaluatorHCRF*>(evaluator);
  auto* gr = dynamic_cast<GradientHCRF*>(gradient);
  if (ev != nullptr && gr != nullptr) ev->shareChainsOf(*gr);
}

}  // namespace

ToolboxHCRF::ToolboxHCRF() = default;

ToolboxHCRF::ToolboxHCRF(int hiddenStates, int optimizerCode, int window) {
  init(hiddenStates, optimizerCode, window);
}

ToolboxHCRF::ToolboxHCRF(const ToolboxSettings& settings) {
  init(settings.hiddenStates, settings.optimizerCode, settings.windowSize);
}

void ToolboxHCRF::init(int hiddenStates, int optimizerCode, int window) {
  wire(toolboxTypeOf(ToolboxClass::HCRF), ToolboxSettings{optimizerCode, hiddenStates, window});
  shareChains(evaluator.get(), gradient.get());
}

void ToolboxHCRF::initModel(DataSet& data) {
  // Only the label count comes from the data, and it must be in the model before the features are
  // laid out.
  model->setNumberOfSequenceLabels(data.searchNumberOfSequenceLabels());
  featureGenerator->initFeatures(data, *model);
}

void ToolboxHCRF::train(DataSet& data, bool initialise, const RunSettings& run) {
  trainModel(data, initialise, run);
}

std::string ToolboxHCRF::checkTrainingData(const DataSet& data) const {
  std::string problem = Toolbox::checkTrainingData(data);
  if (!problem.empty()) return problem;
  for (const DataSequence* seq : data)
    if (seq->getSequenceLabel() < 0) return "Quorvel: Sequence labels must be 0 or more.\n";
  // The hidden-state count is fixed at creation (or by setModel), not taken
  // from the data.
  if (model->getNumberOfStates() < 1)
    return "Quorvel: The model has no hidden states; create the toolbox again.\n";
  // Comes last because the size is computed from the labels and the state count checked above.
  return checkModelSizeFor(data);
}

std::string ToolboxHCRF::checkModelSizeFor(const DataSet& data) const {
  return checkModelSize(model->getNumberOfStates(), data.searchNumberOfSequenceLabels(),
                        data.getNumberofRawFeatures());
}

double ToolboxHCRF::test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) {
  prepareParts(run);
  ScaledFeatures scaled(data, *model);  // the training's standardisation, if any
  TestStreams streams(outputFile, statsFile, model->getDebugLevel());
  std::ostream* out = streams.output();
  std::ostream* report = streams.report();
  const int L = model->getNumberOfSequenceLabels() > 0 ? model->getNumberOfSequenceLabels() : 0;
  // Every sequence counts: given labels the model never had get rows too.
  const int K = countedSequenceLabels(data, L);
  LabelCounts counts(K);
  // Decoding on the evaluator's threads, counting in order on this one.
  for (DataSequence* seq : data) seq->setEstimatedProbabilitiesPerStates(new Matrix<double>());
  Objective decoder(evaluator.get(), nullptr);
  decoder.forEachSequence(model.get(), &data, [&](Evaluator& ev, int i) {
    DataSequence* seq = data.at(i);
    seq->setEstimatedSequenceLabel(
        ev.computeSequenceLabel(seq, model.get(), seq->getEstimatedProbabilitiesPerStates()));
  });
  for (DataSequence* seq : data) {
    const int d = seq->getEstimatedSequenceLabel();
    const int e = seq->getSequenceLabel();
    if (out) *out << d << "\n";
    // Negative labels (none given, or -1 when no label could be decoded)
    // are not counted.
    if (e >= 0 && e < K) ++counts.truth[e];
    if (d >= 0 && d < K) ++counts.marked[d];
    if (d == e && e >= 0 && e < K) ++counts.detected[e];
  }
  if (report) writeReportHeader(*report, "Calculations per sequences:");
  const double f = writeReportRows(report, counts, true);
  if (report) report->flush();
  return f;
}

ToolboxGHCRF::ToolboxGHCRF() = default;

// The ghcrf row also sets the GAUSSIAN initialisation.
ToolboxGHCRF::ToolboxGHCRF(int hiddenStates, int optimizerCode, int window) {
  // The base is built by its default constructor, which does not call init, so the parts are wired
  // once, from the ghcrf row and not the hcrf one.
  init(hiddenStates, optimizerCode, window);
}

ToolboxGHCRF::ToolboxGHCRF(const ToolboxSettings& settings) {
  init(settings.hiddenStates, settings.optimizerCode, settings.windowSize);
}

void ToolboxGHCRF::init(int hiddenStates, int optimizerCode, int window) {
  wire(toolboxTypeOf(ToolboxClass::GHCRF), ToolboxSettings{optimizerCode, hiddenStates, window});
  shareChains(evaluator.get(), gradient.get());
}

namespace {

// The first raw feature whose square overflows, named as the host counts
// (from 1); empty when there is none. Values that are not finite are
// another check's.
std::string squareOverflow(const DataSet& data) {
  for (int i = 0; i < data.size(); ++i) {
    const Matrix<double>* x = data.at(i)->getPrecomputedFeatures();
    if (!x) continue;
    const double* v = x->getValues();
    // The values lie frame after frame, R to a frame: with R = 3, index 7 is frame 3, raw feature
    // 2 in the message. R is a long long so that the product is formed in 64 bits. When R is 0 the
    // loop does not run, so the divisions by R are never reached.
    const long long R = x->getHeight(), n = R * x->getWidth();
    for (long long k = 0; k < n; ++k) {
      // A finite value can still fail: 1e200 squared is beyond the range of a double and becomes
      // infinite.
      if (std::isfinite(v[k]) && !std::isfinite(v[k] * v[k])) {
        return "Quorvel: Sequence " + std::to_string(i + 1) + ", frame " +
               std::to_string(k / R + 1) + ": raw feature " + std::to_string(k % R + 1) +
               " is too large for ghcrf (its square is not a finite number).\n";
      }
    }
  }
  return std::string();
}

}  // namespace

std::string ToolboxGHCRF::checkTrainingData(const DataSet& data) const {
  const std::string problem = ToolboxHCRF::checkTrainingData(data);
  return problem.empty() ? squareOverflow(data) : problem;
}

// Test data needs the square check as well, since its values may be larger than those the model
// was trained on.
std::string ToolboxGHCRF::checkTestData(const DataSet& data) {
  const std::string problem = ToolboxHCRF::checkTestData(data);
  return problem.empty() ? squareOverflow(data) : problem;
}
