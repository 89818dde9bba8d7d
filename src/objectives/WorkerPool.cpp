#include "objectives/WorkerPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// How long a thread spins before it sleeps: long enough to span the wait
// for the last task of an evaluation plus the optimiser's step to the next
// one (models of up to some thousands of weights), short enough that idle
// threads soon free their cores. After the first kPause of it the spin
// yields the core at each turn: on a busy machine the other processes run
// meanwhile, so the scheduler does not take it out of our threads' turns
// in the middle of the next evaluation (measured: fewer slow evaluations),
// and on an idle one the yield returns at once.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr auto kPause = std::chrono::microseconds(20);

constexpr int kWantedBits = 24;
constexpr uint64_t kWantedMask = (uint64_t{1} << kWantedBits) - 1;
constexpr uint64_t kClosed = uint64_t{1} << 31;
constexpr uint64_t kCountMask = kClosed - 1;

// A pool thread's start: not made yet, made, or failed (its handle unused).
constexpr int kStarting = 0;
constexpr int kRunning = 1;
constexpr int kAbsent = 2;

#if !defined(_WIN32)
// A pool thread's stack: some tens of KiB are used (the deepest task, with
// the sanitizers' larger frames, fits many times over).
constexpr size_t kStackBytes = size_t{1} << 20;
#endif

uint64_t callTag(uint64_t call) {
  return (call & 0xffffffffu) << 32;
}
int memberCount(uint64_t m) {
  return static_cast<int>(m & kCountMask);
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until ready() (true) or for kSpin (false).
template <class Ready>
bool spinUntil(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  bool yielding = false;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (yielding)
      std::this_thread::yield();
    else
      cpuRelax();
    if (yielding || i % 64 == 0) {
      const auto spun = std::chrono::steady_clock::now() - start;
      if (spun > kSpin) return ready();
      yielding = spun > kPause;
    }
  }
}

uint64_t packSpan(uint64_t next, uint64_t end) {
  return next << 32 | end;
}

}  // namespace

WorkerPool::~WorkerPool() {
  stopping.store(true);
  for (int i = launched + 1; i <= static_cast<int>(slots.size()); ++i)
    slots[static_cast<size_t>(i - 1)]->state.store(kAbsent, std::memory_order_relaxed);
  // The sleeping threads are woken along the tree (each woken thread wakes
  // its two before it leaves); one still asleep when its turn to be joined
  // comes is woken here.
  wakeChildren(0, static_cast<int>(slots.size()));
  for (auto& s : slots) {
    if (s->state.load(std::memory_order_acquire) != kRunning) continue;
    if (s->asleep.load()) {
      { std::lock_guard<std::mutex> hold(s->lock); }
      s->wake.notify_one();
    }
#if defined(_WIN32)
    s->thread.join();
#else
    pthread_join(s->thread, nullptr);
#endif
  }
}

int WorkerPool::sleeping() const {
  int n = 0;
  for (const auto& s : slots) n += s->asleep.load() ? 1 : 0;
  return n;
}

void WorkerPool::wakeChildren(int index, int wanted) {
  // Thread i wakes threads 2i + 1 and 2i + 2: a call reaches h sleeping
  // threads after about log2(h) wake-ups in turn, not h. An absent thread's
  // children are woken by its parent in its place (a depth-first walk: at
  // most one entry per level of the tree, plus two, is pending; an int
  // count of threads makes at most 31 levels).
  int pending[64];
  int count = 0;
  for (int c = 2 * index + 2; c >= 2 * index + 1; --c)
    if (c <= wanted) pending[count++] = c;
  while (count > 0) {
    const int c = pending[--count];
    Slot& s = *slots[static_cast<size_t>(c - 1)];
    if (s.state.load(std::memory_order_acquire) == kAbsent) {
      for (int g = 2 * c + 2; g >= 2 * c + 1; --g)
        if (g <= wanted) pending[count++] = g;
    } else if (s.asleep.load(std::memory_order_seq_cst)) {
      { std::lock_guard<std::mutex> hold(s.lock); }
      s.wake.notify_one();
    }
  }
}

