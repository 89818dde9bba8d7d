// Working data of the one-pass value and gradient on fast chains, shared by
// the crf, hcrf and ldcrf gradients: the direct layout of one label, its
// potentials, marginals and summed edge marginals.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "data/DataSequence.h"
#include "features/FeatureGenerator.h"
#include "inference/FastChain.h"
#include "inference/FrameTasks.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"

namespace objectives {

struct ChainTerms {
  DirectLayout layout;
  // N: T x K node log potentials (frame-major); E: K x K transition log
  // potentials (column-major); P: T x K node marginals (frame-major, when
  // kept); C: K x K summed edge marginals (column-major).
  std::vector<double> N, E, P, C;
  // The last build succeeded (with N and E), with forGradient as given:
  // buildNext may keep its layout.
  bool reusable = false, builtForGradient = false;

  // Direct layout and potentials of seq under seqLabel; false when the
  // sequence is not a plain chain the fast path can serve, or when
  // forGradient and the layout's global ids do not fit the full weight
  // vector.
  bool build(FeatureGenerator* fGen, DataSequence* seq, Model* m, int seqLabel, bool forGradient) {
    if (!buildLayout(fGen, seq, m, seqLabel, forGradient)) return false;
    const double* w = m->getWeights(seqLabel)->getValues();
    layout.nodePotentials(w, *seq->getPrecomputedFeatures(), N.data());
    layout.edgePotentials(w, E.data());
    return true;
  }
  // build for the next sequence of one pass over a group, the generator,
  // the model, its weights and seqLabel being those of the pass's earlier
  // builds (again false for its first sequence). The layout depends on the
  // sequence only through its raw features' count and its frames: after a
  // build that succeeded for as many raw features, the layout is kept (its
  // frames set) and so are the transitions.
  bool buildNext(FeatureGenerator* fGen, DataSequence* seq, Model* m, int seqLabel,
                 bool forGradient, bool again) {
    const Matrix<double>* raw = seq->getPrecomputedFeatures();
    if (!again || !reusable || raw == nullptr || raw->getHeight() != layout.R ||
        raw->getWidth() <= 0 || forGradient != builtForGradient)
      return build(fGen, seq, m, seqLabel, forGradient);
    layout.T = raw->getWidth();
    N.resize(static_cast<size_t>(layout.T) * layout.K);
    C.resize(static_cast<size_t>(layout.K) * layout.K);
    layout.nodePotentials(m->getWeights(seqLabel)->getValues(), *raw, N.data());
    return true;
  }
  // build for every label 0..L-1 of terms (L entries), the node terms that
  // lead every label's list alike (the raw-feature products, which hidden-
  // state models share) summed once into prefix: the same bits as L calls of
  // build.
  static bool buildLabels(std::vector<ChainTerms>& terms, int L, FeatureGenerator* fGen,
                          DataSequence* seq, Model* m, bool forGradient,
                          std::vector<double>& prefix) {
    const Matrix<double>& raw = *seq->getPrecomputedFeatures();
    int shared = 0;
    const double* w0 = nullptr;
    for (int y = 0; y < L; ++y) {
      ChainTerms& t = terms[static_cast<size_t>(y)];
      if (!t.buildLayout(fGen, seq, m, y, forGradient)) return false;
      const double* w = m->getWeights(y)->getValues();
      if (y == 0) {
        w0 = w;
        shared = L > 1 ? t.layout.sharedPrefix(t.layout, w, w) : 0;
        if (shared > 0) {
          prefix.resize(t.N.size());
          t.layout.nodePotentialsBefore(w, raw, shared, prefix.data());
        }
      }
      if (shared > 0 && t.layout.sharedPrefix(terms[0].layout, w, w0) >= shared)
        t.layout.nodePotentialsAfter(w, raw, prefix.data(), shared, t.N.data());
      else
        t.layout.nodePotentials(w, raw, t.N.data());
      t.layout.edgePotentials(w, t.E.data());
    }
    return true;
  }
  // The hidden-state form of L labels' potentials: every label's node
  // potentials are the same sum S of the shared (raw-feature) terms, plus a
  // per-state term of its own (the label-edge terms, the same at every
  // frame). True when terms 0..L-1 have direct layouts whose shared terms
  // are alike (kind, window, global block, weights bit for bit) and lie
  // together at the head or at the tail of the list; then S (T x K
  // frame-major, the shared terms summed in list order), bias (L x K: the
  // label terms of each label, summed in list order) and every label's E.
  // The node potentials are then S + bias, where the records add the terms
  // in list order: the same to rounding, not the same bits.
  static bool buildShared(std::vector<ChainTerms>& terms, int L, FeatureGenerator* fGen,
                          DataSequence* seq, Model* m, bool forGradient, std::vector<double>& S,
                          std::vector<double>& bias) {
    const Matrix<double>& raw = *seq->getPrecomputedFeatures();
    int first = 0, last = 0;  // the shared terms first .. last - 1
    const double* w0 = nullptr;
    for (int y = 0; y < L; ++y) {
      ChainTerms& t = terms[static_cast<size_t>(y)];
      if (!t.buildLayout(fGen, seq, m, y, forGradient, false)) return false;
      const double* w = m->getWeights(y)->getValues();
      const std::vector<DirectLayout::NodeTerm>& nodes = t.layout.nodes;
      const int n = static_cast<int>(nodes.size());
      if (y == 0) {
        w0 = w;
        while (first < n && !nodes[static_cast<size_t>(first)].shared) ++first;
        last = first;
        while (last < n && nodes[static_cast<size_t>(last)].shared) ++last;
        for (int i = last; i < n; ++i)
          if (nodes[static_cast<size_t>(i)].shared) return false;  // not together
        if (first > 0 && last < n) return false;                   // neither head nor tail
        S.resize(static_cast<size_t>(t.layout.T) * t.layout.K);
        if (first == last)
          std::fill(S.begin(), S.end(), 0.0);
        else if (first == 0)
          t.layout.nodePotentialsBefore(w, raw, last, S.data());
        else
          t.layout.nodePotentialsAfter(w, raw, nullptr, first, S.data());
        bias.resize(static_cast<size_t>(L) * t.layout.K);
      } else if (!sameSharedTerms(terms[0].layout, w0, t.layout, w, first, last)) {
        return false;
      }
      const int K = t.layout.K;
      double* b = bias.data() + static_cast<size_t>(y) * K;
      std::fill(b, b + K, 0.0);
      for (const DirectLayout::NodeTerm& term : nodes) {
        if (term.shared) continue;
        if (term.kind != DirectLayout::LABEL_EDGE) return false;
        for (int s = 0; s < K; ++s) b[s] += 1.0 * w[term.offset + s];
      }
      t.layout.edgePotentials(w, t.E.data());
    }
    return true;
  }
  // True when b (weights wb) has the terms first .. last - 1 of a (weights
  // wa) at the same places, alike, and nothing else shared.
  static bool sameSharedTerms(const DirectLayout& a, const double* wa, const DirectLayout& b,
                              const double* wb, int first, int last) {
    if (a.K != b.K || a.R != b.R || a.T != b.T || a.nodes.size() != b.nodes.size()) return false;
    for (size_t i = 0; i < b.nodes.size(); ++i) {
      const DirectLayout::NodeTerm &p = a.nodes[i], &q = b.nodes[i];
      const bool inside = static_cast<int>(i) >= first && static_cast<int>(i) < last;
      if (q.shared != inside) return false;
      if (!inside) continue;
      if (p.kind != q.kind || p.window != q.window || p.globalBase != q.globalBase) return false;
      const size_t size = p.kind == DirectLayout::LABEL_EDGE
                              ? static_cast<size_t>(a.K)
                              : static_cast<size_t>(a.R) * a.K * (2 * p.window + 1);
      if (std::memcmp(wa + p.offset, wb + q.offset, size * sizeof(double)) != 0) return false;
    }
    return true;
  }
  // The direct layout of seq under seqLabel and the buffers sized to it;
  // false as for build.
  // withN: N sized too (else left as it is).
  bool buildLayout(FeatureGenerator* fGen, DataSequence* seq, Model* m, int seqLabel,
                   bool forGradient, bool withN = true) {
    reusable = false;
    if (!layout.build(fGen, seq, m, seqLabel)) return false;
    if (forGradient && !layout.fitsGradient(fGen->getNumberOfFeatures(ALL_FEATURE_TYPES, -1)))
      return false;
    reusable = withN;  // (buildShared leaves N and E to its caller)
    builtForGradient = forGradient;
    const size_t TK = static_cast<size_t>(layout.T) * layout.K;
    const size_t KK = static_cast<size_t>(layout.K) * layout.K;
    if (withN) N.resize(TK);
    E.resize(KK);
    C.resize(KK);
    return true;
  }
  // keepP: the marginals go to P (else they stay in chain.marginals()).
  bool run(FastChain& chain, const Matrix<int>* mask, bool marginals, double& logZ, bool keepP) {
    if (keepP) P.resize(N.size());
    return chain.run(N.data(), E.data(), layout.T, layout.K, mask, marginals, logZ,
                     keepP ? P.data() : nullptr, C.data());
  }
};

// The additions a one-pass computation makes to a sequence's gradient, kept
// so that they can be made later, in the same order, onto any vector: the
// same bits as making them at once. Items are reused from call to call.
// Borrowing (computeSequenceTerms, which adds at once): items point into
// the gradient's own buffers, valid until its next call; otherwise they
// take those buffers over (the gradient gets the item's old ones back).
struct GradientAdditions {
  struct Item {
    DirectLayout layout;       // the layout whose ids receive the terms (shape only)
    double* d = nullptr;       // T x K frame-major node derivative
    double* c = nullptr;       // K x K column-major edge derivative (when edges)
    std::vector<double> D, C;  // the buffers taken over (not borrowing)
    const Matrix<double>* raw = nullptr;
    bool sharedTerms = false, labelTerms = false, edges = false;
  };
  std::vector<Item> items;
  size_t used = 0;
  bool borrow = false;

