// The fast chain path against the exact log-space one: beliefs, log Z,
// value and gradient on every model type, degenerate problems included; the
// direct potentials against the feature records; thread counts; one pass
// against separate calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "features/FeatureType.h"
#include "inference/ChainEngine.h"
#include "inference/ChunkedChain.h"
#include "inference/FastChain.h"
#include "inference/FastChainKernels.h"
#include "inference/FrameTasks.h"
#include "inference/PotentialSums.h"
#include "objectives/GradientCRF.h"
#include "objectives/Objective.h"
#include "support/sequences.h"
#include "support/training_problem.h"

namespace {

using support::Graph;
using support::Layout;

// Vector numerics on or off for a scope (as before again at its end).
struct VectorMathOn {
  bool before = fastkernels::vectorMath();
  explicit VectorMathOn(bool on) { fastkernels::setVectorMath(on); }
  ~VectorMathOn() { fastkernels::setVectorMath(before); }
};

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// |a - b| <= tol * max(1, scale).
void expectClose(double a, double b, double scale, const std::string& what, double tol = 1e-10) {
  EXPECT_LE(std::fabs(a - b), tol * std::max(1.0, std::fabs(scale)))
      << what << ": " << a << " vs " << b;
}

double maxAbs(const Vector<double>& v) {
  double m = 0.0;
  for (int i = 0; i < v.getLength(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// Labels each model type scores with: -1 for crf and ldcrf, every label for
// the hidden-state models.
std::vector<int> scoringLabels(const support::TrainingProblem& p) {
  if (p.layout == Layout::CRF || p.layout == Layout::LDCRF) return {-1};
  std::vector<int> ys;
  for (int y = 0; y < p.model->getNumberOfSequenceLabels(); ++y) ys.push_back(y);
  return ys;
}

// Direct node and edge potentials against the records (bit for bit), the
// direct score against evaluateLabels (bit for bit; from the potentials, to
// rounding, and as from them without them, bit for bit).
void expectRecordSums(support::TrainingProblem& p) {
  Model* m = p.model.get();
  const int K = m->getNumberOfStates();
  for (DataSequence* seq : *p.data) {
    for (int y : scoringLabels(p)) {
      DirectLayout direct;
      ASSERT_TRUE(direct.build(p.generator.get(), seq, m, y));
      const int T = seq->length();
      std::vector<double> N(static_cast<size_t>(T) * K), E(static_cast<size_t>(K) * K);
      const double* w = m->getWeights(y)->getValues();
      const Matrix<double>& raw = *seq->getPrecomputedFeatures();
      direct.nodePotentials(w, raw, N.data());
      direct.edgePotentials(w, E.data());
      // The sums of the first terms, then the others added to them (apart and
      // in place): the same bits at every split.
      for (int first = 0; first <= static_cast<int>(direct.nodes.size()); ++first) {
        std::vector<double> S(N.size()), A(N.size());
        direct.nodePotentialsBefore(w, raw, first, S.data());
        direct.nodePotentialsAfter(w, raw, S.data(), first, A.data());
        direct.nodePotentialsAfter(w, raw, S.data(), first, S.data());
        ASSERT_EQ(std::memcmp(A.data(), N.data(), N.size() * sizeof(double)), 0) << first;
        ASSERT_EQ(std::memcmp(S.data(), N.data(), N.size() * sizeof(double)), 0) << first;
      }
      Matrix<double> Mi(K, K);
      Vector<double> Ri(K, 0.0);
      for (int t = 0; t < T; ++t) {
        ChainEngine::computeLogMi(p.generator.get(), m, seq, t, y, Mi, Ri, false, false);
        for (int s = 0; s < K; ++s)
          ASSERT_TRUE(sameBits(N[static_cast<size_t>(t) * K + s], Ri[s])) << "t " << t;
        if (t > 0) {
          for (int k = 0; k < K * K; ++k) ASSERT_TRUE(sameBits(E[k], Mi.getValues()[k]));
        }
      }
      if (seq->getStateLabels() != nullptr) {
        const double score = p.generator->evaluateLabels(seq, m, y);
        EXPECT_TRUE(sameBits(direct.scoreLabels(w, *seq->getPrecomputedFeatures(),
                                                seq->getStateLabels()->getValues()),
                             score));
        const int* labels = seq->getStateLabels()->getValues();
        const double fromPotentials = direct.scoreFromPotentials(N.data(), E.data(), labels);
        expectClose(fromPotentials, score, score, "score", 1e-12);
        EXPECT_TRUE(
            sameBits(direct.scoreAsFromPotentials(w, *seq->getPrecomputedFeatures(), labels),
                     fromPotentials));
      }
    }
  }
}

// Beliefs and log Z of every sequence and label (masked too for ldcrf),
// then the data-set value and gradient, fast against exact.
void expectModesAgree(support::TrainingProblem& p, const std::string& trace,
                      bool objective = true) {
  SCOPED_TRACE(trace);
  Model* m = p.model.get();
  ChainOrTreeEngine fast, exact;
  fast.setInferenceMode(INFERENCE_FAST);
  exact.setInferenceMode(INFERENCE_EXACT);
  FeatureGenerator* g = p.generator.get();
  const int K = m->getNumberOfStates();
  for (int i = 0; i < p.data->size(); ++i) {
    DataSequence* seq = p.data->at(i);
    const int T = seq->length();
    for (int y : scoringLabels(p)) {
      for (bool mask : {false, true}) {
        if (mask && p.layout != Layout::LDCRF) continue;
        Beliefs a, b;
        fast.computeBeliefs(a, g, seq, m, 0, y, mask);
        exact.computeBeliefs(b, g, seq, m, 0, y, mask);
        const std::string where = "seq " + std::to_string(i) + " label " + std::to_string(y) +
                                  " mask " + std::to_string(mask);
        expectClose(a.partition, b.partition, b.partition, "log Z " + where);
        expectClose(fast.computePartition(g, seq, m, y, mask), b.partition, b.partition,
                    "partition " + where);
        ASSERT_EQ(a.nodeBeliefs.size(), b.nodeBeliefs.size());
        ASSERT_EQ(a.edgeBeliefs.size(), b.edgeBeliefs.size());
        for (int t = 0; t < T; ++t) {
          double sum = 0.0;
          for (int s = 0; s < K; ++s) {
            expectClose(a.nodeBeliefs[t][s], b.nodeBeliefs[t][s], 1.0, "node " + where);
            sum += a.nodeBeliefs[t][s];
          }
          EXPECT_NEAR(sum, 1.0, 1e-9) << where;
        }
        for (int e = 0; e + 1 < T; ++e)
          for (int k = 0; k < K * K; ++k)
            expectClose(a.edgeBeliefs[e].getValues()[k], b.edgeBeliefs[e].getValues()[k], 1.0,
                        "edge " + where);
      }
    }
  }
  if (!objective) return;
  Objective obj(p.evaluator.get(), p.gradient.get());
  Vector<double> ga, gb;
  p.engine->setInferenceMode(INFERENCE_FAST);
  const double va = obj.valueAndGradient(m, p.data.get(), ga);
  p.engine->setInferenceMode(INFERENCE_EXACT);
  const double vb = obj.valueAndGradient(m, p.data.get(), gb);
  // The value is a difference of log partition values: compare it on their scale.
  double logZScale = 0.0;
  for (DataSequence* seq : *p.data)
    logZScale += std::fabs(exact.computePartition(g, seq, m, scoringLabels(p)[0], false));
  expectClose(va, vb, std::max(std::fabs(vb), logZScale), "value");
  ASSERT_EQ(ga.getLength(), gb.getLength());
  const double gScale = maxAbs(gb);
  for (int k = 0; k < ga.getLength(); ++k)
    expectClose(ga[k], gb[k], gScale, "gradient " + std::to_string(k));
}

struct Case {
  Layout layout;
  int window;
  double featureScale;
  double weightScale;
  int minLength, maxLength;
  // hcrf at features x 1e12: log Z_y ~ 1e12 is known to 1 ulp (1e-4), so
  // p(y | x), and the gradient sum_y p(y | x) E_y - E_y* with its
  // cancellation, carry errors of 1e-4 relative in either mode; only the
  // beliefs and log Z can be compared there.
  bool objective = true;
  int states = 3;       // 8 and more: the vector steps of the recursion
  int rawFeatures = 3;  // multiples of 8: the raw values read in place
};

TEST(FastPath, AgreesWithExactOnEveryModelType) {
  const Case cases[] = {
      {Layout::CRF, 0, 1.0, 1.0, 1, 6},
      {Layout::CRF, 1, 1.0, 2.0, 1, 8},
      {Layout::CRF, 2, 3.0, 4.0, 2, 9},
      {Layout::CRF, 0, 1e12, 1.0, 1, 5},
      {Layout::CRF, 0, 1e-12, 1.0, 1, 5},
      {Layout::HCRF, 0, 1.0, 1.0, 1, 6},
      {Layout::HCRF, 1, 2.0, 3.0, 1, 7},
      {Layout::HCRF, 0, 1e12, 1.0, 2, 5, false},
      {Layout::GHCRF, 0, 1.0, 1.0, 1, 6},
      {Layout::GHCRF, 0, 2.0, 1.0, 2, 6},
      {Layout::LDCRF, 0, 1.0, 1.0, 1, 6},
      {Layout::LDCRF, 1, 2.0, 3.0, 1, 8},
      {Layout::LDCRF, 0, 1e12, 1.0, 1, 5},
      {Layout::CRF, 1, 1.0, 2.0, 1, 12, true, 8},
      {Layout::CRF, 0, 1.0, 3.0, 1, 9, true, 19},
      {Layout::HCRF, 0, 1.0, 2.0, 1, 7, true, 11},
      {Layout::LDCRF, 0, 1.0, 2.0, 1, 7, true, 5},
      // Weights large enough that node potentials lie hundreds apart, with
      // transitions that make up for them: scaled factors that underflow are
      // refused (not dropped), and those sequences take the other paths.
      {Layout::HCRF, 0, 1.0, 300.0, 1, 6},
      {Layout::LDCRF, 0, 1.0, 300.0, 1, 6},
      // More states than the labels' chains side by side take: one run
      // after the other.
      {Layout::HCRF, 0, 1.0, 1.0, 1, 5, true, 33},
      {Layout::LDCRF, 0, 1.0, 1.0, 1, 5, true, 11},
  };
  for (bool vector : {false, true})
    for (const Case& c : cases) {
      VectorMathOn numerics(vector);
      support::TrainingSizes z;
      z.sequences = 6;
      z.window = c.window;
      z.featureScale = c.featureScale;
      z.minLength = c.minLength;
      z.maxLength = c.maxLength;
      z.states = c.states;
      z.rawFeatures = c.rawFeatures;
      support::TrainingProblem p = support::makeTrainingProblem(c.layout, Graph::Chain, z);
      p.randomWeights(5, c.weightScale);
      p.evaluator->setRegFactor(2.0);
      p.gradient->setRegFactor(2.0);
      expectModesAgree(p,
                       std::string(support::name(c.layout)) + " window " +
                           std::to_string(c.window) + " features x " +
                           std::to_string(c.featureScale) + " weights " +
                           std::to_string(c.weightScale) + " states " + std::to_string(c.states) +
                           (vector ? " vector numerics" : ""),
                       c.objective);
    }
}

// The state bias on top of every model type's own types is served by the
// fast path: the layout builds (expectRecordSums asserts it) with the
// record sums bit for bit, and beliefs, value and gradient agree with the
// exact path.
TEST(FastPath, StateBiasRunsOnTheFastPath) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF}) {
    support::TrainingSizes z;
    z.sequences = 5;
    z.window = layout == Layout::GHCRF ? 0 : 1;
    z.stateBias = true;
    support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
    p.randomWeights(9, 2.0);
    p.evaluator->setRegFactor(1.0);
    p.gradient->setRegFactor(1.0);
    SCOPED_TRACE(support::name(layout));
    const FeatureType* last = p.generator->getListFeatureTypes().back();
    ASSERT_EQ(last->getFeatureTypeId(), STATE_BIAS_FEATURE_ID);
    for (int y : scoringLabels(p)) {
      DirectLayout direct;
      ASSERT_TRUE(direct.build(p.generator.get(), p.data->at(0), p.model.get(), y));
      ASSERT_FALSE(direct.nodes.empty());
      const DirectLayout::NodeTerm& term = direct.nodes.back();
      EXPECT_EQ(term.kind, DirectLayout::LABEL_EDGE);
      EXPECT_TRUE(term.shared);
      EXPECT_EQ(term.globalBase, last->getIdOffset(-1));
    }
    expectRecordSums(p);
    expectModesAgree(p, "state bias");
  }
}

// A mask that lets frame t use only state t mod K, with the transitions
// s -> s + 1 (mod K) at -800 and all others at +800, makes the scaled
// normalisers underflow; a mask that forbids every state of a frame leaves
// no path at all. The fast path then gives the exact path's answers, bit
// for bit (log Z = LOG_ZERO and every belief 1 in the second case).
TEST(FastPath, DegenerateProblemsFallBackToTheExactAnswers) {
  support::TrainingSizes z;
  z.sequences = 2;
  z.minLength = 4;
  z.maxLength = 6;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  p.randomWeights(3);
  Model* m = p.model.get();
  const int K = m->getNumberOfStates();
  Vector<double> w(*m->getWeights(-1));
  const int edgeBase = w.getLength() - K * K;
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < K; ++j) w[edgeBase + K * i + j] = j == (i + 1) % K ? -800.0 : 800.0;
  p.setWeights(w);
  for (int which = 0; which < 2; ++which) {
    DataSequence* seq = p.data->at(which);
    Matrix<int>* allowed = new Matrix<int>(seq->length(), K);
    for (int t = 0; t < seq->length(); ++t)
      for (int s = 0; s < K; ++s) (*allowed)(s, t) = which == 0 ? (s == t % K) : (t != 1);
    seq->setStatesPerNode(allowed);
  }
  ChainOrTreeEngine fast, exact;
  fast.setInferenceMode(INFERENCE_FAST);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "underflowing scale" : "no path");
    DataSequence* seq = p.data->at(which);
    Beliefs a, b;
    fast.computeBeliefs(a, p.generator.get(), seq, m, 0, -1, true);
    exact.computeBeliefs(b, p.generator.get(), seq, m, 0, -1, true);
    EXPECT_TRUE(sameBits(a.partition, b.partition)) << a.partition << " vs " << b.partition;
    EXPECT_TRUE(sameBits(fast.computePartition(p.generator.get(), seq, m, -1, true), b.partition));
    for (size_t t = 0; t < a.nodeBeliefs.size(); ++t)
      for (int k = 0; k < K; ++k) EXPECT_TRUE(sameBits(a.nodeBeliefs[t][k], b.nodeBeliefs[t][k]));
    if (which == 1) {
      EXPECT_EQ(b.partition, LOG_ZERO);
      for (int k = 0; k < K; ++k) EXPECT_EQ(b.nodeBeliefs[1][k], 1.0);
    }
  }
}

