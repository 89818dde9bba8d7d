#include "objectives/WorkerPool.h"

#include <algorithm>
#include <system_error>

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : pool) t.join();
}

void WorkerPool::loop(int index) {
  long long seen = 0;
  for (;;) {
    const std::function<void(int)>* body = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock);
      wake.wait(hold, [&] { return stopping || (generation != seen && index <= wanted); });
      if (stopping) return;
      seen = generation;
      body = job;
    }
    (*body)(index);
    {
      std::lock_guard<std::mutex> hold(lock);
      if (--running == 0) finished.notify_one();
    }
  }
}

void WorkerPool::run(int n, const std::function<void(int)>& body) {
  while (static_cast<int>(pool.size()) < n - 1) {
    try {
      const int index = static_cast<int>(pool.size()) + 1;
      pool.emplace_back([this, index] { loop(index); });
    } catch (const std::system_error&) {
      break;  // no more threads: the started ones share the work
    }
  }
  const int helpers = std::min(n - 1, static_cast<int>(pool.size()));
  if (helpers > 0) {
    std::lock_guard<std::mutex> hold(lock);
    job = &body;
    wanted = helpers;
    running = helpers;
    ++generation;
  }
  if (helpers > 0) wake.notify_all();
  body(0);
  if (helpers > 0) {
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [&] { return running == 0; });
    job = nullptr;
  }
}
