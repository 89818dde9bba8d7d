#include "objectives/Objective.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "inference/FrameTasks.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "objectives/WorkerPool.h"

namespace {

// A gradient of the evaluator's kind gives the evaluator's value in the
// same pass.
bool sameObjectiveKind(const Evaluator* ev, const Gradient* gr) {
  return ev != nullptr && gr != nullptr && gr->objectiveKind() != 0 &&
         gr->objectiveKind() == ev->objectiveKind();
}
PartialSumExchange* processExchange = nullptr;

// Adds the block sums (nBlocks x width, block order) into total[lo..hi).
void addBlocks(const std::vector<double>& sums, int width, double* total, int lo, int hi) {
  const size_t nBlocks = width > 0 ? sums.size() / static_cast<size_t>(width) : 0;
  for (size_t b = 0; b < nBlocks; ++b) {
    const double* s = sums.data() + b * static_cast<size_t>(width);
    for (int i = lo; i < hi; ++i) total[i] += s[i];
  }
}

// Entries of the total a task of a shared-out reduction adds up, and the
// fewest block sums' entries worth a run of the threads.
constexpr int kReduceChunk = 4096;
constexpr size_t kReduceOnThreads = size_t{1} << 17;
}  // namespace

void setPartialSumExchange(PartialSumExchange* exchange) {
  processExchange = exchange;
}
PartialSumExchange* getPartialSumExchange() {
  return processExchange;
}

// What one thread works with: copies of the caller's evaluator and gradient
// bound to an engine and a generator view of their own.
struct Objective::Worker {
  std::unique_ptr<InferenceEngine> engine;
  std::unique_ptr<FeatureGenerator> generator;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<Gradient> gradient;
  Vector<double> work;           // F x 1 per-sequence gradient of the fallback path
  std::vector<double> blockSum;  // the block being summed (this thread's own memory)
};

// The first step's results for one sequence of a split evaluation.
struct Objective::Slot {
  objectives::GradientAdditions additions;  // the one-pass gradient, when done
  double value = 0.0;                       // the sequence's value
  bool done = false;                        // additions hold its gradient
};

Objective::Objective(Evaluator* e, Gradient* g) : evaluator(e), gradientFn(g) {}

// Defaulted here and not in the header, because destroying the workers needs the complete Worker
// type.
Objective::~Objective() = default;
Objective::Objective(Objective&&) noexcept = default;
Objective& Objective::operator=(Objective&&) noexcept = default;

int Objective::requestedThreads() const {
  return evaluator != nullptr    ? evaluator->getNumThreads()
         : gradientFn != nullptr ? gradientFn->getNumThreads()
                                 : 1;
}

int Objective::threadsFor(int tasks, const DataSet* d) {
  return threadsFor(tasks, d, 0, d != nullptr ? d->size() : 0);
}

int Objective::threadsFor(int tasks, const DataSet* d, int first, int end) {
  const int requested = requestedThreads();
  int n = std::max(1, std::min(requested, tasks));
  if (n > 1 && d != nullptr && framesPerThread > 0) {
    // Small data sets use fewer threads.
    const std::vector<long long>& before = framesBefore(d);
    const long long frames = before[static_cast<size_t>(end)] - before[static_cast<size_t>(first)];
    n = static_cast<int>(std::max(1LL, std::min<long long>(n, frames / framesPerThread)));
  }
  return n;
}

const std::vector<long long>& Objective::framesBefore(const DataSet* d) {
  // Kept from call to call for the same data set: the counts choose thread
  // counts and ranges only, never a result.
  if (d != frameCountsOf || static_cast<int>(frameCounts.size()) != d->size() + 1) {
    frameCounts.assign(static_cast<size_t>(d->size()) + 1, 0);
    for (int i = 0; i < d->size(); ++i) {
      const DataSequence* seq = d->at(i);
      frameCounts[static_cast<size_t>(i) + 1] =
          frameCounts[static_cast<size_t>(i)] + (seq != nullptr ? seq->length() : 0);
    }
    frameCountsOf = d;
  }
  return frameCounts;
}

void Objective::prepareLookups(Model* m, DataSet* d) {
  if (m == preparedModel && d == preparedData && d->size() == preparedSize &&
      m->sharedLookupsReady(static_cast<int>(preparedLongest)))
    return;
  preparedLongest = m->prepareDataSet(d);
  preparedModel = m;
  preparedData = d;
  preparedSize = d->size();
}

