/*
 * Trains and tests a model that labels each frame of a sequence, and holds the frame checks and
 * the test loop, which take what they need as arguments. A toolbox is wired on construction;
 * training then runs through trainModel, with initModel sizing the model from the data. A test
 * hands the run's settings to the parts, scales the features and enters testFrameLabels. That
 * decodes all sequences on the evaluator's threads first, then counts and writes them in order on
 * the calling thread. The check functions return an empty string when the data is usable,
 * otherwise a message for the host.
 */
#include "toolbox/ToolboxCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/Viterbi.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Objective.h"
#include "toolbox/FeatureScaling.h"
#include "toolbox/TestReport.h"
#include "toolbox/ToolboxFactory.h"

ToolboxCRF::ToolboxCRF() = default;

ToolboxCRF::ToolboxCRF(int optimizerCode, int window) {
  init(optimizerCode, window);
}

ToolboxCRF::ToolboxCRF(const ToolboxSettings& settings) {
  init(settings.optimizerCode, settings.windowSize);
}

void ToolboxCRF::init(int optimizerCode, int window) {
  wire(toolboxTypeOf(ToolboxClass::CRF), ToolboxSettings{optimizerCode, 0, window});
}

void ToolboxCRF::initModel(DataSet& data) {
  // The state count is set first because initFeatures is handed the model and lays out the
  // features for it.
  model->setNumberOfStates(data.searchNumberOfStates());
  featureGenerator->initFeatures(data, *model);
}

void ToolboxCRF::train(DataSet& data, bool initialise, const RunSettings& run) {
  trainModel(data, initialise, run);
}

std::string checkFrameLabels(const DataSet& data) {
  for (const DataSequence* seq : data) {
    const Vector<int>* y = seq->getStateLabels();
    // A label vector longer than the sequence passes; its surplus entries are not looked at.
    if (!y || y->getLength() < seq->length())
      return "Quorvel: Every sequence needs a state label for each frame.\n";
    for (int i = 0; i < seq->length(); ++i)
      if ((*y)[i] < 0) return "Quorvel: State labels must be 0 or more.\n";
  }
  return std::string();
}

std::string Toolbox::checkFrameTrainingData(const DataSet& data) const {
  // The qualified call bypasses virtual dispatch: ToolboxCRF::checkTrainingData calls this method,
  // so an unqualified call would recurse without end.
  std::string problem = Toolbox::checkTrainingData(data);
  if (problem.empty()) problem = checkFrameLabels(data);
  return problem.empty() ? checkModelSizeFor(data) : problem;
}

std::string ToolboxCRF::checkTrainingData(const DataSet& data) const {
  return checkFrameTrainingData(data);
}

std::string ToolboxCRF::checkModelSizeFor(const DataSet& data) const {
  // The 0 stands for the sequence labels, which this model type does not have.
  return checkModelSize(data.searchNumberOfStates(), 0, data.getNumberofRawFeatures());
}

double ToolboxCRF::test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) {
  prepareParts(run);
  // Has to remain a named local, so that it lives until testFrameLabels has returned.
  ScaledFeatures scaled(data, *model);  // the training's standardisation, if any
  return testFrameLabels(data, model.get(), evaluator.get(), outputFile, statsFile,
                         model->getNumberOfStates(), run.decoding);
}

std::string ToolboxCRF::checkTestData(const DataSet& data) {
  const std::string problem = Toolbox::checkTestData(data);
  return problem.empty() ? checkDecoding(model.get(), runSettings.decoding) : problem;
}

std::string checkDecoding(Model* model, int decoding) {
  if (decoding == DECODING_VITERBI && model && model->getAdjencyMatType() != ADJMAT_CHAIN)
    return "Quorvel: Decoding 'viterbi' needs a chain model; use 'marginal' for a model with an "
           "adjacency matrix.\n";
  return std::string();
}

namespace {

// Replaces the marginal labels of seq by those of the most probable path,
// computed with the evaluator's own generator (one per thread).
void viterbiLabels(Evaluator& ev, DataSequence* seq, Model* model,
                   const Vector<int>* labelOfState) {
  Vector<int>* labels = seq->getEstimatedStateLabels();
  // Leaving early keeps the marginal labels already stored in the sequence.
  if (!ev.getFeatureGenerator() || !labels) return;
  ViterbiDecoder decoder;
  decoder.decode(ev.getFeatureGenerator(), seq, model, -1, false, *labels);
  if (!labelOfState) return;
  for (int t = 0; t < labels->getLength(); ++t) {
    // With labelOfState {0, 0, 1, 1}, state 2 becomes label 1; a state outside the table becomes
    // -1, which the counting ignores.
    const int s = (*labels)[t];
    (*labels)[t] = s >= 0 && s < labelOfState->getLength() ? (*labelOfState)[s] : -1;
  }
}

}  // namespace