  void clear() { used = 0; }
  // The next item, to be filled by the caller.
  Item& next(const DirectLayout& layout, const Matrix<double>& raw, bool sharedTerms,
             bool labelTerms, bool edges) {
    if (used == items.size()) items.emplace_back();
    Item& it = items[used++];
    it.layout.copyShapeFrom(layout);
    it.raw = &raw;
    it.sharedTerms = sharedTerms;
    it.labelTerms = labelTerms;
    it.edges = edges;
    return it;
  }
  // The item's node derivative: buffer, borrowed or taken over.
  double* keepNode(Item& it, std::vector<double>& buffer) const {
    if (!borrow) it.D.swap(buffer);
    return it.d = borrow ? buffer.data() : it.D.data();
  }
  // The item's node derivative: the marginals of chain's last run.
  double* keepNode(Item& it, FastChain& chain) const {
    if (!borrow) chain.takeMarginals(it.D);
    return it.d = borrow ? chain.marginals() : it.D.data();
  }
  double* keepEdge(Item& it, std::vector<double>& buffer) const {
    if (!borrow) it.C.swap(buffer);
    return it.c = borrow ? buffer.data() : it.C.data();
  }
  // Makes the additions onto g (F entries).
  void addTo(double* g) const {
    for (size_t i = 0; i < used; ++i) {
      const Item& it = items[i];
      it.layout.addNodeGradient(it.d, *it.raw, g, it.sharedTerms, it.labelTerms);
      if (it.edges) it.layout.addEdgeGradient(it.c, g);
    }
  }
};

// What prepareSequenceTerms gives each sequence of a group that a gradient
// prepares at once (Gradient::prepareGroup): the value, whether the one-pass
// path served the sequence, gradientDone, and the gradient's additions
// (taking their buffers over, so that they outlive the next sequence).
struct SequenceGroup {
  struct Entry {
    double value = 0.0;
    bool onePass = false, done = false;
    GradientAdditions additions;
  };
  std::vector<Entry> entries;  // the first n are the group's
  int n = 0;