// The direct potentials are the sums of the listed records, bit for bit,
// with every kernel version this processor runs, on short sequences (window
// positions past both ends) and on long ones with many raw features and
// states (several blocks, full and partial tiles; states in the vector lanes
// and, from 17 states on, frames in the lanes); the direct label score is
// evaluateLabels bit for bit, the score from the potentials to rounding.
TEST(FastPath, DirectPotentialsAreTheRecordSums) {
  struct Shape {
    int rawFeatures, states, minLength, maxLength;
  };
  // Few states: the frames in the lanes (1 to 3 states), over blocks of 64
  // frames and partial tiles of 8.
  const Shape shapes[] = {{4, 3, 1, 5},     {21, 11, 250, 300}, {9, 18, 30, 40},
                          {10, 2, 60, 130}, {3, 1, 7, 9},       {40, 2, 1, 17}};
  for (const char* target : {"plain", "avx2", "avx512"}) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (const Shape& shape : shapes)
      for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF})
        for (int window : {0, 2}) {
          SCOPED_TRACE(std::string(target) + " " + support::name(layout) + " window " +
                       std::to_string(window) + " R " + std::to_string(shape.rawFeatures));
          support::TrainingSizes z;
          z.window = window;
          z.rawFeatures = shape.rawFeatures;
          z.states = shape.states;
          z.minLength = shape.minLength;
          z.maxLength = shape.maxLength;
          z.sequences = 2;
          support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
          p.randomWeights(11, 3.0);
          expectRecordSums(p);
        }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// A sequence whose raw features do not fit the layout is not direct: the
