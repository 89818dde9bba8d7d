// Where a training's time goes outside the per-sequence work: a crf trained
// with lbfgs (sigma sqrt(10), zero start) on a benchmark set, as quorvel-cli
// trains it, with
//   - the whole Toolbox::train call (best and median of the repetitions);
//   - the same optimiser run with every evaluation timed from outside:
//     evaluations, time inside them, and the rest of the run (optimiser,
//     BridgeFrame's copies and checks, the set-up of the toolbox's train);
//   - one evaluation (Objective::valueAndGradient, at the weights the
//     training ends with) beside the per-sequence work alone on the calling
//     thread (the prepareGroup calls and the additions the Objective makes,
//     in its order: the value printed beside it must be the same bits), and
//     the serial pieces one by one: Model::prepareDataSet, the
//     regulariser's value and gradient, a model weight update;
//   - with threads, the WorkerPool's start and stop as a training sees
//     them: a new pool's first call (tasks that do nothing, as many as
//     threads) and the time until all its threads are up; its destructor
//     just after a call (threads spinning) and once they sleep; a new
//     pool's first call and destructor at once.
//
// Usage: bench_fixed_costs PREFIX [threads [repetitions]]
//   PREFIX.features / PREFIX.labels: the data files (e.g. the 2000, 600 and
//   200 sets of the benchmark generator). Threads default 1, repetitions 5.
// Microseconds are per call; each figure is the best of the repetitions
// (the median beside it), as the machine may be shared.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "objectives/Objective.h"
#include "objectives/WorkerPool.h"
#include "optimizers/Optimizer.h"
#include "optimizers/WeightObjective.h"
#include "toolbox/ToolboxFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Figure {
  double best = 0.0, median = 0.0;
};

Figure summary(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

Figure timeOf(int reps, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto a = Clock::now();
    fn();
    t.push_back(seconds(a, Clock::now()));
  }
  return summary(t);
}

// Waits (at most a second) until the pool has `threads` threads running and,
// if asleep, all of them asleep.
void waitFor(const WorkerPool& pool, int threads, bool asleep) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while ((pool.threads() < threads || (asleep && pool.sleeping() < pool.threads())) &&
         Clock::now() < deadline)
    std::this_thread::yield();
}

// The pool's start and stop figures, on n threads (the caller one of them).
void poolFigures(int n, int reps) {
  const auto nothing = [](int, int) {};
  std::vector<double> first, up, stopHot, stopAsleep, life;
  for (int r = 0; r < reps; ++r) {
    {
      auto pool = std::make_unique<WorkerPool>();
      const auto a = Clock::now();
      pool->runTasks(n, n, nothing);
      first.push_back(seconds(a, Clock::now()));
      waitFor(*pool, n - 1, false);
      up.push_back(seconds(a, Clock::now()));
      for (int call = 0; call < 10; ++call) pool->runTasks(4 * n, n, nothing);
      const auto b = Clock::now();
      pool.reset();
      stopHot.push_back(seconds(b, Clock::now()));
    }
    {
      auto pool = std::make_unique<WorkerPool>();
      pool->runTasks(n, n, nothing);
      waitFor(*pool, n - 1, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      waitFor(*pool, n - 1, true);
      const auto b = Clock::now();
      pool.reset();
      stopAsleep.push_back(seconds(b, Clock::now()));
    }
    const auto a = Clock::now();
    {
      WorkerPool pool;
      pool.runTasks(n, n, nothing);
    }
    life.push_back(seconds(a, Clock::now()));
  }
  const Figure f[] = {summary(first), summary(up), summary(stopHot), summary(stopAsleep),
                      summary(life)};
  const char* names[] = {"first call of a new pool     ", "  until all threads are up   ",
                         "destructor, threads spinning ", "destructor, threads asleep   ",
                         "first call + destructor      "};
  std::printf("\nWorkerPool, %d threads          (best of %d, median)\n", n, reps);
  for (int i = 0; i < 5; ++i)
    std::printf("  %s %10.1f us  (%.1f)\n", names[i], 1e6 * f[i].best, 1e6 * f[i].median);
}

// The training objective with every call timed.
class TimedObjective : public WeightObjective {
 public:
  TimedObjective(Evaluator* e, Gradient* g) : inner(e, g) {}
  double value(Model* m, DataSet* d) override {
    const auto a = Clock::now();
    const double f = inner.value(m, d);
    note(a);
    return f;
  }
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out) override {
    const auto a = Clock::now();
    const double f = inner.valueAndGradient(m, d, out);
    note(a);
    return f;
  }
  void gradient(Model* m, DataSet* d, Vector<double>& out) override {
    const auto a = Clock::now();
    inner.gradient(m, d, out);
    note(a);
  }
  bool hasGradient() const override { return inner.hasGradient(); }
  double lowerBound() const override { return inner.lowerBound(); }
  double priorCurvature() const override { return inner.priorCurvature(); }

  int calls = 0;
  double inside = 0.0;

 private:
  void note(Clock::time_point a) {
    inside += seconds(a, Clock::now());
    ++calls;
  }
  ObjectiveOfModel inner;
};

