// Small inference problems: one sequence of random raw features, a model
// and a generator (the crf feature list, or the hcrf one when the model has
// sequence labels), random weights.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/Beliefs.h"
#include "model/Model.h"

namespace support {

struct SequenceProblem {
  DataSet data;  // owns seq
  Model model;
  FeatureGenerator gen;
  DataSequence* seq = nullptr;
  int K = 0;
  int T = 0;
};

struct SequenceShape {
  int K = 2;           // states
  int T = 4;           // nodes
  int R = 3;           // raw features
  int window = 0;      // raw feature window
  int labels = 0;      // sequence labels (> 0 adds LabelEdgeFeatures)
  double scale = 1.0;  // weights uniform in [-scale, scale]; 0 for all-zero weights
  unsigned seed = 1;
};

// Builds the problem; the model starts as a chain model.
std::unique_ptr<SequenceProblem> makeSequenceProblem(const SequenceShape& shape);
// The same for K states and T nodes, the other fields of SequenceShape at
// their defaults.
std::unique_ptr<SequenceProblem> makeSequenceProblem(int K, int T, double scale = 1.0,
                                                     unsigned seed = 1);

// Gives the sequence its own adjacency matrix (n x n, symmetric from the
// listed edges) and turns the model into a graph model.
void setGraph(SequenceProblem& p, const std::vector<std::pair<int, int>>& edges);

// Edge lists of a few graph shapes on n nodes.
std::vector<std::pair<int, int>> chainEdges(int n);
std::vector<std::pair<int, int>> randomTree(int n, std::mt19937& rng);
// A random tree with every third edge removed, so several components.
std::vector<std::pair<int, int>> randomForest(int n, std::mt19937& rng);

// A random state matrix (K x T), each node keeping at least one state.
void setRandomMask(SequenceProblem& p, std::mt19937& rng, double pAllowed = 0.6);

}  // namespace support
