/*
 * Builds a complete training problem from a seed: random sequences first, then a model sized from
 * them, the feature types, and the evaluator and gradient of the layout. Counts searched in the
 * data depend on the labels written into it, so the data must be filled before the model.
 * Evaluator and gradient share one engine and one generator through raw pointers; these stay valid
 * when the problem is returned, because the unique_ptrs move and the objects do not.
 */
#include "support/training_problem.h"

#include <fstream>
#include <vector>

#include "features/EdgeFeatures.h"
#include "features/FeaturesOne.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/RawFeaturesSquare.h"
#include "features/StateBiasFeatures.h"
#include "support/sequences.h"

namespace support {

TrainingProblem makeTrainingProblem(Layout layout, Graph graph, const TrainingSizes& z) {
  TrainingProblem p;
  p.layout = layout;
  std::mt19937 rng(z.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const bool frameLabels = layout == Layout::CRF || layout == Layout::LDCRF;
  const int frameLabelCount = layout == Layout::CRF ? z.states : z.labels;

  p.data.reset(new DataSet);
  for (int i = 0; i < z.sequences; ++i) {
    // Chain lengths cycle through the range: 4, 5, 6, 4 and so on with the defaults. maxLength
    // must not be below minLength, or the divisor can reach zero.
    int T = z.minLength + i % (z.maxLength - z.minLength + 1);
    // No tree sequence may exceed the 6 nodes of treeAdjacency().
    if (graph == Graph::Tree) T = i % 2 == 0 ? 6 : 4;
    // Features and labels draw from the same rng, so reordering the draws changes the data of
    // every seed.
    Matrix<double>* x = rawFeatures(T, z.rawFeatures, [&] { return z.featureScale * gauss(rng); });
    std::vector<int> y;  // none for the sequence-label layouts
    if (frameLabels) {
      y.resize(static_cast<size_t>(T));
      // Cycles through every label, so the data carries all of them.
      for (int t = 0; t < T; ++t) y[t] = (t + i + static_cast<int>(rng() % 2)) % frameLabelCount;
      // The random bit could leave the highest label out, and the label count is searched in this
      // data later.
      if (i == 0) y[0] = frameLabelCount - 1;
    }
    // Every sequence label occurs only if there are at least z.labels sequences.
    const int seqLabel = frameLabels ? 0 : i % z.labels;
    p.data->push_back(makeSequence(x, y, seqLabel));
  }

  p.model.reset(new Model(-1, -1, -1));
  p.generator.reset(new FeatureGenerator);
  p.engine.reset(new ChainOrTreeEngine);
  FeatureGenerator& g = *p.generator;
  Model& m = *p.model;
  switch (layout) {
    case Layout::CRF:
      addCrfTypes(g, z.window);
      m.setNumberOfStates(p.data->searchNumberOfStates());
      p.evaluator.reset(new EvaluatorCRF(p.engine.get(), p.generator.get(), 0.0));
      p.gradient.reset(new GradientCRF(p.engine.get(), p.generator.get(), 0.0));
      break;
    case Layout::HCRF:
      m.setNumberOfStates(z.states);
      addHcrfTypes(g, z.window);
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
      addCrfTypes(g, z.window);
      // The label count must be set first, as the state count multiplies it: 3 states per label
      // and 3 labels give 9 states.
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
      // The inner scope closes the stream, so the matrix is fully written before the model reads
      // the file.
      std::ofstream out(file.path);
      treeAdjacency().write(&out);
    }
    // On failure the caller gets a problem whose pointers are all null.
    if (m.setAdjacencyMatType(ADJMAT_PREDEFINED, file.path.c_str()) != 0) return TrainingProblem();
  }
  if (z.stateBias) g.addFeature(new StateBiasFeatures);
  // Weights can be sized only after this call, since zeroWeights() asks the generator for the
  // feature count.
  g.initFeatures(*p.data, m);
  p.zeroWeights();
  return p;
}

}  // namespace support