// fast engine answers it with the exact path.
TEST(FastPath, LayoutThatDoesNotFitTheSequenceUsesTheExactPath) {
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain);
  p.randomWeights(2);
  DataSequence* wide =
      support::gaussianSequence({0, 1, 2, 1}, 5, 9);  // 5 raw features, layout has 3
  p.data->push_back(wide);
  DirectLayout direct;
  EXPECT_FALSE(direct.build(p.generator.get(), wide, p.model.get(), -1));
  ChainOrTreeEngine fast, exact;
  fast.setInferenceMode(INFERENCE_FAST);
  Beliefs a, b;
  fast.computeBeliefs(a, p.generator.get(), wide, p.model.get(), 0, -1, false);
  exact.computeBeliefs(b, p.generator.get(), wide, p.model.get(), 0, -1, false);
  EXPECT_TRUE(sameBits(a.partition, b.partition));
}

// At features x 1e12 every frame's marginals sum to 1, in both modes, on
// chains and trees, and through the decoding path.
TEST(FastPath, MarginalsSumToOneAtAnyScale) {
  for (Graph graph : {Graph::Chain, Graph::Tree})
    for (double scale : {1e12, 1e-12, 1e6}) {
      for (int mode : {INFERENCE_FAST, INFERENCE_EXACT}) {
        SCOPED_TRACE("scale " + std::to_string(scale) + " mode " + std::to_string(mode) +
                     (graph == Graph::Tree ? " tree" : " chain"));
        support::TrainingSizes z;
        z.featureScale = scale;
        z.states = 4;
        z.minLength = 5;
        z.maxLength = 12;
        support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, graph, z);
        p.randomWeights(17, 2.0);
        p.engine->setInferenceMode(mode);
        for (DataSequence* seq : *p.data) {
          Beliefs b;
          p.engine->computeBeliefs(b, p.generator.get(), seq, p.model.get(), 0, -1, false);
          Vector<int> labels;
          Matrix<double> probs;
          p.evaluator->computeStateLabels(seq, p.model.get(), &labels, 0, &probs);
          ASSERT_EQ(probs.getWidth(), seq->length());
          for (int t = 0; t < seq->length(); ++t) {
            double fromBeliefs = 0.0, decoded = 0.0;
            for (int s = 0; s < 4; ++s) {
              fromBeliefs += b.nodeBeliefs[t][s];
              decoded += probs(s, t);
            }
            EXPECT_NEAR(fromBeliefs, 1.0, 1e-9);
            EXPECT_NEAR(decoded, 1.0, 1e-9);
          }
        }
      }
    }
}