void WorkerPool::launch(int index) {
  Slot& s = *slots[static_cast<size_t>(index - 1)];
  s.pool = this;
  s.index = index;
  bool started = false;
#if defined(_WIN32)
  try {
    s.thread = std::thread([&s] { begin(&s); });
    started = true;
  } catch (const std::exception&) {
    // No more threads (std::system_error) or no memory for the start.
  }
#else
  // A stack of its own size, not the process default (often 8 MiB): the
  // threads need far less, and the C library keeps a limited total of
  // freed stacks for reuse; beyond it each join unmaps one, which costs
  // more than the thread's start.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kStackBytes);  // the default stays if refused
    started = pthread_create(&s.thread, &attr, &WorkerPool::begin, &s) == 0;
    pthread_attr_destroy(&attr);
  }
#endif
  if (started) {
    running.fetch_add(1);
    s.state.store(kRunning, std::memory_order_release);
  } else {
    // The ones that run share the work.
    absent.fetch_add(1);
    s.state.store(kAbsent, std::memory_order_release);
  }
}

void* WorkerPool::begin(void* slot) noexcept {
  Slot* self = static_cast<Slot*>(slot);
  self->pool->loop(self->index, self);
  return nullptr;
}

void WorkerPool::loop(int index, Slot* self) {
  // A new thread joins the call open when it comes up, if any.
  uint64_t seen = 0;
  for (;;) {
    uint64_t now = seen;
    auto ready = [&] {
      now = posted.load(std::memory_order_seq_cst);
      return now != seen || stopping.load(std::memory_order_seq_cst);
    };
    if (!spinUntil(ready)) {
      // Asleep: a call's wakers read `asleep` after the call is posted and
      // notify under the lock, so no call is missed.
      std::unique_lock<std::mutex> hold(self->lock);
      self->asleep.store(true, std::memory_order_seq_cst);
      self->wake.wait(hold, ready);
      self->asleep.store(false, std::memory_order_relaxed);
    }
    if (stopping.load()) {
      wakeChildren(index, static_cast<int>(slots.size()));
      return;
    }
    seen = now;
    const int wanted = static_cast<int>(now & kWantedMask);
    if (index > wanted || !join(now >> kWantedBits)) continue;
    wakeChildren(index, wanted);
    (*job)(index);
    leave();
  }
}

bool WorkerPool::join(uint64_t call) {
  uint64_t m = members.load(std::memory_order_acquire);
  for (;;) {
    if ((m & ~(kClosed | kCountMask)) != callTag(call) || (m & kClosed) != 0) return false;
    if (members.compare_exchange_weak(m, m + 1, std::memory_order_acq_rel)) return true;
  }
}

void WorkerPool::leave() {
  const uint64_t m = members.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if ((m & kClosed) != 0 && memberCount(m) == 0) {
    // The caller checks the count under the lock before it sleeps.
    { std::lock_guard<std::mutex> hold(lock); }
    finished.notify_one();
  }
}

int WorkerPool::startThreads(int helpers) {
  // The new ones are started by the call (run), once it is posted.
  if (static_cast<int>(slots.size()) < helpers) {
    try {
      slots.reserve(static_cast<size_t>(helpers));
      while (static_cast<int>(slots.size()) < helpers) slots.push_back(std::make_unique<Slot>());
    } catch (const std::bad_alloc&) {
      // No memory for more: the threads there are share the work.
    }
  }
  const int usable = std::min(helpers, static_cast<int>(slots.size()));
  if (absent.load() == 0) return usable;
  // Some could not be started: none at all among the first `usable` means
  // no call for them.
  for (int i = 0; i < usable; ++i)
    if (slots[static_cast<size_t>(i)]->state.load(std::memory_order_acquire) != kAbsent)
      return usable;
  return 0;
}

