// WorkerPool: threads that live as long as the pool (one training) and wait
// between calls: a short bounded spin on the call counter (so the next call
// of an optimiser's run starts them within microseconds), then asleep on a
// condition variable of their own (so they cost nothing while the optimiser
// or the host takes longer; a call wakes sleeping threads along a binary
// tree, each woken thread waking two more). The destructor wakes and joins
// the threads.
//
// run(n, body) calls body(0) on the calling thread and body(t) for those of
// t = 1 .. n - 1 whose threads take part before body(0) has returned, and
// returns when every call made has returned. A thread that wakes after
// body(0) has returned is not waited for and skips the call: a thread that
// the system keeps off its core does not hold the caller up. Callers share
// their work out dynamically (runTasks does).
//
// runTasks(tasks, n, task, weights) runs task(t, i) once for every
// i = 0 .. tasks-1. Thread t first takes the consecutive tasks of its own
// range in order -- the t-th of n ranges of about equal weight (the same
// tasks on the same thread from call to call, so their data stays in its
// caches) -- then takes over the earliest task not yet taken anywhere. A task is thus only taken
// by another thread once every task before it has been taken, except those
// of the taking thread's own range: tasks that wait for earlier ones to
// finish make progress as long as the first range holds none of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // As described above. Threads that cannot be started are left out.
  // body must not throw, nor call run or runTasks of this pool.
  void run(int n, const std::function<void(int)>& body);
  // As described above, on up to n threads (the calling thread is t = 0);
  // weights: one per task, >= 0 (null: all equal). Once a task has thrown
  // no further task is started; the first exception is rethrown when every
  // thread has stopped.
  void runTasks(int tasks, int n, const std::function<void(int, int)>& task,
                const std::vector<long long>* weights = nullptr);

  // Pool threads running (for tests and figures).
  int threads() const { return static_cast<int>(pool.size()); }
  // Of them, those asleep on the condition variable (for tests).
  int sleeping() const;

 private:
  struct alignas(64) Range {
    std::atomic<uint64_t> span{0};  // next task << 32 | end of the range
  };

  // Where a pool thread sleeps.
  struct Sleeper {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> asleep{false};
  };

  void loop(int index, Sleeper* self, uint64_t seen);
  // Wakes the sleeping ones of threads 2 index + 1 and 2 index + 2 (at most
  // `wanted`), for the call just posted.
  void wakeChildren(int index, int wanted);
  // Starts threads until `helpers` run (or no more can be); returns how many run.
  int startThreads(int helpers);
  // Joins the current call (the one `posted` named); false when it is over.
  bool join(uint64_t call);
  void leave();
  // Sets the n ranges of a runTasks call.
  void setRanges(int tasks, int n, const std::vector<long long>* weights);
  // The next task for thread t of a runTasks call over n ranges, or -1.
  int take(int t, int n);

  std::vector<std::thread> pool;  // thread i runs index i + 1
  // Thread i's sleeper; grows only between calls (joined threads read it).
  std::vector<std::unique_ptr<Sleeper>> sleepers;
  std::mutex lock;  // the caller's wait for the joined threads
  std::condition_variable finished;
  // The current call: its number << kWantedBits | the pool threads wanted.
  std::atomic<uint64_t> posted{0};
  // Of the current call: (its number mod 2^32) << 32 | kClosed once body(0)
  // has returned | the pool threads inside body.
  std::atomic<uint64_t> members{0};
  std::atomic<bool> stopping{false};
  const std::function<void(int)>* job = nullptr;
  uint64_t calls = 0;  // calls of run with pool threads (the caller's own count)

  // runTasks's state: one range per thread, the first failure.
  std::unique_ptr<Range[]> ranges;
  int rangeCount = 0;
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorLock;
};