// 1, 2, 3, 8 and 15 threads give bit-identical totals (several summation blocks),
// in both modes; one pass equals the separate value and gradient calls and
// the evaluator's and gradient's own data-set forms.
TEST(FastPath, ThreadCountsAndOnePassGiveTheSameBits) {
  for (bool vector : {false, true})
    for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF}) {
      VectorMathOn numerics(vector);
      for (int mode : {INFERENCE_FAST, INFERENCE_EXACT}) {
        SCOPED_TRACE(std::string(support::name(layout)) + " mode " + std::to_string(mode));
        support::TrainingSizes z;
        z.sequences = 3 * kSumBlock + 5;
        z.minLength = 1;
        z.maxLength = 7;
        support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
        p.randomWeights(23);
        p.engine->setInferenceMode(mode);
        p.evaluator->setRegFactor(3.0);
        p.gradient->setRegFactor(3.0);
        Model* m = p.model.get();
        Vector<double> g1;
        double v1 = 0.0;
        for (int threads : {1, 2, 3, 8, 15}) {
          p.evaluator->setNumThreads(threads);
          p.gradient->setNumThreads(threads);
          Objective objective(p.evaluator.get(), p.gradient.get());
          objective.setFramesPerThread(0);  // threads even on this small set
          Vector<double> g, gOnly;
          const double v = objective.valueAndGradient(m, p.data.get(), g);
          if (threads == 1) {
            v1 = v;
            g1 = g;
          }
          EXPECT_TRUE(sameBits(v, v1)) << threads << " threads: " << v << " vs " << v1;
          EXPECT_TRUE(sameBits(objective.value(m, p.data.get()), v1));
          EXPECT_TRUE(sameBits(p.evaluator->computeError(p.data.get(), m), v1));
          objective.gradient(m, p.data.get(), gOnly);
          Vector<double> gData(g1.getLength(), 0.0);
          p.gradient->computeGradient(gData, m, p.data.get());
          for (int k = 0; k < g1.getLength(); ++k) {
            ASSERT_TRUE(sameBits(g[k], g1[k])) << threads << " threads, entry " << k;
            ASSERT_TRUE(sameBits(gOnly[k], g1[k]));
            ASSERT_TRUE(sameBits(gData[k], g1[k]));
          }
        }
      }
    }
}

