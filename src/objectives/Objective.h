// Objective: what an optimiser evaluates on a data set -- the value, the
// gradient, or both from one pass over the sequences.
//
// Summation order (the same for every call, every thread count and every
// split of the data across processes): sequences are grouped in blocks of
// kSumBlock consecutive sequences in data-set order; each block's sum starts
// at 0 and adds its sequences in order; the block sums are then added in
// block order, and the regulariser last. A process that holds only part of
// the data (see PartialSumExchange) starts its share at a block boundary.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "data/Matrix.h"

class DataSet;
class DataSequence;
class Evaluator;
class Gradient;
class Model;
class WorkerPool;

// Sequences per summation block.
constexpr int kSumBlock = 32;

// Combines the block sums of processes that each hold a contiguous share of
// the data set (whole blocks). Not set: this process holds all the data.
class PartialSumExchange {
 public:
  virtual ~PartialSumExchange() = default;
  // local: this process's block sums in data-set order, local.size() / width
  // blocks of `width` doubles each. all: on return, every process's block
  // sums in global data-set order (the same on every process).
  virtual void exchange(const std::vector<double>& local, int width, std::vector<double>& all) = 0;
};

// Process-wide exchange used by every Objective; null (the default) = none.
void setPartialSumExchange(PartialSumExchange* exchange);
PartialSumExchange* getPartialSumExchange();

// Threads: the evaluator's (or, without one, the gradient's) getNumThreads.
// Blocks are handed to the threads in any order, but each block is summed by
// one thread from 0 in sequence order and the block sums are added in block
// order, so the totals are bit-identical for every thread count. Each
// thread works with its own copies of the evaluator and the gradient, its
// own inference engine (in the mode of the caller's engine) and its own
// view of the feature generator; the model's buffer-changing lookups are
// done before the threads first start on a data set (Model::prepareDataSet,
// once per training: later calls check in O(1) that the model still has
// them ready, and each thread checks that no sequence it takes has grown
// past the longest one prepared; either finding prepares the data set
// again and, on the threads' side, runs the call again). The threads are
// started by the first call that uses them and wait between calls (a short
// spin, then asleep: WorkerPool); they end with the Objective (an
// optimiser's Objective lives for one training). Evaluators or gradients
// that cannot be copied (cloneFor gives null) run on the calling thread. Nothing is printed.
//
// Per sequence, a gradient of the evaluator's kind gives value and gradient
// from one pass (Gradient::computeSequenceTerms) where it can; otherwise
// the per-sequence computeError and computeGradient are called.
class Objective {
 public:
  // Borrows both; either may be null (its calls then return 0 / zeros).
  Objective(Evaluator* evaluator, Gradient* gradient);
  ~Objective();
  // Movable, not copyable (it owns the per-thread workers).
  Objective(Objective&&) noexcept;
  Objective& operator=(Objective&&) noexcept;
  Objective(const Objective&) = delete;
  Objective& operator=(const Objective&) = delete;

