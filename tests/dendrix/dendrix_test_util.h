/* Helpers shared by the dendrix unit tests: training through the core, data
 * generators and the structural checks of an encoded tree. */
#pragma once

#include "dendrix.h"

#include <map>
#include <random>
#include <vector>

/* A labelled data set: x is N x D column-major, y holds N labels 1..K. */
struct data_set {
  int N = 0, D = 0, K = 0;
  std::vector<double> x;
  std::vector<int> y;
  double at(int i, int d) const { return x[i + static_cast<size_t>(d) * N]; }
};

/* Grows a tree with the core and returns it encoded (5 x M, column-major). */
inline std::vector<double> train_tree(const data_set& ds, int F) {
  dx_state st = {};
  st.x = ds.x.data();
  st.N = ds.N;
  st.D = ds.D;
  st.y = ds.y.data();
  st.K = ds.K;
  st.F = F;
  std::vector<int> set(ds.N + 1);
  set[0] = ds.N;
  for (int i = 0; i < ds.N; ++i) set[i + 1] = i;
  dx_node* root = tree_train(&st, set.data());
  if (!root) return {};
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * st.nrnodes, 7.0);
  const int rc = tree_encode(&st, root, T.data());
  destroy_tree(root);
  if (rc) return {};
  return T;
}

/* Labels the core's classify_data gives to every row of ds.x. */
inline std::vector<int> classify_all(const std::vector<double>& T, const data_set& ds) {
  dx_state st = {};
  st.x = ds.x.data();
  st.N = ds.N;
  st.D = ds.D;
  std::vector<int> out(ds.N);
  for (int i = 0; i < ds.N; ++i) out[i] = classify_data(&st, T.data(), 0, i);
  return out;
}

/* Random data set. levels == 0: continuous values in [0, 1); levels > 0:
 * integer values 0..levels-1 (many ties). With `consistent`, rows equal in
 * every feature get the label of the first of them. */
inline data_set random_data(std::mt19937& rng, int N, int D, int K, int levels, bool consistent) {
  data_set ds;
  ds.N = N;
  ds.D = D;
  ds.K = K;
  ds.x.resize(static_cast<size_t>(N) * D);
  ds.y.resize(N);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> lev(0, levels > 0 ? levels - 1 : 0);
  std::uniform_int_distribution<int> lab(1, K);
  for (auto& v : ds.x) v = levels > 0 ? lev(rng) : u(rng);
  for (auto& v : ds.y) v = lab(rng);
  if (consistent) {
    std::map<std::vector<double>, int> first;
    for (int i = 0; i < N; ++i) {
      std::vector<double> row(D);
      for (int d = 0; d < D; ++d) row[d] = ds.at(i, d);
      auto it = first.emplace(row, ds.y[i]).first;
      ds.y[i] = it->second;
    }
  }
  return ds;
}