// crf sequences prepared together (the chains that fit go through the
// vector lanes, eight at a time, of mixed lengths: one frame among them)
// get what each gets alone, bit for bit: value, whether the one-pass path
// served it and its gradient additions, and the evaluator's values -- with
// every kernel version, 2 and
// 16 states, with and without the gradient; a sequence whose potentials are
// not finite is refused in the group as alone. The data-set value and
// gradient stay within 1e-10 of the exact path's.
TEST(FastPath, GroupedCrfSequencesGetTheirBitsAlone) {
  VectorMathOn numerics(true);
  for (const char* target : {"plain", "avx2", "avx512"}) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (int K : {2, 16}) {
      SCOPED_TRACE(std::string(target) + ", " + std::to_string(K) + " states");
      support::TrainingSizes z;
      z.sequences = kSumBlock + 9;
      z.states = K;
      z.rawFeatures = 4;
      z.window = 1;
      z.minLength = 1;
      z.maxLength = 40;
      support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
      p.randomWeights(31);
      p.engine->setInferenceMode(INFERENCE_FAST);
      Model* m = p.model.get();
      DataSet& data = *p.data;
      (*data.at(5)->getPrecomputedFeatures())(1, 0) = std::nan("");
      const int F = p.gradient->numberOfWeights();
      std::vector<DataSequence*> seqs;
      for (int i = 0; i < data.size(); ++i) seqs.push_back(data.at(i));
      int refused = 0;
      for (bool withGradient : {false, true}) {
        const objectives::SequenceGroup& group =
            p.gradient->prepareGroup(m, seqs.data(), data.size(), withGradient);
        std::vector<double> fromGroup(static_cast<size_t>(F));
        for (int i = 0; i < data.size(); ++i) {
          const objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(i)];
          std::fill(fromGroup.begin(), fromGroup.end(), 0.0);
          if (e.done) e.additions.addTo(fromGroup.data());
          std::vector<double> alone(static_cast<size_t>(F), 0.0);
          double v = 0.0;
          bool done = false;
          const bool onePass = p.gradient->computeSequenceTerms(
              m, seqs[static_cast<size_t>(i)], withGradient ? alone.data() : nullptr, v, done);
          ASSERT_EQ(e.onePass, onePass) << "sequence " << i;
          ASSERT_EQ(e.done, done) << "sequence " << i;
          refused += !onePass;
          if (!onePass) continue;
          EXPECT_TRUE(sameBits(e.value, v)) << "sequence " << i << ": " << e.value << " vs " << v;
          for (int k = 0; k < F; ++k)
            ASSERT_TRUE(sameBits(fromGroup[static_cast<size_t>(k)], alone[static_cast<size_t>(k)]))
                << "sequence " << i << ", entry " << k;
        }
      }
      EXPECT_EQ(refused, 2);  // sequence 5, with and without the gradient
      std::vector<double> values(seqs.size());
      p.evaluator->computeErrors(seqs.data(), data.size(), m, values.data());
      for (int i = 0; i < data.size(); ++i) {
        const double v = p.evaluator->computeError(seqs[static_cast<size_t>(i)], m);
        EXPECT_TRUE(sameBits(values[static_cast<size_t>(i)], v) || (std::isnan(v) && i == 5))
            << "sequence " << i << ": " << values[static_cast<size_t>(i)] << " vs " << v;
      }
      (*data.at(5)->getPrecomputedFeatures())(1, 0) = 0.5;
      Vector<double> gFast, gExact;
      Objective fast(p.evaluator.get(), p.gradient.get());
      const double vFast = fast.valueAndGradient(m, &data, gFast);
      p.engine->setInferenceMode(INFERENCE_EXACT);
      Objective exact(p.evaluator.get(), p.gradient.get());
      const double vExact = exact.valueAndGradient(m, &data, gExact);
      expectClose(vFast, vExact, vExact, "value");
      const double scale = maxAbs(gExact);
      for (int k = 0; k < F; ++k) expectClose(gFast[k], gExact[k], scale, "gradient");
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// A short training (fixed-step gradient descent, each step one evaluation of
// one Objective, whose threads stay up between the steps) ends on the same
// weights, bit for bit, for every thread count and every kernel version this
// processor runs (ldcrf: 12 states, the vector steps of the recursion), with
// and without vector numerics.
TEST(FastPath, TrainingGivesTheSameWeightsOnEveryThreadCount) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingSizes z;
    z.sequences = 5 * kSumBlock + 3;
    z.rawFeatures = 9;
    z.states = 4;
    z.minLength = 1;
    z.maxLength = 40;
    for (bool vector : {false, true}) {
      VectorMathOn numerics(vector);
      std::vector<double> first;
      for (const char* target : {"plain", "avx2", "avx512"})
        for (int threads : {1, 2, 3, 8, 15}) {
          if (!fastkernels::selectKernelTarget(target)) continue;
          SCOPED_TRACE(target);
          support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
          p.randomWeights(4);
          p.engine->setInferenceMode(INFERENCE_FAST);
          p.evaluator->setRegFactor(2.0);
          p.gradient->setRegFactor(2.0);
          p.evaluator->setNumThreads(threads);
          p.gradient->setNumThreads(threads);
          Model* m = p.model.get();
          Objective objective(p.evaluator.get(), p.gradient.get());
          objective.setFramesPerThread(0);
          Vector<double> g;
          for (int step = 0; step < 10; ++step) {
            objective.valueAndGradient(m, p.data.get(), g);
            Vector<double> w = *m->getWeights(-1);
            for (int k = 0; k < w.getLength(); ++k) w[k] -= 1e-3 * g[k];
            m->setWeights(&w);
          }
          const Vector<double>& w = *m->getWeights(-1);
          std::vector<double> now(w.getValues(), w.getValues() + w.getLength());
          if (first.empty()) first = now;
          ASSERT_EQ(now.size(), first.size());
          for (size_t k = 0; k < now.size(); ++k)
            ASSERT_TRUE(sameBits(now[k], first[k])) << threads << " threads, weight " << k;
        }
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// The node gradient is the plain sums, bit for bit: every entry (window
// position p, state s, raw feature k) adds D(t, s) x value(raw frame
// t - W + p, k) over the frames t in order (in a long sequence, over each
// chunk of frames from zero, the chunks' sums then added in order), for every kind of node term,
// raw rows that are and are not whole vectors (read in place up to the
// last frames), sequences shorter than the window and sequences of several
// blocks of frames.
TEST(FastPath, NodeGradientIsThePlainSums) {
  for (const char* target : {"plain", "avx2", "avx512"}) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (Layout layout : {Layout::CRF, Layout::GHCRF, Layout::LDCRF})
      for (int window : {0, 2})
        for (int R : {1, 3, 8, 10, 40})
          for (int K : {2, 3, 10}) {
            if (layout == Layout::GHCRF && window > 0) continue;
            // Long sequences with the default states only; 40 raw features short ones.
            if ((R == 3 || R == 10) && K != 3) continue;
            SCOPED_TRACE(std::string(target) + " " + support::name(layout) + " window " +
                         std::to_string(window) + " R " + std::to_string(R) + " states " +
                         std::to_string(K));
            support::TrainingSizes z;
            z.states = K;
            z.sequences = 4;
            z.window = window;
            z.rawFeatures = R;
            z.minLength = 1;
            z.maxLength = 9;
            if (R == 3) {  // blocks of 256 frames
              z.minLength = 500;
              z.maxLength = 700;
            }
            if (R == 10) {  // long sequences: chunks of frames
              z.minLength = 2 * ChunkedChain::kChunkFrames;
              z.maxLength = 3 * ChunkedChain::kChunkFrames + 100;
            }
            support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
            p.randomWeights(3);
            Model* m = p.model.get();
            const int F = p.F();
            for (DataSequence* seq : *p.data) {
              const int y = scoringLabels(p).back();
              DirectLayout direct;
              ASSERT_TRUE(direct.build(p.generator.get(), seq, m, y));
              const int T = direct.T, K = direct.K;
              const double* x = seq->getPrecomputedFeatures()->getValues();
              std::vector<double> D(static_cast<size_t>(T) * K);
              for (size_t i = 0; i < D.size(); ++i) D[i] = std::cos(1.3 * static_cast<double>(i));
              std::vector<double> g(static_cast<size_t>(F), 0.5), expected(g);
              direct.addNodeGradient(D.data(), *seq->getPrecomputedFeatures(), g.data(), true,
                                     true);
              for (const DirectLayout::NodeTerm& term : direct.nodes) {
                if (term.kind == DirectLayout::LABEL_EDGE) {
                  for (int s = 0; s < K; ++s) {
                    double sum = 0.0;
                    for (int t = 0; t < T; ++t) sum += D[static_cast<size_t>(t) * K + s];
                    expected[static_cast<size_t>(term.globalBase + s)] += sum;
                  }
                  continue;
                }
                const int W = term.window;
                // Long sequences: the sums of chunks of L frames apart (L
                // grown where they would take more than an eighth of D's
                // memory), added in chunk order.
                const long long entries = static_cast<long long>(R) * K * (2 * W + 1);
                const long long most = std::max(1LL, static_cast<long long>(T) * K / (8 * entries));
                const long long L =
                    ChunkedChain::applies(T)
                        ? std::max<long long>(ChunkedChain::kChunkFrames, (T + most - 1) / most)
                        : T;
                for (int q = 0; q <= 2 * W; ++q)
                  for (int s = 0; s < K; ++s)
                    for (int k = 0; k < R; ++k) {
                      double& e = expected[static_cast<size_t>(term.globalBase) +
                                           static_cast<size_t>(R) * (K * q + s) + k];
                      for (long long c0 = 0; c0 < T; c0 += L) {
                        double part = 0.0;
                        double& sum = L < T ? part : e;
                        for (long long t = c0; t < std::min<long long>(T, c0 + L); ++t) {
                          const long long f = t - W + q;
                          if (f < 0 || f >= T) continue;
                          const double v = x[static_cast<size_t>(f) * R + k];
                          const double value = term.kind == DirectLayout::SQUARE ? v * v
                                               : term.kind == DirectLayout::ONE  ? 1.0
                                                                                 : v;
                          sum += D[static_cast<size_t>(t) * K + s] * value;
                        }
                        if (L < T) e += part;
                      }
                    }
              }
              for (int i = 0; i < F; ++i) ASSERT_TRUE(sameBits(g[i], expected[i])) << "entry " << i;
            }
          }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// Runs the tasks on real threads, each thread taking every n-th task from
// the last one down (an order unlike the one-thread loops), and counts them.
struct StridedTasks : FrameTasks {
  int n;
  int calls = 0, tasksRun = 0;
  explicit StridedTasks(int threads) : n(threads) {}
  int threads() const override { return n; }
  void run(int count, const std::function<void(int)>& task) override {
    ++calls;
    tasksRun += count;
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
      pool.emplace_back([&, t] {
        for (int i = count - 1 - t; i >= 0; i -= n) task(i);
      });
    for (std::thread& th : pool) th.join();
  }
};

// The node potentials and the node gradient of long sequences (the
// gradient by groups of states, with 32 states or more, or by chunks of
// frames from ChunkedChain's length on), shared out as
// tasks, give the one-thread bits (every kind of node term: windows,
// squares, constants, label edges; raw rows that are and are not whole
// vectors; enough states for more than one state group).
TEST(FastPath, FrameTasksGiveTheOneThreadBits) {
  struct Case {
    Layout layout;
    int rawFeatures, states, window, length;
  };
  const Case cases[] = {{Layout::CRF, 9, 4, 1, 9000},    {Layout::CRF, 16, 3, 0, 20000},
                        {Layout::CRF, 8, 33, 0, 2500},   {Layout::HCRF, 5, 3, 2, 7000},
                        {Layout::GHCRF, 6, 3, 0, 16000}, {Layout::LDCRF, 7, 2, 1, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(support::name(c.layout)) + " R " + std::to_string(c.rawFeatures) +
                 " T " + std::to_string(c.length));
    support::TrainingSizes z;
    z.sequences = 1;
    z.rawFeatures = c.rawFeatures;
    z.states = c.states;
    z.window = c.window;
    z.minLength = z.maxLength = c.length;
    support::TrainingProblem p = support::makeTrainingProblem(c.layout, Graph::Chain, z);
    p.randomWeights(12);
    Model* m = p.model.get();
    DataSequence* seq = p.data->at(0);
    const int F = p.F();
    for (int y : scoringLabels(p)) {
      objectives::ChainTerms terms;
      ASSERT_TRUE(terms.build(p.generator.get(), seq, m, y, true));
      const DirectLayout& layout = terms.layout;
      const Matrix<double>& raw = *seq->getPrecomputedFeatures();
      // A derivative with values of every sign and magnitude.
      std::vector<double> D(terms.N.size());
      for (size_t i = 0; i < D.size(); ++i) D[i] = std::sin(0.37 * static_cast<double>(i)) * 3.0;
      std::vector<double> g1(static_cast<size_t>(F), 0.25), gT(g1);
      layout.addNodeGradient(D.data(), raw, g1.data(), true, true);
      const std::vector<double> n1 = terms.N;
      std::vector<double> nT(n1.size(), 0.0);
      StridedTasks tasks(3);
      {
        FrameTasks::Scope scope(&tasks);
        layout.nodePotentials(m->getWeights(y)->getValues(), raw, nT.data());
        layout.addNodeGradient(D.data(), raw, gT.data(), true, true);
      }
      // Both loops shared out; the gradient with two state groups or more, or
      // by chunks of frames in a long sequence.
      EXPECT_EQ(tasks.calls, layout.K >= 32 || ChunkedChain::applies(layout.T) ? 2 : 1);
      EXPECT_GT(tasks.tasksRun, 4);
      for (size_t i = 0; i < n1.size(); ++i)
        ASSERT_TRUE(sameBits(n1[i], nT[i])) << "potential " << i;
      for (size_t i = 0; i < g1.size(); ++i)
        ASSERT_TRUE(sameBits(g1[i], gT[i])) << "gradient entry " << i;
    }
  }
}

// A training on a few long sequences (one block: the threads serve the
// frame loops) ends on the same weights, bit for bit, for every thread count.
TEST(FastPath, LongSequencesTrainToTheSameWeightsOnEveryThreadCount) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    SCOPED_TRACE(support::name(layout));
    support::TrainingSizes z;
    z.sequences = 3;
    z.rawFeatures = 9;
    z.states = 4;
    z.window = 1;
    z.minLength = 6000;
    z.maxLength = 9000;
    std::vector<double> first;
    for (int threads : {1, 2, 3, 8}) {
      support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
      p.randomWeights(4);
      p.engine->setInferenceMode(INFERENCE_FAST);
      p.evaluator->setRegFactor(2.0);
      p.gradient->setRegFactor(2.0);
      p.evaluator->setNumThreads(threads);
      p.gradient->setNumThreads(threads);
      Model* m = p.model.get();
      Objective objective(p.evaluator.get(), p.gradient.get());
      Vector<double> g;
      for (int step = 0; step < 4; ++step) {
        objective.valueAndGradient(m, p.data.get(), g);
        Vector<double> w = *m->getWeights(-1);
        for (int k = 0; k < w.getLength(); ++k) w[k] -= 1e-4 * g[k];
        m->setWeights(&w);
      }
      const Vector<double>& w = *m->getWeights(-1);
      std::vector<double> now(w.getValues(), w.getValues() + w.getLength());
      if (first.empty()) first = now;
      ASSERT_EQ(now.size(), first.size());
      for (size_t k = 0; k < now.size(); ++k)
        ASSERT_TRUE(sameBits(now[k], first[k])) << threads << " threads, weight " << k;
    }
  }
}

// One long crf sequence (in chunks of frames), its chain mixing fast or
// slowly (near-deterministic transitions: the chunks' guesses differ from
// the truth and the chunks run from the true vectors): the data-set value and gradient are the same
// bits on 1, 2, 3 and 8 threads (the value alone too) and the exact path's
// to 1e-10.
TEST(FastPath, LongChainsAgreeWithExactOnEveryThreadCount) {
  for (double diagonal : {0.0, 9.0}) {
    SCOPED_TRACE("transition diagonal " + std::to_string(diagonal));
    support::TrainingSizes z;
    z.sequences = 1;
    z.rawFeatures = 6;
    z.states = 5;
    z.window = 1;
    z.minLength = z.maxLength = 3 * ChunkedChain::kChunkFrames + 77;
    support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
    p.randomWeights(9, diagonal > 0.0 ? 0.05 : 0.5);
    Model* m = p.model.get();
    {
      DirectLayout direct;
      ASSERT_TRUE(direct.build(p.generator.get(), p.data->at(0), m, -1));
      ASSERT_TRUE(ChunkedChain::applies(direct.T));
      ASSERT_EQ(direct.edges.size(), 1u);
      Vector<double> w = *m->getWeights(-1);
      for (int a = 0; a < direct.K; ++a) w[direct.edges[0].offset + direct.K * a + a] += diagonal;
      p.setWeights(w);
    }
    p.evaluator->setRegFactor(2.0);
    p.gradient->setRegFactor(2.0);
    Vector<double> exactG, firstG;
    p.engine->setInferenceMode(INFERENCE_EXACT);
    const double exactV =
        Objective(p.evaluator.get(), p.gradient.get()).valueAndGradient(m, p.data.get(), exactG);
    p.engine->setInferenceMode(INFERENCE_FAST);
    double firstV = 0.0;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      p.evaluator->setNumThreads(threads);
      p.gradient->setNumThreads(threads);
      Objective objective(p.evaluator.get(), p.gradient.get());
      const ChunkedChain::Totals before = ChunkedChain::totals();
      Vector<double> g;
      const double v = objective.valueAndGradient(m, p.data.get(), g);
      const ChunkedChain::Totals after = ChunkedChain::totals();
      EXPECT_EQ(after.runs - before.runs, 1);
      // The value alone: the same bits.
      EXPECT_TRUE(sameBits(objective.value(m, p.data.get()), v));
      if (diagonal > 0.0) {
        EXPECT_GT(after.forward + after.backward + after.inOrder,
                  before.forward + before.backward + before.inOrder);
      }
      if (threads == 1) {
        firstV = v;
        firstG = g;
        expectClose(v, exactV, exactV, "value");
        const double scale = maxAbs(exactG);
        for (int k = 0; k < g.getLength(); ++k)
          expectClose(g[k], exactG[k], scale, "gradient " + std::to_string(k));
        continue;
      }
      EXPECT_TRUE(sameBits(v, firstV));
      ASSERT_EQ(g.getLength(), firstG.getLength());
      for (int k = 0; k < g.getLength(); ++k)
        ASSERT_TRUE(sameBits(g[k], firstG[k])) << "gradient " << k;
    }
  }
}