void WorkerPool::run(int n, const std::function<void(int)>& body) {
  const int helpers = n > 1 ? startThreads(n - 1) : 0;
  if (helpers == 0) {
    body(0);
    return;
  }
  ++calls;
  members.store(callTag(calls), std::memory_order_relaxed);
  job = &body;
  posted.store(calls << kWantedBits | static_cast<uint64_t>(helpers), std::memory_order_seq_cst);
  wakeChildren(0, helpers);
  // Threads not started yet start now, in turn, each joining this call as
  // soon as it is up, so the call's work goes on meanwhile. The starts are
  // made from this thread alone: made at once from several threads, or from
  // a new thread that shares this thread's core, they were measured to
  // leave threads sharing a core for the whole training, or to come up
  // late.
  while (launched < static_cast<int>(slots.size())) launch(++launched);
  body(0);
  // From here on no thread joins; wait for those inside body.
  const uint64_t m = members.fetch_or(kClosed, std::memory_order_acq_rel);
  auto done = [&] { return memberCount(members.load(std::memory_order_acquire)) == 0; };
  if (memberCount(m) > 0 && !spinUntil(done)) {
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, done);
  }
  job = nullptr;
}

int WorkerPool::take(int t, int n) {
  // The thread's own range first, in order.
  std::atomic<uint64_t>& own = ranges[t].span;
  uint64_t s = own.load(std::memory_order_relaxed);
  while ((s >> 32) < (s & 0xffffffffu))
    if (own.compare_exchange_weak(s, s + (uint64_t{1} << 32), std::memory_order_relaxed))
      return static_cast<int>(s >> 32);
  // Then the earliest task not yet taken.
  for (;;) {
    int best = -1;
    uint64_t bestSpan = 0;
    for (int v = 0; v < n; ++v) {
      const uint64_t r = ranges[v].span.load(std::memory_order_relaxed);
      if ((r >> 32) < (r & 0xffffffffu) && (best < 0 || (r >> 32) < (bestSpan >> 32))) {
        best = v;
        bestSpan = r;
      }
    }
    if (best < 0) return -1;
    if (ranges[best].span.compare_exchange_weak(bestSpan, bestSpan + (uint64_t{1} << 32),
                                                std::memory_order_relaxed))
      return static_cast<int>(bestSpan >> 32);
  }
}

void WorkerPool::setRanges(int tasks, int n, const std::vector<long long>* weights) {
  if (rangeCount < n) {
    ranges.reset(new Range[static_cast<size_t>(n)]);
    rangeCount = n;
  }
  // Range t starts at the first task whose weight before it reaches t / n
  // of the total.
  long long total = 0;
  if (weights != nullptr)
    for (int i = 0; i < tasks; ++i) total += std::max(0LL, (*weights)[static_cast<size_t>(i)]);
  uint64_t start = 0;
  int t = 1, i = 0;
  long long before = 0;
  for (; t < n; ++t) {
    uint64_t end;
    if (weights == nullptr || total <= 0) {
      end = static_cast<uint64_t>(tasks) * static_cast<uint64_t>(t) / static_cast<uint64_t>(n);
    } else {
      while (i < tasks && before * n < total * t)
        before += std::max(0LL, (*weights)[static_cast<size_t>(i++)]);
      end = static_cast<uint64_t>(i);
    }
    ranges[t - 1].span.store(packSpan(start, end), std::memory_order_relaxed);
    start = end;
  }
  ranges[n - 1].span.store(packSpan(start, static_cast<uint64_t>(tasks)),
                           std::memory_order_relaxed);
}

void WorkerPool::runTasks(int tasks, int n, const std::function<void(int, int)>& task,
                          const std::vector<long long>* weights) {
  n = std::max(1, std::min(n, tasks));
  if (n > 1) n = 1 + startThreads(n - 1);
  if (n <= 1) {
    for (int i = 0; i < tasks; ++i) task(0, i);
    return;
  }
  if (weights != nullptr && static_cast<int>(weights->size()) < tasks) weights = nullptr;
  setRanges(tasks, n, weights);
  failed.store(false, std::memory_order_relaxed);
  error = nullptr;
  run(n, [&](int t) {
    try {
      for (int i = take(t, n); i >= 0 && !failed.load(std::memory_order_relaxed); i = take(t, n))
        task(t, i);
    } catch (...) {
      std::lock_guard<std::mutex> hold(errorLock);
      if (!error) error = std::current_exception();
      failed.store(true);
    }
  });
  if (error) {
    std::exception_ptr e = error;
    error = nullptr;
    std::rethrow_exception(e);
  }
}
