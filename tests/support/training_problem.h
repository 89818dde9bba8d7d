// Small training problems of every model type, sized the way the toolboxes
// size their models: data set, model, generator, engine, evaluator and
// gradient.
#pragma once

#include <memory>
#include <ostream>
#include <random>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/ChainOrTreeEngine.h"
#include "model/Model.h"
#include "objectives/EvaluatorCRF.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/GradientLDCRF.h"

namespace support {

enum class Layout { CRF, HCRF, GHCRF, LDCRF };
enum class Graph { Chain, Tree };

inline const char* name(Layout l) {
  switch (l) {
    case Layout::CRF:
      return "crf";
    case Layout::HCRF:
      return "hcrf";
    case Layout::GHCRF:
      return "ghcrf";
    default:
      return "ldcrf";
  }
}

struct TrainingSizes {
  int sequences = 3;
  int rawFeatures = 3;
  int states = 3;  // crf: frame labels; hcrf/ghcrf: hidden states; ldcrf: hidden states per label
  int labels = 3;  // hcrf/ghcrf: sequence labels; ldcrf: frame labels; crf: unused
  int minLength = 4;  // chains: lengths minLength .. maxLength
  int maxLength = 6;
  unsigned seed = 7;
  int window = 0;             // half-width of the window raw features (crf, hcrf, ldcrf)
  double featureScale = 1.0;  // raw features are Gaussian times this
  bool stateBias = false;     // the layout's types and a StateBiasFeatures after them
};

// The predefined tree of the graph problems (6 nodes): 0-1, 0-2, 1-3, 1-4, 2-5.
// A 4-node sequence uses its leading block, the tree 0-1, 0-2, 1-3.
inline Matrix<unsigned char> treeAdjacency() {
  Matrix<unsigned char> a(6, 6);
  const int edges[][2] = {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}};
  for (auto& e : edges) a(e[0], e[1]) = a(e[1], e[0]) = 1;
  return a;
}

struct TrainingProblem {
  std::unique_ptr<DataSet> data;
  std::unique_ptr<Model> model;
  std::unique_ptr<FeatureGenerator> generator;
  std::unique_ptr<ChainOrTreeEngine> engine;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<Gradient> gradient;
  Layout layout = Layout::CRF;

  int F() const { return generator->getNumberOfFeatures(ALL_FEATURE_TYPES, -1); }
  void setWeights(const Vector<double>& w) { model->setWeights(&w); }
  // Weights of magnitude 0.1 .. scale with random signs (a central
  // difference with a relative step is accurate on them).
  void randomWeights(unsigned seed, double scale = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mag(0.1, scale);
    Vector<double> w(F(), 0.0);
    for (int i = 0; i < w.getLength(); ++i) w[i] = (rng() & 1 ? 1.0 : -1.0) * mag(rng);
    setWeights(w);
  }
  void zeroWeights() { setWeights(Vector<double>(F(), 0.0)); }
};

// Builds the data, then sizes the model and lays out the features exactly as
// the toolbox of the layout does in initModel.
TrainingProblem makeTrainingProblem(Layout layout, Graph graph,
                                    const TrainingSizes& z = TrainingSizes());

// Readable parameter values in test reports.
inline void PrintTo(Layout l, std::ostream* os) {
  *os << name(l);
}
inline void PrintTo(Graph g, std::ostream* os) {
  *os << (g == Graph::Chain ? "chain" : "tree");
}

}  // namespace support