long long Objective::framesOf(const Worker* w, const DataSequence* seq) const {
  const long long frames = seq != nullptr ? seq->length() : 0;
  if (w != nullptr && frames > preparedLongest) throw LookupsStale();
  return frames;
}

template <class Fn>
auto Objective::withFreshLookups(Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const LookupsStale&) {
    // A sequence grew in place: its lengths and the preparation are redone.
    preparedModel = nullptr;
    preparedData = nullptr;
    frameCountsOf = nullptr;
    return fn();
  }
}

bool Objective::prepareWorkers(int n) {
  FeatureGenerator* source =
      evaluator != nullptr ? evaluator->getFeatureGenerator() : gradientFn->getFeatureGenerator();
  InferenceEngine* engine =
      evaluator != nullptr ? evaluator->getInferenceEngine() : gradientFn->getInferenceEngine();
  // Workers take a new engine of the caller's kind; an engine that serves
  // one thread only keeps the work on this thread.
  if (source == nullptr || engine == nullptr) return false;
  const int mode = engine->getInferenceMode();
  while (static_cast<int>(workers.size()) < n) {
    auto w = std::make_unique<Worker>();
    w->engine = engine->newWorker();
    if (!w->engine) return false;
    w->generator = std::make_unique<FeatureGenerator>(*source, FeatureGenerator::SharedTypes());
    if (evaluator != nullptr) {
      w->evaluator = evaluator->cloneFor(w->engine.get(), w->generator.get());
      if (!w->evaluator) return false;
    }
    if (gradientFn != nullptr) {
      w->gradient = gradientFn->cloneFor(w->engine.get(), w->generator.get());
      if (!w->gradient) return false;
    }
    workers.push_back(std::move(w));
  }
  for (int i = 0; i < n; ++i) {
    Worker& w = *workers[static_cast<size_t>(i)];
    w.generator->shareTypesOf(*source);
    w.engine->setInferenceMode(mode);
    if (w.evaluator) w.evaluator->setRegFactor(evaluator->getRegFactor());
    if (w.gradient) w.gradient->setRegFactor(gradientFn->getRegFactor());
  }
  return true;
}

// The pool's threads lent to the frame loops of the calling thread.
class Objective::LentThreads : public FrameTasks {
 public:
  LentThreads(Objective& o, int n) : owner(o), n(n) {}
  int threads() const override { return n; }
  void run(int tasks, const std::function<void(int)>& task) override {
    // The tasks this thread takes lend nothing further (the pool is busy).
    FrameTasks::Scope none(nullptr);
    owner.onPool(tasks, std::min(n, tasks), [&](int, int i) { task(i); });
  }

 private:
  Objective& owner;
  int n;
};

void Objective::onPool(int tasks, int n, const std::function<void(int, int)>& task,
                       const std::vector<long long>* weights) {
  if (!pool) pool = std::make_unique<WorkerPool>();
  pool->runTasks(tasks, n, task, weights);
}

void Objective::run(int tasks, int n, const std::function<void(Worker*, int)>& task,
                    const std::vector<long long>* weights) {
  if (n <= 1) {
    // One task at a time here: the idle threads share its frame loops.
    const int requested = requestedThreads();
    if (requested > 1 && tasks > 0) {
      LentThreads lent(*this, requested);
      FrameTasks::Scope scope(&lent);
      for (int i = 0; i < tasks; ++i) task(nullptr, i);
    } else {
      for (int i = 0; i < tasks; ++i) task(nullptr, i);
    }
    return;
  }
  onPool(
      tasks, n, [&](int t, int i) { task(workers[static_cast<size_t>(t)].get(), i); }, weights);
}

void Objective::blockWeights(DataSet* d, int first, int end, int nBlocks) {
  const std::vector<long long>& before = framesBefore(d);
  weights.resize(static_cast<size_t>(nBlocks));
  for (int b = 0; b < nBlocks; ++b) {
    const int lo = first + b * kSumBlock, hi = std::min(end, lo + kSumBlock);
    weights[static_cast<size_t>(b)] = before[static_cast<size_t>(hi)] -
                                      before[static_cast<size_t>(lo)] + kSequenceWork * (hi - lo);
  }
}

