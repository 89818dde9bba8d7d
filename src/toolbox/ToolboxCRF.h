// Toolbox of the crf model type: a linear-chain CRF whose states are the
// frame labels.
#pragma once

#include "toolbox/Toolbox.h"

class ToolboxCRF : public Toolbox {
 public:
  ToolboxCRF();
  // optimizerCode: an OptimizerCode (any other gives CG).
  ToolboxCRF(int optimizerCode, int windowSize);
  explicit ToolboxCRF(const ToolboxSettings& settings);

  using Toolbox::test;
  using Toolbox::train;
  void train(DataSet& data, bool initialise, const RunSettings& run) override;
  double test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) override;
  void initModel(DataSet& data) override;
  std::string checkTrainingData(const DataSet& data) const override;
  std::string checkTestData(const DataSet& data) override;

 protected:
  void init(int optimizerCode, int windowSize);
  std::string checkModelSizeFor(const DataSet& data) const override;
};

// Test of the per-frame models: labels every frame with the evaluator's
// computeStateLabels, stores the estimates in the sequences, writes the
// per-frame output and the frame and sequence report over `labels` frame
// labels, and returns the overall frame F1. With DECODING_VITERBI the labels
// come from the most probable state path instead (each state mapped through
// labelOfState when given, as ldcrf's hidden states are; the states are the
// labels otherwise); the stored probabilities stay the marginals.
double testFrameLabels(DataSet& data, Model* model, Evaluator* evaluator, char* outputFile,
                       char* statsFile, int labels, int decoding = DECODING_MARGINAL,
                       const Vector<int>* labelOfState = nullptr);

// Viterbi decoding is defined on chains only: a message for a model of
// another graph type under DECODING_VITERBI, empty otherwise.
std::string checkDecoding(Model* model, int decoding);

// Shared check of the per-frame models: each sequence has a non-negative
// state label for every frame.
std::string checkFrameLabels(const DataSet& data);
