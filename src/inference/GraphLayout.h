// The graph of one sequence as the tree engine reads it:
// built once per set-up from the adjacency matrix (edge list and neighbour
// lists) and from the spanning forest of the search (parent edges and child
// lists), then passed to both propagation passes and to the edge-belief step.
#pragma once

#include <vector>

#include "data/Matrix.h"

struct GraphLayout {
  int nodes = 0;
  int edges = 0;
  // 2 x edges: lower node, higher node of edge e, e in the edge numbering
  // (adjacency matrix row by row, pairs u < v with entry (u, v) equal to 1).
  std::vector<int> edgeEnds;
  std::vector<int> firstEdge;  // nodes + 1: first edge whose lower node is u (they are consecutive)
  std::vector<int> nbrStart;   // nodes + 1: offsets of each node's entries in nbr
  std::vector<int> nbr;        // 2 x edges: the neighbours of each node, increasing
  // Spanning forest of the search (setForest):
  std::vector<int> parentEdge;  // nodes: edge joining the node to its parent, -1 for a root
  std::vector<int> childStart;  // nodes + 1: offsets of each node's entries in child
  std::vector<int> child;       // the children of each node, increasing
  std::vector<int> childEdge;   // the edge joining each entry of child to its parent

  // Edge list and neighbour lists of the first n nodes: the pairs u < v
  // (both inside the block adj covers) with adj(u, v) == 1. A null matrix
  // has no edges. Clears the forest.
  void readGraph(const Matrix<unsigned char>* adj, int n);
  // Parent edges and child lists from the search's parent of every node
  // (-1 for a root); every parent must be a neighbour.
  void setForest(const int* parent);
  // Edge number of the pair {u, v}, -1 when they are not joined.
  int edgeBetween(int u, int v) const;
  // The end of edge e that is not u.
  int otherEnd(int e, int u) const { return edgeEnds[2 * e] + edgeEnds[2 * e + 1] - u; }

 private:
  std::vector<int> fillPos;  // nodes: next write position per node while a list is filled
};
