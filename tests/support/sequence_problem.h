// Small inference problems for the tests: a sequence of random raw
// features, a model and a generator (window raw features + edge features,
// optionally label edge features for sequence labels), random weights.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/Beliefs.h"
#include "model/Model.h"

namespace inftest {

struct Problem {
  DataSet data;  // owns seq
  Model model;
  FeatureGenerator gen;
  DataSequence* seq = nullptr;
  int K = 0;
  int T = 0;
};

struct ProblemShape {
  int K = 2;           // states
  int T = 4;           // nodes
  int R = 3;           // raw features
  int window = 0;      // raw feature window
  int labels = 0;      // sequence labels (> 0 adds LabelEdgeFeatures)
  double scale = 1.0;  // weights uniform in [-scale, scale]; 0 for all-zero weights
  unsigned seed = 1;
};

// Builds the problem; the model starts as a chain model.
std::unique_ptr<Problem> makeProblem(const ProblemShape& shape);
// The same for K states and T nodes, the other fields of ProblemShape at
// their defaults.
std::unique_ptr<Problem> makeProblem(int K, int T, double scale = 1.0, unsigned seed = 1);

// Gives the sequence its own adjacency matrix (n x n, symmetric from the
// listed edges) and turns the model into a graph model.
void setGraph(Problem& p, const std::vector<std::pair<int, int>>& edges);

// Edge lists of a few graph shapes on n nodes.
std::vector<std::pair<int, int>> chainEdges(int n);
std::vector<std::pair<int, int>> randomTree(int n, std::mt19937& rng);
// A random tree with every third edge removed, so several components.
std::vector<std::pair<int, int>> randomForest(int n, std::mt19937& rng);

// A random state matrix (K x T), each node keeping at least one state.
void setRandomMask(Problem& p, std::mt19937& rng, double pAllowed = 0.6);

// |a - b| <= tol * max(|a|, |b|) (exact match required for zeros).
bool relClose(double a, double b, double tol = 1e-9);
// log Z comparison: relative with a floor of 1 on the scale.
bool logClose(double a, double b, double tol = 1e-9);

// Index of the ordered pair (m, o) in the brute-force edge layout.
int bruteEdgeSlot(const Matrix<unsigned char>& adj, int n, int m, int o);

}  // namespace inftest