void Objective::addBlocks(const std::vector<double>& sums, int width, double* total, int threads) {
  // Each entry adds its block sums in block order, whichever thread takes
  // it: the same bits on any number of threads.
  const int chunks = (width + kReduceChunk - 1) / kReduceChunk;
  if (threads <= 1 || chunks <= 1 || sums.size() < kReduceOnThreads) {
    ::addBlocks(sums, width, total, 0, width);
    return;
  }
  onPool(chunks, std::min(threads, chunks), [&](int, int c) {
    ::addBlocks(sums, width, total, c * kReduceChunk, std::min(width, (c + 1) * kReduceChunk));
  });
}

namespace {

// Consecutive sequences of a block whose frames add up to at most this many
// are prepared together (Gradient::prepareGroup); a longer sequence goes
// alone, keeping one sequence's buffers at a time. The results never depend
// on the grouping.
constexpr long long kGroupFrames = 8192;

}  // namespace

void Objective::sumBlock(Worker* w, Model* m, DataSet* d, int b, int width, bool withGradient,
                         int first, int end) {
  Evaluator* ev = w ? w->evaluator.get() : evaluator;
  Gradient* gr = w ? w->gradient.get() : gradientFn;
  const int F = width - 1;
  // Summed in memory of this thread's own (threads writing next to each
  // other's blocks would share cache lines), then copied into its place.
  double* const dest = blocks.data() + static_cast<size_t>(b) * width;
  std::vector<double>& own = w ? w->blockSum : callerBlockSum;
  own.assign(static_cast<size_t>(width), 0.0);
  double* s = own.data();
  const int n = end < 0 ? d->size() : end;
  const bool sameKind = sameObjectiveKind(ev, gr);
  // The per-sequence gradient of a sequence the one-pass path did not do.
  auto addGradient = [&](DataSequence* seq) {
    Vector<double>& work = w ? w->work : blockWork;
    work.create(F);
    gr->computeGradient(work, m, seq);
    const int len = std::min(F, work.getLength());
    const double* g = work.getValues();
    for (int k = 0; k < len; ++k) s[k] += g[k];
  };
  const bool grouping =
      withGradient || sameKind ? gr->groupsSequences(m) : ev != nullptr && ev->groupsSequences(m);
  DataSequence* seqs[kSumBlock];
  double values[kSumBlock];
  for (int i = first + b * kSumBlock, last = std::min(n, i + kSumBlock); i < last;) {
    // The next sequences, up to kGroupFrames frames (at least one).
    int count = 1;
    long long frames = framesOf(w, d->at(i));
    seqs[0] = d->at(i);
    while (grouping && i + count < last) {
      DataSequence* next = d->at(i + count);
      const long long more = framesOf(w, next);
      if (frames + more > kGroupFrames) break;
      frames += more;
      seqs[count++] = next;
    }
    if (count == 1) {
      // Alone: the additions made at once from the gradient's own buffers.
      DataSequence* seq = seqs[0];
      double v = 0.0;
      bool gradientDone = false;
      if (!withGradient) {
        if (sameKind && gr->computeSequenceTerms(m, seq, nullptr, v, gradientDone))
          s[0] += v;
        else
          s[0] += ev->computeError(seq, m);
      } else {
        const bool onePass = gr->computeSequenceTerms(m, seq, s, v, gradientDone);
        if (!gradientDone) addGradient(seq);
        if (ev != nullptr) s[F] += onePass && sameKind ? v : ev->computeError(seq, m);
      }
      ++i;
      continue;
    }
    // Together, then added in sequence order: the same additions as alone.
    if (!withGradient && !sameKind) {
      ev->computeErrors(seqs, count, m, values);
      for (int k = 0; k < count; ++k) s[0] += values[k];
      i += count;
      continue;
    }
    const objectives::SequenceGroup& group = gr->prepareGroup(m, seqs, count, withGradient);
    for (int k = 0; k < count; ++k) {
      const objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(k)];
      DataSequence* seq = seqs[k];
      if (!withGradient) {
        s[0] += e.onePass ? e.value : ev->computeError(seq, m);
        continue;
      }
      if (e.done)
        e.additions.addTo(s);
      else
        addGradient(seq);
      if (ev != nullptr) s[F] += e.onePass && sameKind ? e.value : ev->computeError(seq, m);
    }
    i += count;
  }
  std::copy(s, s + width, dest);
}