// A crf gradient that fails on one chosen sequence (every copy of it too).
class FailingGradient : public GradientCRF {
 public:
  using GradientCRF::GradientCRF;
  static DataSequence* poison;
  std::unique_ptr<Gradient> cloneFor(InferenceEngine* engine,
                                     FeatureGenerator* generator) const override {
    return std::make_unique<FailingGradient>(engine, generator, regFactor);
  }
  bool prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient, double& value,
                            bool& gradientDone, objectives::GradientAdditions& later) override {
    if (seq == poison) throw std::runtime_error("poisoned sequence");
    return GradientCRF::prepareSequenceTerms(m, seq, withGradient, value, gradientDone, later);
  }

 protected:
  void prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                         objectives::SequenceGroup& group) override {
    for (int i = 0; i < n; ++i)
      if (seqs[i] == poison) throw std::runtime_error("poisoned sequence");
    GradientCRF::prepareGroupTerms(m, seqs, n, withGradient, group);
  }
};
DataSequence* FailingGradient::poison = nullptr;

// A sequence that fails in an evaluation split in two steps (blocks wait
// for their sequences) stops it with the error, on any thread count and
// wherever the sequence lies; the next evaluation gives the usual result.
TEST(FastPath, AFailingSequenceStopsASplitEvaluation) {
  support::TrainingSizes z;
  z.sequences = 5 * kSumBlock + 3;
  z.rawFeatures = 4;
  z.states = 3;
  z.minLength = 1;
  z.maxLength = 30;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  p.randomWeights(9);
  p.engine->setInferenceMode(INFERENCE_FAST);
  Model* m = p.model.get();
  FailingGradient gradient(p.engine.get(), p.generator.get(), 2.0);
  Vector<double> expected;
  {
    Objective plain(p.evaluator.get(), &gradient);
    plain.valueAndGradient(m, p.data.get(), expected);
  }
  for (int threads : {3, 8})
    for (int at : {0, 3, kSumBlock + 1, z.sequences - 1}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, sequence " + std::to_string(at));
      p.evaluator->setNumThreads(threads);
      gradient.setNumThreads(threads);
      Objective objective(p.evaluator.get(), &gradient);
      objective.setFramesPerThread(0);
      Vector<double> g;
      FailingGradient::poison = p.data->at(at);
      EXPECT_THROW(objective.valueAndGradient(m, p.data.get(), g), std::runtime_error);
      FailingGradient::poison = nullptr;
      objective.valueAndGradient(m, p.data.get(), g);
      ASSERT_EQ(g.getLength(), expected.getLength());
      for (int k = 0; k < g.getLength(); ++k) ASSERT_TRUE(sameBits(g[k], expected[k])) << k;
    }
  p.evaluator->setNumThreads(1);
}

