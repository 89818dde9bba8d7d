// WorkerPool: threads that live as long as the pool (one training) and wait
// between calls: a short bounded spin on the call counter (so the next call
// of an optimiser's run starts them within microseconds), then asleep on a
// condition variable of their own (so they cost nothing while the optimiser
// or the host takes longer; a call wakes sleeping threads along a binary
// tree, each woken thread waking two more).
//
// The threads are started by the call that first asks for them, once it is
// posted: each joins that call as soon as it is up, so the call's work goes
// on while the later ones start, rather than waiting for them all. They
// run on stacks of their own size (far less than the process default),
// which the C library keeps for reuse when they end. The destructor marks
// the pool as stopping and wakes the sleeping threads along the same tree
// as a call, each waking its two before it leaves; it then joins every
// thread: none outlives the pool.
//
// run(n, body) calls body(0) on the calling thread and body(t) for those of
// t = 1 .. n - 1 whose threads take part before body(0) has returned, and
// returns when every call made has returned. A thread that wakes (or comes
// up) after body(0) has returned is not waited for and skips the call: a
// thread that the system keeps off its core does not hold the caller up.
// Callers share their work out dynamically (runTasks does).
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

#if !defined(_WIN32)
#include <pthread.h>
#endif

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

  // Pool threads running (for tests and figures); those still being
  // started are not counted yet.
  int threads() const { return running.load(); }
  // Of them, those asleep on the condition variable (for tests).
  int sleeping() const;

 private:
  struct alignas(64) Range {
    std::atomic<uint64_t> span{0};  // next task << 32 | end of the range
  };

  // Pool thread i (1 ..): where it sleeps, and its handle (written by the
  // caller when it starts the thread; the threads read `state` to pass over
  // an absent one when they wake others).
  struct Slot {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> asleep{false};
    std::atomic<int> state{0};  // kStarting (not yet), kRunning or kAbsent
    // What the new thread starts with.
    WorkerPool* pool = nullptr;
    int index = 0;
#if defined(_WIN32)
    std::thread thread;
#else
    pthread_t thread{};
#endif
  };

  // Starts thread `index`, or marks it absent if it cannot be started.
  void launch(int index);
  // A new thread's body (its Slot).
  static void* begin(void* slot) noexcept;
  void loop(int index, Slot* self);
  // Wakes the sleeping ones among thread index's two children of the wake
  // tree (2 index + 1 and 2 index + 2, at most `wanted`); for an absent
  // child, its own children in its place.
  void wakeChildren(int index, int wanted);
  // Makes room for `helpers` threads (run starts those not started yet);
  // returns how many a call may use (threads that could not be started
  // count, unless none of them could).
  int startThreads(int helpers);
  // Joins the current call (the one `posted` named); false when it is over.
  bool join(uint64_t call);
  void leave();
  // Sets the n ranges of a runTasks call.
  void setRanges(int tasks, int n, const std::vector<long long>* weights);
  // The next task for thread t of a runTasks call over n ranges, or -1.
  int take(int t, int n);

  // Thread i's slot at i - 1; grows only between calls (threads read it in
  // calls).
  std::vector<std::unique_ptr<Slot>> slots;
  int launched = 0;  // threads 1 .. launched have been started (or found absent)
  std::atomic<int> running{0};
  std::atomic<int> absent{0};  // threads that could not be started
  std::mutex lock;             // the caller's wait for the joined threads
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
