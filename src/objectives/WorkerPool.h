// WorkerPool: threads that live as long as the pool (one training), asleep
// between calls. run(n, body) calls body(0) on the calling thread and
// body(1) .. body(n - 1) on pool threads, and returns when every call has
// returned; the destructor wakes and joins the threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs body(i) for i = 0 .. n - 1 as described above. Threads that cannot
  // be started are left out: body is then called for fewer indices (at
  // least 0), so its callers share the work out dynamically. body must not
  // throw.
  void run(int n, const std::function<void(int)>& body);
  // Pool threads running (for tests and figures).
  int threads() const { return static_cast<int>(pool.size()); }

 private:
  void loop(int index);

  std::vector<std::thread> pool;  // thread i runs index i + 1
  std::mutex lock;
  std::condition_variable wake, finished;
  const std::function<void(int)>* job = nullptr;
  long long generation = 0;  // counts the calls of run
  int wanted = 0;            // pool threads taking part in the current call
  int running = 0;           // of them, those not yet finished
  bool stopping = false;
};