// The one-pass per-sequence value is the evaluator's per-sequence value, bit
// for bit, and its gradient the per-sequence gradient to rounding.
TEST(FastPath, OnePassSequenceTermsMatchTheSeparateCalls) {
  for (bool vector : {false, true})
    for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::GHCRF, Layout::LDCRF}) {
      VectorMathOn numerics(vector);
      SCOPED_TRACE(std::string(support::name(layout)) + (vector ? " vector numerics" : ""));
      support::TrainingSizes z;
      z.window = layout == Layout::GHCRF ? 0 : 1;
      z.minLength = 1;
      support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
      p.randomWeights(31, 2.0);
      p.engine->setInferenceMode(INFERENCE_FAST);
      Model* m = p.model.get();
      const int F = p.F();
      for (DataSequence* seq : *p.data) {
        std::vector<double> g(static_cast<size_t>(F), 0.0);
        double value = 0.0;
        bool done = false;
        ASSERT_TRUE(p.gradient->computeSequenceTerms(m, seq, g.data(), value, done));
        ASSERT_TRUE(done);
        EXPECT_TRUE(sameBits(value, p.evaluator->computeError(seq, m)));
        Vector<double> ref(F, 0.0);
        p.gradient->computeGradient(ref, m, seq);
        const double scale = maxAbs(ref);
        for (int k = 0; k < F; ++k)
          expectClose(g[static_cast<size_t>(k)], ref[k], scale, "entry " + std::to_string(k));
      }
    }
}

}  // namespace

