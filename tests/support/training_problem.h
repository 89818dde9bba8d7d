// Small training problems of every model type, sized the way the toolboxes
// size their models, for the objective and gradient tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/DataSet.h"
#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/FeaturesOne.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/RawFeaturesSquare.h"
#include "features/WindowRawFeatures.h"
#include "inference/InferenceEngineBP.h"
#include "model/Model.h"
#include "objectives/EvaluatorCRF.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/GradientLDCRF.h"

namespace fixtures {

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

struct Sizes {
  int sequences = 3;
  int rawFeatures = 3;
  int states = 3;  // crf: frame labels; hcrf/ghcrf: hidden states; ldcrf: hidden states per label
  int labels = 3;  // hcrf/ghcrf: sequence labels; ldcrf: frame labels; crf: unused
  int minLength = 4;  // chains: lengths minLength .. maxLength
  int maxLength = 6;
  unsigned seed = 7;
  int window = 0;             // half-width of the window raw features (crf, hcrf, ldcrf)
  double featureScale = 1.0;  // raw features are Gaussian times this
};

// The predefined tree of the graph problems (6 nodes): 0-1, 0-2, 1-3, 1-4, 2-5.
// A 4-node sequence uses its leading block, the tree 0-1, 0-2, 1-3.
inline Matrix<unsigned char> treeAdjacency() {
  Matrix<unsigned char> a(6, 6);
  const int edges[][2] = {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}};
  for (auto& e : edges) a(e[0], e[1]) = a(e[1], e[0]) = 1;
  return a;
}

// A temporary file removed with the object.
struct TempFile {
  std::string path;
  TempFile() {
    char name[] = "/tmp/objectives_adjXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// A sequence of labels.size() frames with Gaussian raw features and the
// given frame labels (empty: none) and sequence label.
inline DataSequence* makeSequence(const std::vector<int>& labels, int rawFeatures, unsigned seed,
                                  int seqLabel = 0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const int T = static_cast<int>(labels.size());
  auto* x = new Matrix<double>(T, rawFeatures);  // raw features x frames
  for (int t = 0; t < T; ++t)
    for (int r = 0; r < rawFeatures; ++r) (*x)(r, t) = gauss(rng);
  Vector<int>* y = nullptr;
  if (!labels.empty()) {
    y = new Vector<int>(T, 0);
    for (int t = 0; t < T; ++t) (*y)[t] = labels[t];
  }
  return new DataSequence(x, y, seqLabel);
}

struct Problem {
  std::unique_ptr<DataSet> data;
  std::unique_ptr<Model> model;
  std::unique_ptr<FeatureGenerator> generator;
  std::unique_ptr<InferenceEngineBP> engine;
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
inline Problem makeProblem(Layout layout, Graph graph, const Sizes& z = Sizes()) {
  Problem p;
  p.layout = layout;
  std::mt19937 rng(z.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const bool frameLabels = layout == Layout::CRF || layout == Layout::LDCRF;
  const int frameLabelCount = layout == Layout::CRF ? z.states : z.labels;

  p.data.reset(new DataSet);
  for (int i = 0; i < z.sequences; ++i) {
    int T = z.minLength + i % (z.maxLength - z.minLength + 1);
    if (graph == Graph::Tree) T = i % 2 == 0 ? 6 : 4;
    auto* x = new Matrix<double>(T, z.rawFeatures);  // raw features x frames
    for (int t = 0; t < T; ++t)
      for (int r = 0; r < z.rawFeatures; ++r) (*x)(r, t) = z.featureScale * gauss(rng);
    Vector<int>* y = nullptr;
    if (frameLabels) {
      y = new Vector<int>(T, 0);
      // Cycles through every label, so the data carries all of them.
      for (int t = 0; t < T; ++t) (*y)[t] = (t + i + static_cast<int>(rng() % 2)) % frameLabelCount;
      if (i == 0) (*y)[0] = frameLabelCount - 1;
    }
    const int seqLabel = frameLabels ? 0 : i % z.labels;
    p.data->push_back(new DataSequence(x, y, seqLabel));
  }

  p.model.reset(new Model(-1, -1, -1));
  p.generator.reset(new FeatureGenerator);
  p.engine.reset(new InferenceEngineBP);
  FeatureGenerator& g = *p.generator;
  Model& m = *p.model;
  switch (layout) {
    case Layout::CRF:
      g.addFeature(new WindowRawFeatures(z.window));
      g.addFeature(new EdgeFeatures);
      m.setNumberOfStates(p.data->searchNumberOfStates());
      p.evaluator.reset(new EvaluatorCRF(p.engine.get(), p.generator.get(), 0.0));
      p.gradient.reset(new GradientCRF(p.engine.get(), p.generator.get(), 0.0));
      break;
    case Layout::HCRF:
      m.setNumberOfStates(z.states);
      g.addFeature(new WindowRawFeatures(z.window));
      g.addFeature(new EdgeFeatures);
      g.addFeature(new LabelEdgeFeatures);
      m.setNumberOfSequenceLabels(p.data->searchNumberOfSequenceLabels());
      p.evaluator.reset(new EvaluatorHCRF(p.engine.get(), p.generator.get(), 0.0));
      p.gradient.reset(new GradientHCRF(p.engine.get(), p.generator.get(), 0.0));
      break;
    case Layout::GHCRF:
      m.setNumberOfStates(z.states);
      g.addFeature(new EdgeFeatures);
      g.addFeature(new LabelEdgeFeatures);
      g.addFeature(new RawFeatures);
      g.addFeature(new FeaturesOne);
      g.addFeature(new RawFeaturesSquare);
      m.setNumberOfSequenceLabels(p.data->searchNumberOfSequenceLabels());
      p.evaluator.reset(new EvaluatorHCRF(p.engine.get(), p.generator.get(), 0.0));
      p.gradient.reset(new GradientHCRF(p.engine.get(), p.generator.get(), 0.0));
      break;
    case Layout::LDCRF:
      g.addFeature(new WindowRawFeatures(z.window));
      g.addFeature(new EdgeFeatures);
      m.setNumberOfStateLabels(p.data->searchNumberOfStates());
      m.setNumberOfStates(z.states * m.getNumberOfStateLabels());
      m.setStateMatType(STATEMAT_LABELS);
      p.evaluator.reset(new EvaluatorLDCRF(p.engine.get(), p.generator.get(), 0.0));
      p.gradient.reset(new GradientLDCRF(p.engine.get(), p.generator.get(), 0.0));
      break;
  }
  if (graph == Graph::Tree) {
    TempFile file;
    {
      std::ofstream out(file.path);
      treeAdjacency().write(&out);
    }
    if (m.setAdjacencyMatType(ADJMAT_PREDEFINED, file.path.c_str()) != 0) return Problem();
  }
  g.initFeatures(*p.data, m);
  p.zeroWeights();
  return p;
}

}  // namespace fixtures

namespace fixtures {
// Readable parameter values in test reports.
inline void PrintTo(Layout l, std::ostream* os) {
  *os << name(l);
}
inline void PrintTo(Graph g, std::ostream* os) {
  *os << (g == Graph::Chain ? "chain" : "tree");
}
}  // namespace fixtures