void Objective::prepareSequence(Worker* w, Model* m, DataSet* d, int i, bool withGradient) {
  Evaluator* ev = w ? w->evaluator.get() : evaluator;
  Gradient* gr = w ? w->gradient.get() : gradientFn;
  Slot& slot = slots[static_cast<size_t>(i)];
  DataSequence* seq = d->at(i);
  framesOf(w, seq);
  slot.additions.clear();
  slot.done = false;
  const bool sameKind = sameObjectiveKind(ev, gr);
  double v = 0.0;
  bool onePass = false;
  if (withGradient)
    onePass = gr->prepareSequenceTerms(m, seq, true, v, slot.done, slot.additions);
  else if (sameKind)
    onePass = gr->prepareSequenceTerms(m, seq, false, v, slot.done, slot.additions);
  if (ev != nullptr) slot.value = onePass && sameKind ? v : ev->computeError(seq, m);
}

void Objective::sumPrepared(Worker* w, Model* m, DataSet* d, int b, int width) {
  Gradient* gr = w ? w->gradient.get() : gradientFn;
  const int F = width - 1;
  double* const dest = blocks.data() + static_cast<size_t>(b) * width;
  std::vector<double>& own = w ? w->blockSum : callerBlockSum;
  own.assign(static_cast<size_t>(width), 0.0);
  double* s = own.data();
  // The same additions in the same order as sumBlock makes them.
  for (int i = b * kSumBlock, end = std::min(d->size(), i + kSumBlock); i < end; ++i) {
    const Slot& slot = slots[static_cast<size_t>(i)];
    if (slot.done) {
      slot.additions.addTo(s);
    } else {
      Vector<double>& work = w ? w->work : blockWork;
      work.create(F);
      gr->computeGradient(work, m, d->at(i));
      const int len = std::min(F, work.getLength());
      const double* g = work.getValues();
      for (int k = 0; k < len; ++k) s[k] += g[k];
    }
    if (evaluator != nullptr) s[F] += slot.value;
  }
  std::copy(s, s + width, dest);
}

int Objective::planEvaluation(int nBlocks, DataSet* d, Model* m, int& whole) {
  whole = nBlocks;
  const int requested = requestedThreads();
  // Threads the sequences give work to, and the blocks.
  const int bySequences = requested > 1 ? threadsFor(d->size(), d) : 1;
  int threads = requested > 1 ? threadsFor(nBlocks, d) : 1;
  // Whole blocks take ceil(nBlocks / n) rounds of a block on n threads.
  // Split into their sequences, short blocks cost about three times their
  // work as whole blocks (each sequence alone, its terms kept for a second
  // step, against a block's sequences side by side in the vector lanes):
  // measured a loss for a last round of a few more blocks than threads and
  // for one round of a few blocks fewer. So the blocks are split (all of
  // them: whole = 0 here; runSplit serves any whole) only where whole ones
  // would leave more than two thirds of the threads idle. One sequence, or
  // a few, are not split (no second copy of their marginals: the frame
  // loops share each out instead).
  const bool split = bySequences > 1 && 3 * nBlocks < bySequences;
  if (split) {
    whole = 0;
    threads = bySequences;
  }
  if (threads <= 1) return 1;
  prepareLookups(m, d);
  if (!prepareWorkers(threads)) {
    whole = nBlocks;
    return 1;
  }
  const int n = d->size();
  blockWeights(d, 0, n, nBlocks);
  if (!split) return threads;
  slots.resize(static_cast<size_t>(n));
  // Ranges of the run: whole blocks, then the later blocks' sequences, each
  // with its share of its block's additions (about a quarter of its work).
  const std::vector<long long>& before = framesBefore(d);
  weights.resize(static_cast<size_t>(whole));
  for (int i = whole * kSumBlock; i < n; ++i)
    weights.push_back((before[static_cast<size_t>(i) + 1] - before[static_cast<size_t>(i)]) * 5 /
                          4 +
                      kSequenceWork);
  return threads;
}