  // n cleared entries.
  void reset(int count) {
    if (entries.size() < static_cast<size_t>(count)) entries.resize(static_cast<size_t>(count));
    n = count;
    for (int i = 0; i < count; ++i) {
      Entry& e = entries[static_cast<size_t>(i)];
      e.value = 0.0;
      e.onePass = e.done = false;
      e.additions.clear();
      e.additions.borrow = false;
    }
  }
};

// The threads lent to this thread (FrameTasks) when a sequence of T frames
// and K states is long enough for independent forward-backward runs (or a
// run and the labels' score) to take a thread each; null otherwise. Each
// run is the same computation on whichever thread, so the same bits.
inline FrameTasks* chainTasks(int T, int K) {
  FrameTasks* tasks = FrameTasks::current();
  const long long work = static_cast<long long>(T) * K * (K + 8);
  return tasks != nullptr && work >= (1LL << 17) ? tasks : nullptr;
}

// True when the one-pass path may serve seq: the engine would take its fast
// chain path, and the sequence has no graph of its own (the gradients walk
// the graph the model gives the sequence; the engine always takes the chain).
inline bool fastChainApplies(InferenceEngine* engine, Model* m, DataSequence* seq) {
  return engine != nullptr && m != nullptr && seq != nullptr && m->usesImplicitChain(seq) &&
         engine->directChain(m, seq) != nullptr;
}

}  // namespace objectives