double testFrameLabels(DataSet& data, Model* model, Evaluator* evaluator, char* outputFile,
                       char* statsFile, int S, int decoding, const Vector<int>* labelOfState) {
  TestStreams streams(outputFile, statsFile, model->getDebugLevel());
  std::ostream* out = streams.output();
  std::ostream* report = streams.report();
  // With S at 0 no estimate passes the range test below, so none is counted.
  if (S < 0) S = 0;
  // Every frame counts: true labels the model never had get rows too.
  const int K = countedFrameLabels(data, S);
  LabelCounts frames(K), sequences(K);
  std::vector<int> histTrue(K), histEstimated(K);

  // Decoding runs on the evaluator's threads, each sequence into the
  // estimates attached to it here; counting and writing stay in order on
  // this thread.
  for (DataSequence* seq : data) {
    seq->setEstimatedStateLabels(new Vector<int>());
    seq->setEstimatedProbabilitiesPerStates(new Matrix<double>());
  }
  // No gradient is needed, since the objective serves only to spread the sequences over the
  // threads.
  Objective decoder(evaluator, nullptr);
  decoder.forEachSequence(model, &data, [&](Evaluator& ev, int i) {
    DataSequence* seq = data.at(i);
    ev.computeStateLabels(seq, model, seq->getEstimatedStateLabels(), 0,
                          seq->getEstimatedProbabilitiesPerStates());
    // Only the labels are replaced; the probabilities written to the output file stay the
    // marginals.
    if (decoding == DECODING_VITERBI) viterbiLabels(ev, seq, model, labelOfState);
  });

  for (DataSequence* seq : data) {
    Vector<int>* labels = seq->getEstimatedStateLabels();
    Matrix<double>* probabilities = seq->getEstimatedProbabilitiesPerStates();

    // Frames without a true label (none given, or negative) are decoded
    // and written (true label -1) but not counted.
    const Vector<int>* truth = seq->getStateLabels();
    const int T = seq->length();
    const int nTrue = truth ? truth->getLength() : 0;
    std::fill(histTrue.begin(), histTrue.end(), 0);
    std::fill(histEstimated.begin(), histEstimated.end(), 0);
    bool anyTrue = false;
    for (int i = 0; i < T; ++i) {
      const int t = i < nTrue ? (*truth)[i] : -1;
      const int e = i < labels->getLength() ? (*labels)[i] : -1;
      // True labels are bounded by K but estimates by S, so K must not be below S. With S = 3 and
      // K = 5, a frame with t = 4 and e = 2 raises truth[4] and marked[2] but not detected.
      const bool tOk = t >= 0 && t < K, eOk = e >= 0 && e < S;
      if (out) {
        *out << (i < nTrue ? t : -1) << "\t" << e;
        for (int j = 0; j < probabilities->getHeight(); ++j)
          *out << "\t" << (i < probabilities->getWidth() ? (*probabilities)(j, i) : 0.0);
        *out << std::endl;
      }
      if (tOk) {
        ++histTrue[t];
        ++frames.truth[t];
        anyTrue = true;
      }
      if (eOk) {
        ++histEstimated[e];
        ++frames.marked[e];
        // No test of tOk is needed: a valid e equal to t puts t in range too.
        if (e == t) ++frames.detected[e];
      }
    }
    int dt = 0, de = 0;
    if (K >= 2) {
      // The most frequent label stands for the whole sequence. The strict comparison gives ties to
      // the lowest label: counts {2, 3, 3} yield 1, and all zeros yield 0.
      for (int k = 1; k < K; ++k) {
        if (histTrue[k] > histTrue[dt]) dt = k;
        if (histEstimated[k] > histEstimated[de]) de = k;
      }
    }
    seq->setEstimatedSequenceLabel(de);
    if (K > 0) {
      if (anyTrue) ++sequences.truth[dt];
      ++sequences.marked[de];
      if (anyTrue && de == dt) ++sequences.detected[dt];
    }
  }

  if (report) writeReportHeader(*report, "Calculations per samples:");
  // Called even without a report, because the frame score it returns is the result of the test;
  // the score of the sequence table is dropped.
  const double f = writeReportRows(report, frames, false);
  if (report) {
    writeReportHeader(*report, "Calculations per sequences:");
    writeReportRows(report, sequences, true);
    report->flush();
  }
  return f;
}