namespace {

// Decoding on 1 and 4 threads gives the same labels and probabilities; the
// chain model never builds its T x T chain matrix on the way.
TEST(FastPath, DecodingOnThreadsIsDeterministicAndChainsStayImplicit) {
  for (Layout layout : {Layout::CRF, Layout::HCRF, Layout::LDCRF}) {
    for (int mode : {INFERENCE_FAST, INFERENCE_EXACT}) {
      SCOPED_TRACE(std::string(support::name(layout)) + " mode " + std::to_string(mode));
      support::TrainingSizes z;
      z.sequences = 40;
      z.minLength = 1;
      z.maxLength = 9;
      support::TrainingProblem p = support::makeTrainingProblem(layout, Graph::Chain, z);
      p.randomWeights(8);
      p.engine->setInferenceMode(mode);
      Model* m = p.model.get();
      std::vector<std::vector<double>> first;
      for (int threads : {1, 4}) {
        p.evaluator->setNumThreads(threads);
        std::vector<std::vector<double>> results(static_cast<size_t>(p.data->size()));
        Objective decoder(p.evaluator.get(), nullptr);
        decoder.setFramesPerThread(0);
        decoder.forEachSequence(m, p.data.get(), [&](Evaluator& ev, int i) {
          DataSequence* seq = p.data->at(i);
          Matrix<double> probs;
          std::vector<double>& out = results[static_cast<size_t>(i)];
          if (layout == Layout::HCRF) {
            out.push_back(ev.computeSequenceLabel(seq, m, &probs));
          } else {
            Vector<int> labels;
            ev.computeStateLabels(seq, m, &labels, 0, &probs);
            for (int t = 0; t < labels.getLength(); ++t) out.push_back(labels[t]);
          }
          out.insert(out.end(), probs.getValues(), probs.getValues() + probs.getLength());
        });
        if (threads == 1) first = results;
        for (size_t i = 0; i < results.size(); ++i) {
          ASSERT_EQ(results[i].size(), first[i].size());
          for (size_t k = 0; k < results[i].size(); ++k)
            ASSERT_TRUE(sameBits(results[i][k], first[i][k]));
        }
      }
      Objective objective(p.evaluator.get(), p.gradient.get());
      Vector<double> g;
      objective.valueAndGradient(m, p.data.get(), g);
      if (layout == Layout::CRF) p.generator->evaluateLabels(p.data->at(0), m, -1);
      EXPECT_EQ(m->getInternalAdjencyMatrix()->getHeight(), 0);
    }
  }
}

}  // namespace
