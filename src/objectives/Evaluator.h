// Evaluator: the training objective (negative conditional log-likelihood
// plus a Gaussian prior on the weights) and label decoding.
//
// The data-set objective is the sum of the per-sequence values of the
// virtual computeError(DataSequence*, Model*), plus ||w||^2 / (2 sigma^2)
// when sigma (regFactor) is not 0; no averaging. It is summed as Objective
// sums (blocks of consecutive sequences, in data-set order, on the
// evaluator's threads), so it equals what the optimisers see, bit for bit.
#pragma once

#include <memory>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "objectives/ObjectiveBase.h"

class Evaluator : public ObjectiveBase {
 public:
  // No engine, no generator, regFactor 0 (set it with init or setRegFactor).
  Evaluator() : ObjectiveBase(nullptr, nullptr, 0.0) {}
  Evaluator(InferenceEngine* engine, FeatureGenerator* generator, double regFactor)
      : ObjectiveBase(engine, generator, regFactor) {}
  virtual ~Evaluator() = default;

  void init(InferenceEngine* engine, FeatureGenerator* generator, double regFactor);

  // Negative log-likelihood of one sequence under the model's weights.
  virtual double computeError(DataSequence* seq, Model* m) = 0;
  // Objective over a data set: Objective::value (per-sequence values in
  // blocks, then the regulariser). 0 without engine/generator.
  virtual double computeError(DataSet* data, Model* m);
  // values[i] = computeError(seqs[i], m) for i in 0..n-1, bit for bit,
  // computed together where the model type can (default: one by one).
  virtual void computeErrors(DataSequence* const* seqs, int n, Model* m, double* values);
  // True when computeErrors is faster than one sequence at a time for m
  // (default false).
  virtual bool groupsSequences(Model* m) const;
  // Per-node decoding from the node marginals: labels becomes a column of one
  // state per node (ties go to the lower state); probabilities, when given,
  // becomes states x nodes with column n the marginals of node n. The int is
  // ignored. Nothing happens without engine/generator.
  virtual void computeStateLabels(DataSequence* seq, Model* m, Vector<int>* labels, int unused = 0,
                                  Matrix<double>* probabilities = nullptr);
  // Per-sequence decoding; the base returns 0.
  virtual int computeSequenceLabel(DataSequence* seq, Model* m, Matrix<double>* scores = nullptr);

  // ||w||^2 / (2 regFactor^2) for the full weight vector; 0 when regFactor is 0.
  double regularization(Model* m) const;

  // A new evaluator of the same kind and settings working with the given
  // engine and generator (one per thread); null when the kind cannot be
  // copied, which keeps data-set calls on the calling thread.
  virtual std::unique_ptr<Evaluator> cloneFor(InferenceEngine* engine,
                                              FeatureGenerator* generator) const;
  // Which model's objective this is (0 none/other, 1 crf, 2 hcrf, 3 ldcrf);
  // a gradient of the same kind computes the identical per-sequence value.
  virtual int objectiveKind() const { return 0; }

  // Labels (N x 1) and, when given, probabilities (K x N) from node beliefs:
  // label n = the state with the largest belief, lowest state on ties.
  void computeLabels(Beliefs& beliefs, Vector<int>* labels, Matrix<double>* probabilities);

 protected:
  Beliefs decodeBeliefs;           // reused by computeStateLabels
  Matrix<double> decodeMarginals;  // rows = states, columns = nodes; reused by the fast decoding
  // labels = the per-column argmax of P (K x N), lowest state on ties.
  static void labelsFromMarginals(const Matrix<double>& P, Vector<int>* labels);
};

// Base of the evaluators of the three models (crf, hcrf, ldcrf).
template <class Self, int kind>
class ModelEvaluator : public ModelObjective<Evaluator, Self, kind> {
 public:
  using ModelObjective<Evaluator, Self, kind>::ModelObjective;
};