void Objective::runSplit(Model* m, DataSet* d, int nBlocks, int whole, int threads, int width,
                         bool withGradient) {
  // One run for all: the whole blocks (tasks 0..whole-1), then the later
  // blocks' sequences; the thread that finishes a block's last sequence
  // makes that block's additions at once (no task waits for another). Each
  // split block makes its sequences' additions in order -- the additions
  // sumBlock makes, in its order, so the same bits.
  const int n = d->size(), firstSplit = whole * kSumBlock;
  if (pendingSize < nBlocks) {
    pending.reset(new std::atomic<int>[static_cast<size_t>(nBlocks)]);
    pendingSize = nBlocks;
  }
  for (int b = whole; b < nBlocks; ++b)
    pending[b].store(std::min(n, (b + 1) * kSumBlock) - b * kSumBlock);
  run(
      whole + n - firstSplit, threads,
      [&](Worker* w, int i) {
        if (i < whole) {
          sumBlock(w, m, d, i, width, withGradient);
          return;
        }
        const int at = firstSplit + i - whole, b = at / kSumBlock;
        prepareSequence(w, m, d, at, withGradient);
        // The last of the block: its sequences' slots are all written (the
        // other threads' releases reach this acquire).
        if (pending[b].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (withGradient) {
          sumPrepared(w, m, d, b, width);
          return;
        }
        double sum = 0.0;
        for (int k = b * kSumBlock, end = std::min(n, k + kSumBlock); k < end; ++k)
          sum += slots[static_cast<size_t>(k)].value;
        blocks[static_cast<size_t>(b)] = sum;
      },
      &weights);
}

double Objective::value(Model* m, DataSet* d) {
  if (evaluator == nullptr || m == nullptr) return 0.0;
  return withFreshLookups([&] { return valueOnce(m, d); });
}

double Objective::valueOnce(Model* m, DataSet* d) {
  const int n = d != nullptr ? d->size() : 0;
  const int nBlocks = (n + kSumBlock - 1) / kSumBlock;
  blocks.resize(static_cast<size_t>(nBlocks));  // every block's task writes its sum
  int whole = nBlocks;
  const int threads = d != nullptr ? planEvaluation(nBlocks, d, m, whole) : 1;
  if (whole < nBlocks)
    runSplit(m, d, nBlocks, whole, threads, 1, false);
  else
    run(
        nBlocks, threads, [&](Worker* w, int b) { sumBlock(w, m, d, b, 1, false); }, &weights);
  double total = 0.0;
  if (processExchange != nullptr) {
    processExchange->exchange(blocks, 1, combined);
    addBlocks(combined, 1, &total, 1);
  } else {
    addBlocks(blocks, 1, &total, 1);
  }
  return total + evaluator->regularization(m);
}

double Objective::gradient(Model* m, DataSet* d, Vector<double>& out) {
  valueAndGradient(m, d, out);
  return 0.0;
}

double Objective::valueAndGradient(Model* m, DataSet* d, Vector<double>& out) {
  if (gradientFn == nullptr || m == nullptr) return value(m, d);
  return withFreshLookups([&] { return valueAndGradientOnce(m, d, out); });
}

double Objective::valueAndGradientOnce(Model* m, DataSet* d, Vector<double>& out) {
  const int F = gradientFn->numberOfWeights();
  const int width = F + 1;  // gradient entries, then the value
  const int n = d != nullptr ? d->size() : 0;
  const int nBlocks = (n + kSumBlock - 1) / kSumBlock;
  blocks.resize(static_cast<size_t>(nBlocks) * width);  // every block's task writes its sums
  int whole = nBlocks;
  const int threads = d != nullptr ? planEvaluation(nBlocks, d, m, whole) : 1;
  if (whole < nBlocks)
    runSplit(m, d, nBlocks, whole, threads, width, true);
  else
    run(
        nBlocks, threads, [&](Worker* w, int b) { sumBlock(w, m, d, b, width, true); }, &weights);
  std::vector<double>& total = callerBlockSum;
  total.assign(static_cast<size_t>(width), 0.0);
  if (processExchange != nullptr) {
    processExchange->exchange(blocks, width, combined);
    addBlocks(combined, width, total.data(), threads);
  } else {
    addBlocks(blocks, width, total.data(), threads);
  }
  if (out.getLength() != F) out.create(F);
  double* o = out.getValues();
  for (int k = 0; k < F; ++k) o[k] = total[k];
  gradientFn->addRegularization(out, m);
  return total[F] + (evaluator != nullptr ? evaluator->regularization(m) : 0.0);
}

bool Objective::wholeSet(const DataSet* d, int first, int count) {
  const int n = d != nullptr ? d->size() : 0;
  if (first < 0 || count < 0 || first > n || count > n - first)
    throw std::out_of_range("Objective: sequence range outside the data set");
  return first == 0 && count == n;
}

int Objective::rangeThreads(Model* m, DataSet* d, int first, int end, int nBlocks) {
  int threads = threadsFor(nBlocks, d, first, end);
  if (threads > 1) {
    prepareLookups(m, d);
    if (!prepareWorkers(threads)) threads = 1;
    blockWeights(d, first, end, nBlocks);
  }
  return threads;
}

double Objective::value(Model* m, DataSet* d, int first, int count) {
  if (wholeSet(d, first, count)) return value(m, d);
  if (evaluator == nullptr || m == nullptr || count == 0) return 0.0;
  return withFreshLookups([&] { return valueOnce(m, d, first, count); });
}

double Objective::valueOnce(Model* m, DataSet* d, int first, int count) {
  const int end = first + count;
  const int nBlocks = (count + kSumBlock - 1) / kSumBlock;
  blocks.resize(static_cast<size_t>(nBlocks));  // every block's task writes its sum
  const int threads = rangeThreads(m, d, first, end, nBlocks);
  run(
      nBlocks, threads, [&](Worker* w, int b) { sumBlock(w, m, d, b, 1, false, first, end); },
      &weights);
  double total = 0.0;
  addBlocks(blocks, 1, &total, 1);
  const double share = static_cast<double>(count) / d->size();
  return total + share * evaluator->regularization(m);
}

double Objective::valueAndGradient(Model* m, DataSet* d, int first, int count,
                                   Vector<double>& out) {
  if (wholeSet(d, first, count)) return valueAndGradient(m, d, out);
  if (gradientFn == nullptr || m == nullptr) return value(m, d, first, count);
  return withFreshLookups([&] { return valueAndGradientOnce(m, d, first, count, out); });
}

double Objective::valueAndGradientOnce(Model* m, DataSet* d, int first, int count,
                                       Vector<double>& out) {
  const int F = gradientFn->numberOfWeights();
  const int width = F + 1;  // gradient entries, then the value
  const int end = first + count;
  const int nBlocks = (count + kSumBlock - 1) / kSumBlock;
  blocks.resize(static_cast<size_t>(nBlocks) * width);  // every block's task writes its sums
  const int threads = rangeThreads(m, d, first, end, nBlocks);
  run(
      nBlocks, threads, [&](Worker* w, int b) { sumBlock(w, m, d, b, width, true, first, end); },
      &weights);
  std::vector<double>& total = callerBlockSum;
  total.assign(static_cast<size_t>(width), 0.0);
  addBlocks(blocks, width, total.data(), threads);
  if (out.getLength() != F) out.create(F);
  double* o = out.getValues();
  for (int k = 0; k < F; ++k) o[k] = total[k];
  // The range's share of the regulariser's gradient.
  const double share = static_cast<double>(count) / d->size();
  if (regularizerWork.getLength() != F) regularizerWork.create(F);
  std::fill(regularizerWork.getValues(), regularizerWork.getValues() + F, 0.0);
  gradientFn->addRegularization(regularizerWork, m);
  const double* r = regularizerWork.getValues();
  for (int k = 0; k < F; ++k) o[k] += share * r[k];
  const double reg = evaluator != nullptr ? evaluator->regularization(m) : 0.0;
  return total[F] + share * reg;
}

void Objective::forEachSequence(Model* m, DataSet* d,
                                const std::function<void(Evaluator&, int)>& fn) {
  if (evaluator == nullptr || m == nullptr || d == nullptr) return;
  const int n = d->size();
  int threads = threadsFor(n, d);
  if (threads > 1) {
    m->prepareDataSet(d);
    if (!prepareWorkers(threads)) threads = 1;
  }
  // Here a task is a single sequence and not a block: nothing is summed, so the order of the calls
  // does not affect a total.
  run(n, threads, [&](Worker* w, int i) { fn(w ? *w->evaluator : *evaluator, i); });
}