// The per-sequence work of one evaluation on the calling thread, as the
// Objective does it (blocks of kSumBlock sequences, consecutive sequences of
// up to 8192 frames prepared together, additions in sequence order); the
// value is returned, the gradient sums left in sums.
double sequenceWork(Model* m, DataSet& d, Gradient* gr, std::vector<double>& sums) {
  const int F = gr->numberOfWeights();
  double total = 0.0;
  std::vector<double> block(static_cast<size_t>(F) + 1);
  DataSequence* seqs[kSumBlock];
  const bool grouping = gr->groupsSequences(m);
  for (int b = 0; b * kSumBlock < d.size(); ++b) {
    std::fill(block.begin(), block.end(), 0.0);
    double* s = block.data();
    for (int i = b * kSumBlock, last = std::min(d.size(), i + kSumBlock); i < last;) {
      int count = 1;
      long long frames = d.at(i)->length();
      seqs[0] = d.at(i);
      while (grouping && i + count < last && frames + d.at(i + count)->length() <= 8192) {
        frames += d.at(i + count)->length();
        seqs[count] = d.at(i + count);
        ++count;
      }
      const objectives::SequenceGroup& g = gr->prepareGroup(m, seqs, count, true);
      for (int k = 0; k < count; ++k) {
        const objectives::SequenceGroup::Entry& e = g.entries[static_cast<size_t>(k)];
        if (e.done) e.additions.addTo(s);
        s[F] += e.value;
      }
      i += count;
    }
    for (int k = 0; k <= F; ++k) sums[static_cast<size_t>(k)] += s[k];
    total += s[F];
  }
  return sums[static_cast<size_t>(F)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: bench_fixed_costs PREFIX [threads [repetitions]]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  DataSet data;
  data.load((prefix + ".features").c_str(), (prefix + ".labels").c_str(), nullptr, nullptr,
            nullptr);
  if (data.empty()) {
    std::fprintf(stderr, "bench_fixed_costs: no sequences in %s.features\n", prefix.c_str());
    return 1;
  }
  long long frames = 0;
  for (DataSequence* seq : data) frames += seq->length();

  ToolboxSettings settings;
  settings.optimizerCode = optimizerCodeOf("lbfgs");
  std::unique_ptr<Toolbox> tb(createToolbox("crf", settings));
  tb->setRegularization(std::sqrt(10.0));
  tb->setWeightInitType(INIT_ZERO);
  tb->setNumThreads(threads);
  tb->setDebugLevel(0);
  const std::string problem = tb->checkTrainingData(data);
  if (!problem.empty()) {
    std::fprintf(stderr, "bench_fixed_costs: %s", problem.c_str());
    return 1;
  }
  Model* m = tb->getModel();
  Evaluator* ev = tb->getEvaluator();
  Gradient* gr = tb->getGradient();
  Optimizer* opt = tb->getOptimizer();

  // 1. The whole training.
  const Figure train = timeOf(reps, [&] { tb->train(data, true); });
  const int F = gr->numberOfWeights();
  std::printf("%d sequences, %lld frames, %d weights, %d thread(s); best of %d (median)\n\n",
              data.size(), frames, F, threads, reps);
  std::printf("Toolbox::train                 %10.3f ms  (%.3f)\n", 1e3 * train.best,
              1e3 * train.median);

  // 2. The optimiser's run with its evaluations timed (the parts keep the
  // settings the last train handed them).
  const Figure init = timeOf(reps, [&] {
    tb->initModel(data);
    tb->initWeights(data);
  });
  double bestInside = 0.0, bestRun = 1e30;
  int calls = 0;
  for (int r = 0; r < reps; ++r) {
    tb->initModel(data);
    tb->initWeights(data);
    TimedObjective timed(ev, gr);
    const auto a = Clock::now();
    opt->optimizeObjective(m, &data, timed);
    const double run = seconds(a, Clock::now());
    if (run < bestRun) {
      bestRun = run;
      bestInside = timed.inside;
      calls = timed.calls;
    }
  }
  std::printf("optimizer run                  %10.3f ms, %d evaluations\n", 1e3 * bestRun, calls);
  std::printf("  inside the evaluations       %10.3f ms  (%.1f us each)\n", 1e3 * bestInside,
              1e6 * bestInside / std::max(1, calls));
  std::printf("  outside them                 %10.3f ms  (%.2f us per evaluation, %.2f %%)\n",
              1e3 * (bestRun - bestInside), 1e6 * (bestRun - bestInside) / std::max(1, calls),
              100.0 * (bestRun - bestInside) / bestRun);
  std::printf("  initModel + initWeights      %10.3f ms  (%.3f)\n\n", 1e3 * init.best,
              1e3 * init.median);

  // 3. One evaluation at the final weights, and its pieces.
  Objective objective(ev, gr);
  Vector<double> g;
  double value = 0.0;
  const int evalReps = std::max(reps, 20);
  const Figure eval = timeOf(evalReps, [&] { value = objective.valueAndGradient(m, &data, g); });
  std::vector<double> sums(static_cast<size_t>(F) + 1);
  double work = 0.0;
  const Figure seqs = timeOf(evalReps, [&] {
    std::fill(sums.begin(), sums.end(), 0.0);
    work = sequenceWork(m, data, gr, sums);
  });
  const double reg = ev->regularization(m);
  std::printf("one evaluation (Objective)     %10.1f us  (%.1f)  value %.17g\n", 1e6 * eval.best,
              1e6 * eval.median, value);
  std::printf("  per-sequence work, 1 thread  %10.1f us  (%.1f)  value %.17g%s\n", 1e6 * seqs.best,
              1e6 * seqs.median, work + reg, work + reg == value ? " (same bits)" : " (DIFFERS)");
  if (threads == 1)
    std::printf("  the Objective's own share    %10.1f us\n", 1e6 * (eval.best - seqs.best));
  else
    std::printf("  beyond 1/%d of the work      %10.1f us\n", threads,
                1e6 * (eval.best - seqs.best / threads));
  const Figure prep = timeOf(evalReps, [&] { m->prepareDataSet(&data); });
  std::printf("  Model::prepareDataSet        %10.2f us  (%.2f)\n", 1e6 * prep.best,
              1e6 * prep.median);
  Vector<double> rg(F, 0.0);
  double r = 0.0;
  const Figure regs = timeOf(evalReps, [&] {
    r += ev->regularization(m);
    gr->addRegularization(rg, m);
  });
  std::printf("  regulariser value + gradient %10.2f us\n", 1e6 * regs.best);
  Vector<double> w = *m->getWeights(-1);
  const Figure set = timeOf(evalReps, [&] { m->setWeights(&w); });
  std::printf("  Model::setWeights            %10.2f us\n", 1e6 * set.best);
  if (threads > 1) poolFigures(threads, evalReps);
  return r == 42.0 ? 1 : 0;
}
