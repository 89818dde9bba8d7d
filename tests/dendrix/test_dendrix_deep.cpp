/* Deep trees: growing, encoding, classifying and freeing use no recursion.
 * Each case runs on a thread with a 128 KiB stack, far less than a recursion
 * of the depths used here would need. */
#include "dendrix_test_util.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

namespace {

void run_on_small_stack(const std::function<void()>& job) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t th;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, trampoline, const_cast<std::function<void()>*>(&job)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Deep, AlternatingLabelsGrowAChain) {
  /* One feature 0..N-1 with labels 1, 2, 1, 2, ...: the best cut of every
   * node peels off its first sample, so the tree is a chain of depth N - 1. */
  const int N = 4000;
  data_set ds;
  ds.N = N;
  ds.D = 1;
  ds.K = 2;
  for (int i = 0; i < N; ++i) {
    ds.x.push_back(i);
    ds.y.push_back(1 + i % 2);
  }
  std::vector<double> T;
  std::vector<int> labels;
  run_on_small_stack([&] {
    T = train_tree(ds, 0);
    labels = classify_all(T, ds);
  });
  ASSERT_EQ(T.size(), static_cast<size_t>(DX_ROWS) * (2 * N - 1));
  int depth = 0;
  for (size_t j = 0; T[j * DX_ROWS] < 0; j = static_cast<size_t>(T[j * DX_ROWS + 4]) - 1) ++depth;
  EXPECT_EQ(depth, N - 1);
  EXPECT_EQ(labels, ds.y);
}

TEST(Deep, MillionNodeChainIsEncodedClassifiedAndFreed) {
  /* A hand-built chain: node i tests x < i + 0.5; its left child is a leaf
   * labelled 1 + i % 3, its right child the next node. */
  const int depth = 500000;
  std::vector<dx_node*> spine(depth + 1);
  for (auto& n : spine) n = new dx_node{0, 0, 0.0, nullptr, nullptr};
  for (int i = 0; i < depth; ++i) {
    spine[i]->cls = -1;
    spine[i]->threshold = i + 0.5;
    spine[i]->left = new dx_node{1 + i % 3, 0, 0.0, nullptr, nullptr};
    spine[i]->right = spine[i + 1];
  }
  spine[depth]->cls = 3;
  data_set probe;
  probe.N = 4;
  probe.D = 1;
  probe.x = {0.0, 7.0, depth - 1.0, depth + 5.0};
  dx_state st = {};
  st.nrnodes = 2 * depth + 1;
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * st.nrnodes);
  int rc = -1, check = -1;
  std::vector<int> labels;
  char msg[256] = "";
  run_on_small_stack([&] {
    rc = tree_encode(&st, spine[0], T.data());
    /* The host-side check of a matrix, cycle search included. */
    check =
        classify_check(T.data(), DX_ROWS, st.nrnodes, probe.x.data(), probe.N, 1, msg, sizeof msg);
    labels = classify_all(T, probe);
    destroy_tree(spine[0]);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(st.storeindex, st.nrnodes);
  EXPECT_EQ(T[DX_ROWS * 1], 1.0); /* first left leaf */
  EXPECT_EQ(T[4], 3.0);           /* root's right child is column 3 */
  EXPECT_EQ(check, 0) << msg;
  EXPECT_EQ(labels, (std::vector<int>{1, 1 + 7 % 3, 1 + (depth - 1) % 3, 3}));
}

}  // namespace
