// The one place that knows how each model type is put together: a table
// with a row per host model name (the toolbox class, its feature types,
// evaluator, gradient and initial weights), the optimiser codes and their
// host names, and the functions that build a toolbox from a row. The
// gateway, the toolboxes, quorvel-cli and the benchmarks all create
// toolboxes through it.
#pragma once

#include <string>
#include <vector>

#include "toolbox/Toolbox.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

class InferenceEngine;
class FeatureType;

// The concrete toolbox class of a row.
enum class ToolboxClass { CRF, HCRF, GHCRF, LDCRF };

struct ToolboxType {
  const char* name;   // as the host spells it: "crf", "hcrf", "ghcrf", "ldcrf", "fhcrf"
  ToolboxClass cls;   // the class createToolbox makes
  bool hiddenStates;  // takes a number of hidden states (which must be 1 or more)
  bool fixedStates;   // the model's states are those hidden states, set at creation
  bool usesWindow;    // the raw-feature window size is honoured
  // The feature types, added in this order (the generator turns the order
  // into the weight layout).
  void (*addFeatures)(FeatureGenerator& generator, int windowSize);
  Gradient* (*newGradient)(InferenceEngine* engine, FeatureGenerator* generator);
  Evaluator* (*newEvaluator)(InferenceEngine* engine, FeatureGenerator* generator);
  int weightInitType;  // INIT_RANDOM or INIT_GAUSSIAN
};

// A new feature type that no model type lists by default ("stateBias"),
// for a generator that takes it on top of its model type's (addFeature lays
// it out after their ids); owned by the caller. Null for any other name.
FeatureType* createFeatureType(const std::string& name, int windowSize);

// The row of a host model name (exact match); null for any other name.
const ToolboxType* findToolboxType(const std::string& name);
// The row of a class (the first one, for ldcrf the "ldcrf" row).
const ToolboxType& toolboxTypeOf(ToolboxClass cls);

// The host model names, in table order ("crf", "hcrf", ...).
std::vector<std::string> toolboxTypeNames();

// The optimiser code of a host name ("cg", "bfgs", "asa", "lbfgs");
// OPTIMIZER_CODE_UNKNOWN for any other name.
int optimizerCodeOf(const std::string& name);
// The optimiser host names, in table order.
std::vector<std::string> optimizerNames();
// The optimiser of a code: OPTIMIZER_CODE_BFGS, _ASA, _LBFGS, and the
// conjugate-gradient optimiser for _CG and any other code.
Optimizer* createOptimizer(int optimizerCode);

template <class T>
struct ToolboxTag {
  using type = T;
};

// Calls make(ToolboxTag<C>()) with the class C of `cls` and returns its
// result, so that callers can build C or a class template over C.
template <class Make>
Toolbox* withToolboxClass(ToolboxClass cls, Make&& make) {
  switch (cls) {
    case ToolboxClass::CRF:
      return make(ToolboxTag<ToolboxCRF>());
    case ToolboxClass::HCRF:
      return make(ToolboxTag<ToolboxHCRF>());
    case ToolboxClass::GHCRF:
      return make(ToolboxTag<ToolboxGHCRF>());
    case ToolboxClass::LDCRF:
      return make(ToolboxTag<ToolboxLDCRF>());
  }
  return nullptr;
}

// A new toolbox of the row's class (owned by the caller).
Toolbox* createToolbox(const ToolboxType& type, const ToolboxSettings& settings);
// The same by host model name; null for a name without a row.
Toolbox* createToolbox(const std::string& name, const ToolboxSettings& settings);
