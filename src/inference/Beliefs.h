// Marginals of one sequence and its partition function, as written by an
// inference engine.
#pragma once

#include <vector>

#include "data/Matrix.h"

struct Beliefs {
  // One column of K entries per node (K = number of states); entry s is the
  // probability that the node is in state s.
  std::vector<Vector<double>> nodeBeliefs;
  // One K x K matrix per edge. Entry (a, b) is the probability of state a at
  // the lower-numbered node of the edge and state b at the higher-numbered one.
  // Edges are numbered by walking the adjacency matrix row by row (node u
  // upwards, node v from u + 1 upwards); for a chain, edge i joins nodes i and
  // i + 1. The chain and tree engines size the list to twice the number of edges and
  // fills only the first half; InferenceEngineBrute fills one entry per
  // ordered pair of joined nodes.
  std::vector<Matrix<double>> edgeBeliefs;
  // log Z for the chain and tree engines; Z itself for InferenceEngineBrute.
  // Meaningful only after an engine has written it.
  double partition = 0.0;
};
