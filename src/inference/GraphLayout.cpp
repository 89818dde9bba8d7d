#include "inference/GraphLayout.h"

#include <algorithm>

void GraphLayout::readGraph(const Matrix<unsigned char>* adj, int n) {
  nodes = n;
  const int covered = adj ? std::min(n, std::min(adj->getHeight(), adj->getWidth())) : 0;
  edgeEnds.clear();
  for (int u = 0; u < covered; ++u)
    for (int v = u + 1; v < covered; ++v)
      if ((*adj)(u, v) == 1) {
        edgeEnds.push_back(u);
        edgeEnds.push_back(v);
      }
  edges = static_cast<int>(edgeEnds.size() / 2);
  firstEdge.assign(static_cast<size_t>(n) + 1, 0);
  for (int e = 0; e < edges; ++e) ++firstEdge[edgeEnds[2 * e] + 1];
  for (int u = 0; u < n; ++u) firstEdge[u + 1] += firstEdge[u];

  // Filling the lists in edge order leaves every list sorted: node x first
  // receives its lower neighbours (rows u < x), then its higher ones (row x).
  nbrStart.assign(static_cast<size_t>(n) + 1, 0);
  for (int e = 0; e < edges; ++e) {
    ++nbrStart[edgeEnds[2 * e] + 1];
    ++nbrStart[edgeEnds[2 * e + 1] + 1];
  }
  for (int u = 0; u < n; ++u) nbrStart[u + 1] += nbrStart[u];
  nbr.resize(2 * static_cast<size_t>(edges));
  fillPos.assign(nbrStart.begin(), nbrStart.end() - 1);
  for (int e = 0; e < edges; ++e) {
    const int u = edgeEnds[2 * e], v = edgeEnds[2 * e + 1];
    nbr[fillPos[u]++] = v;
    nbr[fillPos[v]++] = u;
  }
  parentEdge.assign(static_cast<size_t>(n), -1);
  childStart.assign(static_cast<size_t>(n) + 1, 0);
  child.clear();
  childEdge.clear();
}

void GraphLayout::setForest(const int* parent) {
  const int n = nodes;
  childStart.assign(static_cast<size_t>(n) + 1, 0);
  for (int c = 0; c < n; ++c) {
    parentEdge[c] = parent[c] >= 0 ? edgeBetween(parent[c], c) : -1;
    if (parent[c] >= 0) ++childStart[parent[c] + 1];
  }
  for (int u = 0; u < n; ++u) childStart[u + 1] += childStart[u];
  child.resize(static_cast<size_t>(childStart[n]));
  childEdge.resize(child.size());
  fillPos.assign(childStart.begin(), childStart.end() - 1);
  for (int c = 0; c < n; ++c)
    if (parent[c] >= 0) {
      const int k = fillPos[parent[c]]++;
      child[k] = c;
      childEdge[k] = parentEdge[c];
    }
}

int GraphLayout::edgeBetween(int u, int v) const {
  if (u == v || u < 0 || v < 0 || u >= nodes || v >= nodes) return -1;
  const int lo = std::min(u, v), hi = std::max(u, v);
  // The edges whose lower node is lo are numbered from firstEdge[lo] in the
  // order of their higher nodes, which are the last entries of lo's sorted
  // neighbour list.
  const int higher = firstEdge[lo + 1] - firstEdge[lo];
  const int* last = nbr.data() + nbrStart[lo + 1];
  const int* first = last - higher;
  const int* at = std::lower_bound(first, last, hi);
  if (at == last || *at != hi) return -1;
  return firstEdge[lo] + static_cast<int>(at - first);
}
