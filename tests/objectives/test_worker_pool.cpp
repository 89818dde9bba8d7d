// WorkerPool: every task once, tasks that wait for earlier ones, failures,
// threads that sleep once the calls stop, threads that join a call while
// they are being started, and a destructor that joins every thread however
// far their start has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "objectives/WorkerPool.h"

namespace {

// Every task runs exactly once, on a thread index below n, over calls of
// the same pool with changing shapes (ranges shorter than a thread count,
// more threads than tasks, one thread).
TEST(WorkerPool, RunsEveryTaskOnceForAnyShape) {
  WorkerPool pool;
  const struct {
    int tasks, threads;
  } cases[] = {{1, 4}, {7, 3}, {63, 15}, {200, 8}, {5, 16}, {1000, 7}, {40, 1}, {0, 4}, {97, 2}};
  for (int round = 0; round < 20; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.tasks) + " tasks, " + std::to_string(c.threads) + " threads");
      std::vector<std::atomic<int>> runs(static_cast<size_t>(c.tasks));
      std::atomic<int> badThread(0);
      pool.runTasks(c.tasks, c.threads, [&](int t, int i) {
        if (t < 0 || t >= std::max(1, c.threads)) ++badThread;
        ++runs[static_cast<size_t>(i)];
      });
      EXPECT_EQ(badThread.load(), 0);
      for (int i = 0; i < c.tasks; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
    }
  EXPECT_LE(pool.threads(), 15);
}

// The split evaluation's pattern: the first tasks are independent, each
// later one waits until a group of them is done. It always finishes, also
// with more threads than cores (threads then join late or not at all).
TEST(WorkerPool, TasksWaitingForEarlierOnesFinish) {
  WorkerPool pool;
  const int items = 200, group = 32, groups = (items + group - 1) / group;
  for (int threads : {2, 3, 8, 15, 24})
    for (int round = 0; round < 30; ++round) {
      std::vector<std::atomic<int>> left(static_cast<size_t>(groups));
      for (int g = 0; g < groups; ++g) left[g] = std::min(items, (g + 1) * group) - g * group;
      std::atomic<int> summed(0);
      pool.runTasks(items + groups, threads, [&](int, int i) {
        if (i < items) {
          left[static_cast<size_t>(i / group)].fetch_sub(1);
          return;
        }
        while (left[static_cast<size_t>(i - items)].load() > 0) std::this_thread::yield();
        ++summed;
      });
      ASSERT_EQ(summed.load(), groups) << threads << " threads";
    }
}

// The first exception reaches the caller once every thread has stopped, no
// task starts once it is caught, and the pool serves the next call.
TEST(WorkerPool, FirstFailureReachesTheCaller) {
  WorkerPool pool;
  std::atomic<int> runs(0);
  try {
    pool.runTasks(100, 4, [&](int, int i) {
      ++runs;
      if (i == 10) throw std::runtime_error("task 10");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 10");
  }
  EXPECT_LT(runs.load(), 100);
  runs = 0;
  pool.runTasks(50, 4, [&](int, int) { ++runs; });
  EXPECT_EQ(runs.load(), 50);
}

// Between calls the threads spin only briefly, then sleep.
TEST(WorkerPool, ThreadsSleepWhenTheCallsStop) {
  WorkerPool pool;
  std::atomic<int> runs(0);
  for (int call = 0; call < 100; ++call) pool.runTasks(16, 8, [&](int, int) { ++runs; });
  EXPECT_EQ(runs.load(), 1600);
  ASSERT_GT(pool.threads(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.sleeping() < pool.threads() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.sleeping(), pool.threads());
  // Woken from their sleep, they serve the next call.
  pool.runTasks(16, 8, [&](int, int) { ++runs; });
  EXPECT_EQ(runs.load(), 1616);
}

// A thread held up inside its task is waited for; the others' work is not
// lost, and a slow thread's range is taken over by the others.
TEST(WorkerPool, SlowThreadsRangeIsTakenOver) {
  WorkerPool pool;
  std::vector<std::atomic<int>> runs(64);
  std::atomic<int> byOthers(0);
  pool.runTasks(64, 4, [&](int t, int i) {
    if (t == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Thread 1's own range is 16..31: the others take most of it.
    if (i >= 16 && i < 32 && t != 1) ++byOthers;
    ++runs[static_cast<size_t>(i)];
  });
  for (int i = 0; i < 64; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
  EXPECT_GT(byOthers.load(), 0);
}

// The first call does not wait for the threads to be started: it runs on
// the threads that are up, and those that come up while it lasts join it.
// Task 0 (the caller's own range) holds the call open until another thread
// has run a task.
TEST(WorkerPool, ThreadsStartedDuringTheFirstCallJoinIt) {
  for (int threads : {2, 8, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkerPool pool;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(4 * threads));
    std::atomic<int> byOthers(0);
    std::atomic<bool> timedOut(false);
    pool.runTasks(4 * threads, threads, [&](int t, int i) {
      if (t != 0) ++byOthers;
      if (i == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (byOthers.load() == 0 && !timedOut.load())
          if (std::chrono::steady_clock::now() > deadline) timedOut = true;
      }
      ++runs[static_cast<size_t>(i)];
    });
    EXPECT_FALSE(timedOut.load());
    for (int i = 0; i < 4 * threads; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
  }
}

#if defined(__linux__)
// The threads of this process.
int processThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n;
}

// The threads of this process once those that have been joined are gone
// from the list (a joined thread has left our code, but the system may
// list it for a little longer).
int threadsLeft(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int n = processThreads();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    n = processThreads();
  }
  return n;
}
#endif

// Whenever the pool ends -- never used, right after its first call (its
// threads still starting others), after it grew, with its threads asleep --
// no thread of it is left, and the calls made ran every task once.
TEST(WorkerPool, DestructorJoinsEveryThreadHoweverFarTheStartHasGone) {
#if defined(__linux__)
  const int before = processThreads();
  ASSERT_GT(before, 0);
#endif
  const auto once = [](WorkerPool& pool, int tasks, int threads) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(tasks));
    pool.runTasks(tasks, threads, [&](int, int i) { ++runs[static_cast<size_t>(i)]; });
    for (int i = 0; i < tasks; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    { WorkerPool unused; }
    {
      WorkerPool pool;
      once(pool, 15, 15);  // the caller alone may run them all
    }
    {
      WorkerPool pool;
      once(pool, 40, 24);
      once(pool, 40, 24);
    }
    {
      WorkerPool pool;
      once(pool, 8, 4);
      once(pool, 30, 15);  // more threads while the first ones may still start
      once(pool, 60, 30);
    }
    if (round % 10 == 0) {
      WorkerPool pool;
      once(pool, 16, 8);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((pool.threads() < 7 || pool.sleeping() < pool.threads()) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(pool.sleeping(), 7);
    }
#if defined(__linux__)
    ASSERT_EQ(threadsLeft(before), before);
#endif
  }
}

}  // namespace
