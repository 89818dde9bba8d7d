// The hidden-state models' evaluator running its chains in the gradient's
// buffers: the same bits as a pair with buffers of its own, whatever the
// order of the calls, kept gradient additions included; and the buffers
// sized once for a sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objectives/ChainTerms.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/GradientHCRF.h"
#include "objectives/GradientLDCRF.h"
#include "objectives/HiddenChains.h"
#include "objectives/Objective.h"
#include "support/training_problem.h"

namespace {

using support::Graph;
using support::Layout;

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lets p's evaluator run in its gradient's buffers.
void share(support::TrainingProblem& p) {
  if (p.layout == Layout::LDCRF) {
    auto* ev = dynamic_cast<EvaluatorLDCRF*>(p.evaluator.get());
    auto* gr = dynamic_cast<GradientLDCRF*>(p.gradient.get());
    ASSERT_TRUE(ev != nullptr && gr != nullptr);
    ev->shareChainsOf(*gr);
  } else {
    auto* ev = dynamic_cast<EvaluatorHCRF*>(p.evaluator.get());
    auto* gr = dynamic_cast<GradientHCRF*>(p.gradient.get());
    ASSERT_TRUE(ev != nullptr && gr != nullptr);
    ev->shareChainsOf(*gr);
  }
}

support::TrainingProblem problem(Layout layout) {
  support::TrainingSizes z;
  z.sequences = 7;
  z.minLength = 2;
  z.maxLength = 60;  // lengths up and down: the buffers grow between calls
  z.window = layout == Layout::GHCRF ? 0 : 1;
  support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
  p.randomWeights(17, 1.5);
  p.engine->setInferenceMode(INFERENCE_FAST);
  return p;
}

// Per sequence i: the one-pass value and gradient, with the evaluator's value
// of sequence i + 1 between them and the gradient of the next call; then the
// additions of several sequences kept (as a split evaluation keeps them) with
// evaluator runs in between, made only at the end. Shared and own buffers
// give the same bits.
TEST(SharedChains, EvaluatorInTheGradientsBuffersGivesTheSameBits) {
  for (Layout layout : {Layout::LDCRF, Layout::HCRF, Layout::GHCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingProblem own = problem(layout), shared = problem(layout);
    share(shared);
    Model* mo = own.model.get();
    Model* ms = shared.model.get();
    const int n = own.data->size(), F = own.F();
    ASSERT_EQ(F, shared.F());
    for (int i = 0; i < n; ++i) {
      DataSequence* so = own.data->at(i);
      DataSequence* ss = shared.data->at(i);
      DataSequence* nextO = own.data->at((i + 1) % n);
      DataSequence* nextS = shared.data->at((i + 1) % n);
      std::vector<double> go(static_cast<size_t>(F), 0.0), gs(go);
      double vo = 0.0, vs = 0.0;
      bool doneO = false, doneS = false;
      ASSERT_TRUE(own.gradient->computeSequenceTerms(mo, so, go.data(), vo, doneO));
      const double eo = own.evaluator->computeError(nextO, mo);
      ASSERT_TRUE(shared.gradient->computeSequenceTerms(ms, ss, gs.data(), vs, doneS));
      const double es = shared.evaluator->computeError(nextS, ms);
      EXPECT_TRUE(doneO && doneS);
      EXPECT_TRUE(sameBits(vo, vs)) << "sequence " << i;
      EXPECT_TRUE(sameBits(eo, es)) << "sequence " << i + 1;
      EXPECT_TRUE(sameBits(shared.evaluator->computeError(ss, ms), vs));
      for (int k = 0; k < F; ++k)
        ASSERT_TRUE(sameBits(go[static_cast<size_t>(k)], gs[static_cast<size_t>(k)]))
            << "sequence " << i << ", entry " << k;
    }

    std::vector<objectives::GradientAdditions> keptO(static_cast<size_t>(n)), keptS(keptO.size());
    for (int i = 0; i < n; ++i) {
      double vo = 0.0, vs = 0.0;
      bool doneO = false, doneS = false;
      ASSERT_TRUE(own.gradient->prepareSequenceTerms(mo, own.data->at(i), true, vo, doneO,
                                                     keptO[static_cast<size_t>(i)]));
      ASSERT_TRUE(shared.gradient->prepareSequenceTerms(ms, shared.data->at(i), true, vs, doneS,
                                                        keptS[static_cast<size_t>(i)]));
      EXPECT_TRUE(doneO && doneS && sameBits(vo, vs));
      EXPECT_TRUE(sameBits(own.evaluator->computeError(own.data->at(n - 1 - i), mo),
                           shared.evaluator->computeError(shared.data->at(n - 1 - i), ms)));
    }
    std::vector<double> go(static_cast<size_t>(F), 0.0), gs(go);
    for (int i = 0; i < n; ++i) {
      keptO[static_cast<size_t>(i)].addTo(go.data());
      keptS[static_cast<size_t>(i)].addTo(gs.data());
    }
    for (int k = 0; k < F; ++k)
      ASSERT_TRUE(sameBits(go[static_cast<size_t>(k)], gs[static_cast<size_t>(k)]))
          << "kept additions, entry " << k;

    // The data-set objective on threads (copies of the pair for the workers).
    for (support::TrainingProblem* p : {&own, &shared}) {
      p->evaluator->setNumThreads(3);
      p->gradient->setNumThreads(3);
    }
    Objective oo(own.evaluator.get(), own.gradient.get());
    Objective os(shared.evaluator.get(), shared.gradient.get());
    oo.setFramesPerThread(0);
    os.setFramesPerThread(0);
    Vector<double> ho, hs;
    EXPECT_TRUE(sameBits(oo.valueAndGradient(mo, own.data.get(), ho),
                         os.valueAndGradient(ms, shared.data.get(), hs)));
    EXPECT_TRUE(sameBits(oo.value(mo, own.data.get()), os.value(ms, shared.data.get())));
    for (int k = 0; k < F; ++k) ASSERT_TRUE(sameBits(ho[k], hs[k])) << "threads, entry " << k;
  }
}

// The side-by-side chains size their node terms once, slack included (a
// second growth would double what a long sequence holds).
TEST(SharedChains, NodeTermsHoldOneSequenceAndTheSlack) {
  for (Layout layout : {Layout::LDCRF, Layout::HCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingProblem p = problem(layout);
    Model* m = p.model.get();
    DataSequence* seq = p.data->at(0);
    const size_t need =
        static_cast<size_t>(seq->length()) * m->getNumberOfStates() + MultiChain::kSlack;
    if (layout == Layout::LDCRF) {
      objectives::LdcrfChains chains;
      ASSERT_TRUE(chains.build(p.generator.get(), seq, m, true));
      EXPECT_EQ(chains.terms.N.size(), need);
      EXPECT_EQ(chains.terms.N.capacity(), need);
    } else {
      objectives::HcrfChains chains;
      ASSERT_TRUE(chains.build(p.generator.get(), seq, m, m->getNumberOfSequenceLabels(), true));
      EXPECT_EQ(chains.S.size(), need);
      EXPECT_EQ(chains.S.capacity(), need);
    }
  }
}

// Node potentials far apart (raw features scaled up: the allowed states of
// a frame can lie far below its best one) or weights far from 0: where the
// side-by-side run refuses, the evaluator's value is still the engine's log
// Z less its log Z over the allowed paths, bit for bit, whether each chain
// then runs alone on the fast path or goes to the log-space pass; and the
// engine keeps its mode.
TEST(SharedChains, LdcrfValueWhereTheSideBySideRunRefuses) {
  support::TrainingProblem p = problem(Layout::LDCRF);
  Model* m = p.model.get();
  std::vector<std::vector<double>> raw0;
  for (int i = 0; i < p.data->size(); ++i) {
    const Matrix<double>& raw = *p.data->at(i)->getPrecomputedFeatures();
    raw0.emplace_back(raw.getValues(), raw.getValues() + raw.getLength());
  }
  int refused = 0, alone = 0, logSpace = 0;
  const double cases[][2] = {{1, 1.5}, {243, 1.5}, {729, 1.5}, {1, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("raw features x " + std::to_string(c[0]) + ", weights up to " +
                 std::to_string(c[1]));
    p.randomWeights(23, c[1]);
    for (int i = 0; i < p.data->size(); ++i) {
      Matrix<double>& raw = *p.data->at(i)->getPrecomputedFeatures();
      for (int k = 0; k < raw.getLength(); ++k)
        raw.getValues()[k] = c[0] * raw0[static_cast<size_t>(i)][static_cast<size_t>(k)];
    }
    for (int i = 0; i < p.data->size(); ++i) {
      DataSequence* seq = p.data->at(i);
      const Matrix<int>* allowed = m->getStateMatrix(seq);
      objectives::LdcrfChains both;
      ASSERT_TRUE(both.build(p.generator.get(), seq, m, false));
      if (both.run(allowed, false)) continue;
      ++refused;
      bool ok[2] = {false, false};
      both.runAlone(p.generator.get(), seq, m, allowed, ok);
      alone += ok[0] && ok[1] ? 1 : 0;
      logSpace += ok[0] && ok[1] ? 0 : 1;
      const double want = p.engine->computePartition(p.generator.get(), seq, m, -1, false) -
                          p.engine->computePartition(p.generator.get(), seq, m, -1, true);
      EXPECT_TRUE(sameBits(p.evaluator->computeError(seq, m), want)) << "sequence " << i;
      EXPECT_EQ(p.engine->getInferenceMode(), INFERENCE_FAST);
    }
  }
  EXPECT_GT(alone, 0);
  EXPECT_GT(logSpace, 0);
  std::printf("side by side refused %d times: both chains alone %d, log space %d\n", refused, alone,
              logSpace);
}
// The ldcrf node derivative, below and from the length where it goes over
// the node factors: all paths' marginals less the allowed ones', bit for
// bit, in the buffer derivative() names (its own below, N from there).
TEST(SharedChains, LdcrfDerivativeEitherSideOfTheInPlaceLength) {
  const int lengths[] = {objectives::LdcrfChains::kInPlaceFrames - 1,
                         objectives::LdcrfChains::kInPlaceFrames};
  for (int T : lengths) {
    SCOPED_TRACE("T " + std::to_string(T));
    support::TrainingSizes z;
    z.sequences = 1;
    z.minLength = z.maxLength = T;
    z.window = 1;
    support::TrainingProblem p = support::makeTrainingProblem(Layout::LDCRF, Graph::Chain, z);
    p.randomWeights(29, 1.0);
    Model* m = p.model.get();
    DataSequence* seq = p.data->at(0);
    objectives::LdcrfChains both;
    ASSERT_TRUE(both.build(p.generator.get(), seq, m, true));
    ASSERT_TRUE(both.run(m->getStateMatrix(seq), true));
    const int K = both.terms.layout.K;
    const std::vector<double>& d = both.derivative();
    EXPECT_EQ(&d, T >= objectives::LdcrfChains::kInPlaceFrames ? &both.terms.N : &both.terms.P);
    ASSERT_GE(d.size(), static_cast<size_t>(T) * K);
    for (int t = 0; t < T; ++t) {
      const double *all = both.multi.marginals(t, 0), *fit = both.multi.marginals(t, 1);
      for (int s = 0; s < K; ++s)
        ASSERT_TRUE(sameBits(d[static_cast<size_t>(t) * K + s], all[s] - fit[s]))
            << "frame " << t << ", state " << s;
    }
  }
}
}  // namespace
