// Toolboxes of the hcrf and ghcrf model types: one label per sequence, with
// hidden states per frame shared by all labels.
#pragma once

#include "toolbox/Toolbox.h"

class ToolboxHCRF : public Toolbox {
 public:
  ToolboxHCRF();
  // optimizerCode: an OptimizerCode (any other gives CG).
  ToolboxHCRF(int hiddenStates, int optimizerCode, int windowSize);
  explicit ToolboxHCRF(const ToolboxSettings& settings);

  using Toolbox::test;
  using Toolbox::train;
  void train(DataSet& data, bool initialise, const RunSettings& run) override;
  double test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) override;
  void initModel(DataSet& data) override;
  std::string checkTrainingData(const DataSet& data) const override;

 protected:
  void init(int hiddenStates, int optimizerCode, int windowSize);
  std::string checkModelSizeFor(const DataSet& data) const override;
};

// ghcrf: raw, squared and constant node features, Gaussian initialisation.
class ToolboxGHCRF : public ToolboxHCRF {
 public:
  ToolboxGHCRF();
  ToolboxGHCRF(int hiddenStates, int optimizerCode, int windowSize);
  explicit ToolboxGHCRF(const ToolboxSettings& settings);

  // train is the hcrf one.
  // The hcrf checks, and raw features whose square is finite (the squared
  // features would otherwise make every score NaN).
  std::string checkTrainingData(const DataSet& data) const override;
  std::string checkTestData(const DataSet& data) override;

 protected:
  void init(int hiddenStates, int optimizerCode, int windowSize);
};
