// FrameTasks: spare threads lent to the fast chain path of the calling
// thread, so that the frame loops of one long sequence (node potentials by
// chunks of frames, the node gradient by groups of entries, the node
// factors) run on them. Each task writes outputs of its own and sums them in
// the order of the one-thread loops, so results are the same bits with or
// without tasks and for any number of threads.
//
// An evaluation that leaves threads idle (one sequence, or fewer blocks than
// threads) installs its runner for the calling thread with a Scope; the
// threads that run the tasks have none, so tasks never nest.
#pragma once

#include <functional>

class FrameTasks {
 public:
  virtual ~FrameTasks() = default;
  // Threads that take part, the caller's included (>= 2 while installed).
  virtual int threads() const = 0;
  // Runs task(i) for i = 0 .. n - 1, in any order on any of the threads,
  // and returns when all have returned. An exception of a task reaches the
  // caller after every task has stopped.
  virtual void run(int n, const std::function<void(int)>& task) = 0;

  // The runner installed for the calling thread, or null.
  static FrameTasks* current() { return installed(); }

  // Installs a runner for the calling thread for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(FrameTasks* tasks) : previous(installed()) { installed() = tasks; }
    ~Scope() { installed() = previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    FrameTasks* previous;
  };

 private:
  static FrameTasks*& installed() {
    thread_local FrameTasks* tasks = nullptr;
    return tasks;
  }
};