  // The data-set objective at the model's current weights.
  double value(Model* m, DataSet* d);
  // Its gradient into out (resized to F, the number of weights); returns 0.
  double gradient(Model* m, DataSet* d, Vector<double>& out);
  // Both from one pass; returns the value.
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out);

  // The objective of sequences first..first+count-1 of d with the share
  // count / N of the regulariser (N = d->size()): blocks of kSumBlock
  // sequences from `first`, summed as above, so the result does not depend
  // on the thread count, and the whole set (0, N) gives exactly the values
  // above. A range is this process's own data (no PartialSumExchange).
  // Throws std::out_of_range for a range outside d.
  double value(Model* m, DataSet* d, int first, int count);
  double valueAndGradient(Model* m, DataSet* d, int first, int count, Vector<double>& out);

  // Runs fn(evaluator, sequence index) for every sequence of d on the
  // evaluator's threads, each thread with its own evaluator copy (the
  // caller's evaluator when there is one thread). fn must touch only what
  // belongs to its sequence. Exceptions thrown by fn reach the caller
  // after every thread has stopped.
  void forEachSequence(Model* m, DataSet* d, const std::function<void(Evaluator&, int)>& fn);

  Evaluator* getEvaluator() const { return evaluator; }
  Gradient* getGradient() const { return gradientFn; }

  // A thread's part in a call (taking its range, the wait for the last
  // block, a wake-up from sleep) costs about as much as some hundred frames
  // of work (more on a busy machine), so a call uses at most one thread per
  // this many frames (default 1024; 0: as many as requested). Results never
  // depend on it.
  void setFramesPerThread(long long frames) { framesPerThread = frames < 0 ? 0 : frames; }

 private:
  struct Worker;
  // Workers 0..n-1 ready for this call (n >= 2); false when the objects
  // cannot be copied.
  bool prepareWorkers(int n);
  // Threads for a call: the requested count, at most one per task and one
  // per framesPerThread frames of d.
  int threadsFor(int tasks, const DataSet* d);
  // The same for the sequences first..end-1 of d.
  int threadsFor(int tasks, const DataSet* d, int first, int end);
  // Frames of d's sequences before each index (d->size() + 1 entries),
  // counted once for a data set.
  const std::vector<long long>& framesBefore(const DataSet* d);
  // weights = the work of each block of sequences first..end-1: its frames
  // and kSequenceWork per sequence.
  void blockWeights(DataSet* d, int first, int end, int nBlocks);
  // Workers for a range call on up to `threads` threads; returns the count used.
  int rangeThreads(Model* m, DataSet* d, int first, int end, int nBlocks);
  // Checks the range; true when it is the whole set.
  static bool wholeSet(const DataSet* d, int first, int count);
  // Before a call on threads: Model::prepareDataSet(d) unless it was done
  // for this model and data set (of this size) and the model still has
  // its shared lookups ready for the longest sequence then prepared.
  void prepareLookups(Model* m, DataSet* d);
  // Thrown on a thread that takes a sequence longer than the longest one
  // prepared (changed in place since); the call then prepares again and
  // runs once more.
  struct LookupsStale {};
  // The frames of seq (0 for null); on a pool thread (w set) checked
  // against the preparation.
  long long framesOf(const Worker* w, const DataSequence* seq) const;
  // fn() once, or, when a thread found the preparation stale, again after
  // forgetting it (the second run prepares everything anew).
  template <class Fn>
  auto withFreshLookups(Fn fn) -> decltype(fn());
  // The public calls' work, run by withFreshLookups.
  double valueOnce(Model* m, DataSet* d);
  double valueAndGradientOnce(Model* m, DataSet* d, Vector<double>& out);
  double valueOnce(Model* m, DataSet* d, int first, int count);
  double valueAndGradientOnce(Model* m, DataSet* d, int first, int count, Vector<double>& out);
  // Runs task(worker, index) for index 0..tasks-1 on n threads (worker null:
  // the caller's own objects), thread t first taking the tasks of its range
  // of the weights (see WorkerPool::runTasks; null: equal weights).
  // One task at a time on the calling thread gives the pool's threads to
  // its frame loops (FrameTasks).
  void run(int tasks, int n, const std::function<void(Worker*, int)>& task,
           const std::vector<long long>* weights = nullptr);
  // Runs task(thread t, index) for index 0..tasks-1 on n threads of the
  // pool (t = 0: the calling thread); the first exception is rethrown once
  // all have stopped.
  void onPool(int tasks, int n, const std::function<void(int, int)>& task,
              const std::vector<long long>* weights = nullptr);
  class LentThreads;
  // Adds the block sums (sums.size() / width blocks of width, block order)
  // into total[0..width), on up to `threads` threads where they are many.
  void addBlocks(const std::vector<double>& sums, int width, double* total, int threads);
  // Block b of a value-and-gradient (withGradient) or value pass over the
  // sequences first..end-1 (end < 0: to the end of d).
  void sumBlock(Worker* w, Model* m, DataSet* d, int b, int width, bool withGradient, int first = 0,
                int end = -1);

  // How an evaluation of the whole of d is shared out; returns the threads
  // (workers ready, lookups done, weights set for the run). Blocks
  // 0..whole-1 are summed whole (sumBlock); with far fewer blocks than the
  // threads the sequences give work to, the blocks are split: first every such
  // sequence's value and one-pass gradient terms (sequences on the threads,
  // kept in slots), then every such block adds its sequences' terms in
  // order -- the additions sumBlock makes, in its order, so the same bits.
  int planEvaluation(int nBlocks, DataSet* d, Model* m, int& whole);
  // Runs a planned evaluation whose blocks from `whole` on are split.
  void runSplit(Model* m, DataSet* d, int nBlocks, int whole, int threads, int width,
                bool withGradient);
  void prepareSequence(Worker* w, Model* m, DataSet* d, int i, bool withGradient);
  void sumPrepared(Worker* w, Model* m, DataSet* d, int b, int width);
  int requestedThreads() const;
  struct Slot;
  std::vector<Slot> slots;  // per sequence of d in a split evaluation (the split ones used)
  // Per block of a split evaluation: its sequences not yet prepared (the
  // thread that takes it to 0 makes the block's additions).
  std::unique_ptr<std::atomic<int>[]> pending;
  int pendingSize = 0;

  Evaluator* evaluator;
  Gradient* gradientFn;
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<WorkerPool> pool;  // started by the first call on threads, joined on destruction
  std::vector<double> blocks;        // nBlocks x width block sums of this process
  std::vector<double> combined;      // all processes' block sums
  Vector<double> blockWork;          // F x 1 per-sequence gradient on the calling thread
  std::vector<double> callerBlockSum;  // block being summed on the calling thread
  Vector<double> regularizerWork;      // F x 1 regulariser gradient of a range call
  long long framesPerThread = 1024;
  // Work of a sequence besides its frames, in frames (for the weights).
  static constexpr long long kSequenceWork = 8;
  std::vector<long long> weights;      // the weight of each task of a run
  std::vector<long long> frameCounts;  // framesBefore of frameCountsOf
  const DataSet* frameCountsOf = nullptr;
  // What prepareLookups last prepared: model, data set, its size and its
  // longest sequence's frames.
  const Model* preparedModel = nullptr;
  const DataSet* preparedData = nullptr;
  int preparedSize = -1;
  long long preparedLongest = -1;
};
