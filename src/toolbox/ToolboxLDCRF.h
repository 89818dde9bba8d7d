// Toolbox of the ldcrf model type: one label per frame, each label owning a
// block of hidden states.
#pragma once

#include "toolbox/ToolboxCRF.h"

class ToolboxLDCRF : public Toolbox {
 public:
  ToolboxLDCRF();
  // optimizerCode: an OptimizerCode (any other gives CG).
  ToolboxLDCRF(int hiddenStates, int optimizerCode, int windowSize);
  explicit ToolboxLDCRF(const ToolboxSettings& settings);

  using Toolbox::test;
  using Toolbox::train;
  void train(DataSet& data, bool initialise, const RunSettings& run) override;
  double test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) override;
  void initModel(DataSet& data) override;
  std::string checkTrainingData(const DataSet& data) const override;
  std::string checkTestData(const DataSet& data) override;

 protected:
  void init(int hiddenStates, int optimizerCode, int windowSize);
  std::string checkModelSizeFor(const DataSet& data) const override;

  int numberOfHiddenStatesPerLabel = 0;
};
