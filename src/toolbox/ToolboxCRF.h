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

  void train(DataSet& data, bool initialise) override;
  double test(DataSet& data, char* outputFile, char* statsFile) override;
  void initModel(DataSet& data) override;
  std::string checkTrainingData(const DataSet& data) const override;

 protected:
  void init(int optimizerCode, int windowSize);
  std::string checkModelSizeFor(const DataSet& data) const override;
};

// Test of the per-frame models: labels every frame with the evaluator's
// computeStateLabels, stores the estimates in the sequences, writes the
// per-frame output and the frame and sequence report over `labels` frame
// labels, and returns the overall frame F1.
double testFrameLabels(DataSet& data, Model* model, Evaluator* evaluator, char* outputFile,
                       char* statsFile, int labels);

// Shared check of the per-frame models: each sequence has a non-negative
// state label for every frame.
std::string checkFrameLabels(const DataSet& data);
