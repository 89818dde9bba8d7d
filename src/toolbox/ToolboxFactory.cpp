/*
 * Maps host names to the parts of a model through constant tables that linear scans search.
 * Creating a toolbox by name finds the row, picks the C++ class from the row's cls and passes that
 * class only the settings, not the row. The toolbox's init then fetches a row again with
 * toolboxTypeOf, by class. So two rows with the same class, such as ldcrf and fhcrf, must agree in
 * everything but the name, because the wiring uses the first of them.
 */
#include "toolbox/ToolboxFactory.h"

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/FeaturesOne.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/RawFeaturesSquare.h"
#include "features/StateBiasFeatures.h"
#include "features/WindowRawFeatures.h"
#include "objectives/EvaluatorCRF.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/GradientLDCRF.h"
#include "optimizers/OptimizerASA.h"
#include "optimizers/OptimizerCG.h"
#include "optimizers/OptimizerLBFGS.h"
#include "optimizers/OptimizerSGD.h"
#include "optimizers/OptimizerUncOptim.h"

namespace {

// crf and ldcrf: windowed raw features, then edge features.
void chainFeatures(FeatureGenerator& g, int window) {
  // The order fixes where each feature's weights lie, so swapping these two lines would make
  // stored crf, hcrf and ldcrf weights apply to the wrong features.
  g.addFeature(new WindowRawFeatures(window));
  g.addFeature(new EdgeFeatures());
}

// Label edges come last, behind the chain features, so a feature added to chainFeatures would also
// shift their weights here.
void hcrfFeatures(FeatureGenerator& g, int window) {
  chainFeatures(g, window);
  g.addFeature(new LabelEdgeFeatures());
}

// ghcrf: raw values, a constant and squares per raw feature; no window.
void ghcrfFeatures(FeatureGenerator& g, int /*window*/) {
  // Edges come first here, the reverse of chainFeatures, so the two lists cannot share code
  // without changing the ghcrf weight layout.
  g.addFeature(new EdgeFeatures());
  g.addFeature(new LabelEdgeFeatures());
  g.addFeature(new RawFeatures());
  g.addFeature(new FeaturesOne());
  g.addFeature(new RawFeaturesSquare());
}

// Evaluators and gradients start without regularisation (factor 0.0).
template <class T>
Gradient* newGradient(InferenceEngine* engine, FeatureGenerator* generator) {
  return new T(engine, generator, 0.0);
}

// The table stores instances of this template as plain function pointers, so T needs a constructor
// taking engine, generator and a factor.
template <class T>
Evaluator* newEvaluator(InferenceEngine* engine, FeatureGenerator* generator) {
  return new T(engine, generator, 0.0);
}

// name, class, hidden states, fixed states, window, features, gradient,
// evaluator, initial weights.
const ToolboxType kToolboxTypes[] = {
    {"crf", ToolboxClass::CRF, false, false, true, chainFeatures, newGradient<GradientCRF>,
     newEvaluator<EvaluatorCRF>, INIT_RANDOM},
    {"hcrf", ToolboxClass::HCRF, true, true, true, hcrfFeatures, newGradient<GradientHCRF>,
     newEvaluator<EvaluatorHCRF>, INIT_RANDOM},
    {"ghcrf", ToolboxClass::GHCRF, true, true, false, ghcrfFeatures, newGradient<GradientHCRF>,
     newEvaluator<EvaluatorHCRF>, INIT_GAUSSIAN},
    {"ldcrf", ToolboxClass::LDCRF, true, false, true, chainFeatures, newGradient<GradientLDCRF>,
     newEvaluator<EvaluatorLDCRF>, INIT_RANDOM},
    {"fhcrf", ToolboxClass::LDCRF, true, false, true, chainFeatures, newGradient<GradientLDCRF>,
     newEvaluator<EvaluatorLDCRF>, INIT_RANDOM},
};

// Feature types a toolbox takes beside its model type's own: no row of the
// table above lists them, so stored models keep their layouts.
struct FeatureTypeRow {
  const char* name;
  // A plain function pointer: the lambdas in the table below can convert to it only while they
  // capture nothing.
  FeatureType* (*make)(int windowSize);
};

const FeatureTypeRow kExtraFeatureTypes[] = {
    {"stateBias", [](int) -> FeatureType* { return new StateBiasFeatures(); }},
};

struct OptimizerName {
  const char* name;
  int code;
};

const OptimizerName kOptimizerNames[] = {{"cg", OPTIMIZER_CODE_CG},
                                         {"bfgs", OPTIMIZER_CODE_BFGS},
                                         {"asa", OPTIMIZER_CODE_ASA},
                                         {"lbfgs", OPTIMIZER_CODE_LBFGS},
                                         {"sgd", OPTIMIZER_CODE_SGD}};

}  // namespace

const ToolboxType* findToolboxType(const std::string& name) {
  for (const ToolboxType& t : kToolboxTypes)
    if (name == t.name) return &t;
  return nullptr;
}

const ToolboxType& toolboxTypeOf(ToolboxClass cls) {
  for (const ToolboxType& t : kToolboxTypes)
    if (t.cls == cls) return t;
  // Each of the four classes has a row, so the loop returns first. A class added to the enum needs
  // its own row, or it would be wired as crf here.
  return kToolboxTypes[0];
}

std::vector<std::string> toolboxTypeNames() {
  std::vector<std::string> names;
  for (const ToolboxType& t : kToolboxTypes) names.push_back(t.name);
  return names;
}

FeatureType* createFeatureType(const std::string& name, int windowSize) {
  for (const FeatureTypeRow& row : kExtraFeatureTypes)
    if (name == row.name) return row.make(windowSize);
  return nullptr;
}

std::vector<std::string> optimizerNames() {
  std::vector<std::string> names;
  for (const OptimizerName& o : kOptimizerNames) names.push_back(o.name);
  return names;
}

int optimizerCodeOf(const std::string& name) {
  for (const OptimizerName& o : kOptimizerNames)
    if (name == o.name) return o.code;
  // createOptimizer has no case for this code and would build CG from it, so a caller that wants
  // to refuse a misspelt name must compare the code before creating the optimiser.
  return OPTIMIZER_CODE_UNKNOWN;
}

Optimizer* createOptimizer(int optimizerCode) {
  switch (optimizerCode) {
    case OPTIMIZER_CODE_BFGS:
      return new OptimizerUncOptim(OPTIMIZER_BFGS);
    case OPTIMIZER_CODE_ASA:
      return new OptimizerASA();
    case OPTIMIZER_CODE_LBFGS:
      return new OptimizerLBFGS();
    case OPTIMIZER_CODE_SGD:
      return new OptimizerSGD();
    // OPTIMIZER_CODE_CG has no case of its own and arrives here too.
    default:
      return new OptimizerCG();
  }
}

Toolbox* createToolbox(const ToolboxType& type, const ToolboxSettings& settings) {
  // The generic lambda is compiled for all four classes, so each needs a constructor from
  // ToolboxSettings. For the fhcrf row the tag's type is ToolboxLDCRF.
  return withToolboxClass(
      type.cls, [&](auto tag) -> Toolbox* { return new typename decltype(tag)::type(settings); });
}

Toolbox* createToolbox(const std::string& name, const ToolboxSettings& settings) {
  const ToolboxType* type = findToolboxType(name);
  return type ? createToolbox(*type, settings) : nullptr;
}
