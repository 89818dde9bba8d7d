// The engines behind the interface: the toolboxes' engine gives the bits of
// the engine it picks, the fast chain path is handed out exactly where the
// engine would take it, and worker engines keep kind and mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "inference/ChainEngine.h"
#include "inference/ChainOrTreeEngine.h"
#include "inference/FastChainPath.h"
#include "inference/TreeEngine.h"
#include "support/sequence_problem.h"

namespace {

using namespace support;

// Compares the stored bytes rather than the values: +0 and -0 count as different, and a NaN
// matches a NaN of the same bits, which == would deny.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every node and edge entry and the partition, bit for bit.
void expectSameBeliefs(const Beliefs& a, const Beliefs& b) {
  EXPECT_TRUE(sameBits(a.partition, b.partition)) << a.partition << " vs " << b.partition;
  ASSERT_EQ(a.nodeBeliefs.size(), b.nodeBeliefs.size());
  ASSERT_EQ(a.edgeBeliefs.size(), b.edgeBeliefs.size());
  for (size_t n = 0; n < a.nodeBeliefs.size(); ++n) {
    ASSERT_EQ(a.nodeBeliefs[n].getLength(), b.nodeBeliefs[n].getLength());
    for (int s = 0; s < a.nodeBeliefs[n].getLength(); ++s)
      ASSERT_TRUE(sameBits(a.nodeBeliefs[n][s], b.nodeBeliefs[n][s])) << "node " << n;
  }
  for (size_t e = 0; e < a.edgeBeliefs.size(); ++e) {
    ASSERT_EQ(a.edgeBeliefs[e].getLength(), b.edgeBeliefs[e].getLength());
    for (int k = 0; k < a.edgeBeliefs[e].getLength(); ++k)
      ASSERT_TRUE(sameBits(a.edgeBeliefs[e].getValues()[k], b.edgeBeliefs[e].getValues()[k]))
          << "edge " << e;
  }
}

// A chain problem and a tree problem on the same sizes.
struct Problems {
  // Both are built from the same arguments and seed, then the tree's graph is replaced by a random
  // one over the same 12 nodes, so the 12 in both calls must change together. The fixed seeds make
  // every run repeat the same graph.
  std::unique_ptr<SequenceProblem> chain, tree;
  Problems() {
    chain = makeSequenceProblem(4, 12, 1.5, 3);
    tree = makeSequenceProblem(4, 12, 1.5, 3);
    std::mt19937 rng(5);
    setGraph(*tree, randomTree(12, rng));
  }
};

// Runs both engines on the same problem, without and with the mask flag. The partition is asked
// for a second time through computePartition, a call of its own, and compared between the engines
// rather than with the partition inside the beliefs.
void expectEngineAgrees(InferenceEngine& engine, InferenceEngine& expected, SequenceProblem& p) {
  for (bool mask : {false, true}) {
    SCOPED_TRACE(mask ? "masked" : "unmasked");
    Beliefs got, want;
    engine.computeBeliefs(got, &p.gen, p.seq, &p.model, 1, -1, mask);
    expected.computeBeliefs(want, &p.gen, p.seq, &p.model, 1, -1, mask);
    expectSameBeliefs(got, want);
    EXPECT_TRUE(sameBits(engine.computePartition(&p.gen, p.seq, &p.model, -1, mask),
                         expected.computePartition(&p.gen, p.seq, &p.model, -1, mask)));
  }
}

TEST(EngineChoice, TheToolboxEngineGivesTheBitsOfTheEngineItPicks) {
  Problems p;
  std::mt19937 rng(9);
  setRandomMask(*p.chain, rng);
  setRandomMask(*p.tree, rng);
  for (int mode : {INFERENCE_EXACT, INFERENCE_FAST}) {
    SCOPED_TRACE(mode == INFERENCE_FAST ? "fast" : "exact");
    ChainOrTreeEngine both;
    ChainEngine chain;
    TreeEngine tree;
    both.setInferenceMode(mode);
    chain.setInferenceMode(mode);
    tree.setInferenceMode(mode);  // no fast path: stays exact
    EXPECT_EQ(both.getInferenceMode(), mode);
    EXPECT_EQ(tree.getInferenceMode(), INFERENCE_EXACT);
    // One object takes the chain and then the graph, so a choice kept from the first call would
    // show up in the second. In fast mode the graph is compared with a tree engine that stayed
    // exact, so fast mode must not change a bit there.
    expectEngineAgrees(both, chain, *p.chain);
    expectEngineAgrees(both, tree, *p.tree);
  }
}

TEST(EngineChoice, TheFastPathIsHandedOutWhereTheEngineTakesIt) {
  Problems p;
  ChainOrTreeEngine both;
  ChainEngine chain;
  TreeEngine tree;
  struct Case {
    const char* name;
    InferenceEngine* engine;
    int mode;
    SequenceProblem* problem;
    // Whether directChain must return a path for this engine, mode and problem.
    bool fast;
  } cases[] = {
      {"toolbox engine, exact, chain", &both, INFERENCE_EXACT, p.chain.get(), false},
      {"toolbox engine, fast, chain", &both, INFERENCE_FAST, p.chain.get(), true},
      {"toolbox engine, fast, graph", &both, INFERENCE_FAST, p.tree.get(), false},
      {"chain engine, exact", &chain, INFERENCE_EXACT, p.chain.get(), false},
      {"chain engine, fast", &chain, INFERENCE_FAST, p.chain.get(), true},
      {"tree engine, fast asked", &tree, INFERENCE_FAST, p.tree.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the engine objects, so each row sets its own mode and does not depend on the
    // row before it.
    c.engine->setInferenceMode(c.mode);
    SequenceProblem& q = *c.problem;
    FastChainPath* path = c.engine->directChain(&q.model, q.seq);
    // Fatal, since the code below follows the pointer. Without a model there must be no path, even
    // in the rows where one is expected.
    ASSERT_EQ(path != nullptr, c.fast);
    EXPECT_EQ(c.engine->directChain(nullptr, q.seq), nullptr);
    if (!path) continue;
    // Its node marginals (K rows x T columns) are those the engine's
    // beliefs carry.
    Beliefs bel;
    c.engine->computeBeliefs(bel, &q.gen, q.seq, &q.model, 0, -1, false);
    Matrix<double> probs;
    ASSERT_TRUE(path->nodeMarginals(probs, &q.gen, q.seq, &q.model, -1, false));
    // The matrix is read as (state, frame) and the beliefs as [frame][state]; the shape is checked
    // first so that the loops stay inside it.
    ASSERT_EQ(probs.getWidth(), q.T);
    ASSERT_EQ(probs.getHeight(), q.K);
    for (int t = 0; t < q.T; ++t)
      for (int s = 0; s < q.K; ++s)
        EXPECT_TRUE(sameBits(probs(s, t), bel.nodeBeliefs[t][s])) << t << " " << s;
  }
}

TEST(EngineChoice, WorkersKeepKindAndMode) {
  Problems p;
  for (int mode : {INFERENCE_EXACT, INFERENCE_FAST}) {
    SCOPED_TRACE(mode == INFERENCE_FAST ? "fast" : "exact");
    ChainOrTreeEngine both;
    ChainEngine chain;
    both.setInferenceMode(mode);
    chain.setInferenceMode(mode);
    TreeEngine tree;
    // Workers are made after the modes are set, since they must carry the mode their engine has at
    // that moment. The test owns them through the unique_ptrs.
    const std::unique_ptr<InferenceEngine> wBoth = both.newWorker(), wChain = chain.newWorker(),
                                           wTree = tree.newWorker();
    ASSERT_TRUE(wBoth && wChain && wTree);
    EXPECT_EQ(wBoth->getInferenceMode(), mode);
    EXPECT_EQ(wChain->getInferenceMode(), mode);
    // The worker of the toolbox engine gets a chain and a graph, because keeping its kind means
    // that it still picks by problem. Each worker is measured against the very engine that made
    // it.
    expectEngineAgrees(*wBoth, both, *p.chain);
    expectEngineAgrees(*wBoth, both, *p.tree);
    expectEngineAgrees(*wChain, chain, *p.chain);
    expectEngineAgrees(*wTree, tree, *p.tree);
  }
}

}  // namespace
