#include "objectives/Objective.h"

#include <algorithm>

#include "data/DataSet.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

namespace {
PartialSumExchange* processExchange = nullptr;

// Adds the block sums (nBlocks x width, block order) into total[0..width).
void addBlocks(const std::vector<double>& sums, int width, double* total) {
  const size_t nBlocks = width > 0 ? sums.size() / static_cast<size_t>(width) : 0;
  for (size_t b = 0; b < nBlocks; ++b) {
    const double* s = sums.data() + b * static_cast<size_t>(width);
    for (int i = 0; i < width; ++i) total[i] += s[i];
  }
}
}  // namespace

void setPartialSumExchange(PartialSumExchange* exchange) { processExchange = exchange; }
PartialSumExchange* getPartialSumExchange() { return processExchange; }

Objective::Objective(Evaluator* e, Gradient* g) : evaluator(e), gradientFn(g) {}

double Objective::value(Model* m, DataSet* d) {
  if (evaluator == nullptr || m == nullptr) return 0.0;
  const int n = d != nullptr ? d->size() : 0;
  const int nBlocks = (n + kSumBlock - 1) / kSumBlock;
  blocks.assign(static_cast<size_t>(nBlocks), 0.0);
  for (int b = 0; b < nBlocks; ++b) {
    double s = 0.0;
    for (int i = b * kSumBlock, end = std::min(n, i + kSumBlock); i < end; ++i)
      s += evaluator->computeError(d->at(i), m);
    blocks[b] = s;
  }
  double total = 0.0;
  if (processExchange != nullptr) {
    processExchange->exchange(blocks, 1, combined);
    addBlocks(combined, 1, &total);
  } else {
    addBlocks(blocks, 1, &total);
  }
  return total + evaluator->regularization(m);
}

double Objective::gradient(Model* m, DataSet* d, Vector<double>& out) {
  valueAndGradient(m, d, out);
  return 0.0;
}

double Objective::valueAndGradient(Model* m, DataSet* d, Vector<double>& out) {
  if (gradientFn == nullptr || m == nullptr) return value(m, d);
  const int F = gradientFn->numberOfWeights();
  const int width = F + 1;  // gradient entries, then the value
  const int n = d != nullptr ? d->size() : 0;
  const int nBlocks = (n + kSumBlock - 1) / kSumBlock;
  blocks.assign(static_cast<size_t>(nBlocks) * width, 0.0);
  for (int b = 0; b < nBlocks; ++b) {
    double* s = blocks.data() + static_cast<size_t>(b) * width;
    for (int i = b * kSumBlock, end = std::min(n, i + kSumBlock); i < end; ++i) {
      DataSequence* seq = d->at(i);
      work.create(F);
      gradientFn->computeGradient(work, m, seq);
      const int len = std::min(F, work.getLength());
      const double* g = work.getValues();
      for (int k = 0; k < len; ++k) s[k] += g[k];
      if (evaluator != nullptr) s[F] += evaluator->computeError(seq, m);
    }
  }
  std::vector<double> total(static_cast<size_t>(width), 0.0);
  if (processExchange != nullptr) {
    processExchange->exchange(blocks, width, combined);
    addBlocks(combined, width, total.data());
  } else {
    addBlocks(blocks, width, total.data());
  }
  if (out.getLength() != F) out.create(F);
  double* o = out.getValues();
  for (int k = 0; k < F; ++k) o[k] = total[k];
  gradientFn->addRegularization(out, m);
  return total[F] + (evaluator != nullptr ? evaluator->regularization(m) : 0.0);
}
