// The threads that run the server's request tasks: a bounded set, reused while they are busy
// and let go once they have been idle for a while.
//
// A task never waits for a thread. It goes to an idle thread when there is one, else to a new
// thread while fewer than the bound run; otherwise it is refused and the caller answers for it.
// Waiting would be wrong here: the tasks that hold the threads may be waiting for host replies,
// which only the submitter (the read loop) can read, so a queued task could wait for ever.
//
// Threads: the pool's own. Each ends after idle_lifetime without a task; its handle is joined by
// the next Submit, the next thread to end, or Shutdown, so at most one ended thread is unjoined.
// One lock (mu_); tasks run outside it, and threads are started under it so that a new thread
// cannot end before its handle has been filed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/errors/errors.h"

namespace rpc {

class TaskPool {
 public:
  TaskPool(size_t max_threads, std::chrono::milliseconds idle_lifetime)
      : max_threads_(max_threads), idle_lifetime_(idle_lifetime) {}
  ~TaskPool() { Shutdown(); }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts the task at once, or fails saying why it could not (every thread busy, or no thread
  // could be started); the task is then dropped unrun.
  errors::Status Submit(std::function<void()> task);

  // Ends every thread once its task is done and waits for them. Later submissions are refused.
  void Shutdown();

  // Threads that exist now (busy or idle), and of those the idle ones.
  size_t Threads() const;
  size_t Idle() const;

 private:
  void Work(uint64_t serial, std::function<void()> task);
  // Files the calling thread's handle for joining; mu_ held.
  void RetireLocked(uint64_t serial);

  const size_t max_threads_;
  const std::chrono::milliseconds idle_lifetime_;

  mutable std::mutex mu_;
  std::condition_variable cv_;       // a task was queued for the idle threads, or stop_
  std::condition_variable ended_cv_;  // a thread ended
  std::deque<std::function<void()>> queue_;  // guarded by mu_: each owed to a distinct idle thread
  // Tasks queued and not yet taken, read without mu_ by idle threads looking for work before they
  // sleep. Raised after mu_ is let go, so that a looking thread that sees it does not then wait
  // for the submitter's lock; it may lag queue_ for a moment either way, which only costs a look.
  std::atomic<int64_t> queued_{0};
  size_t idle_ = 0;                          // guarded by mu_: threads waiting for a task
  size_t looking_ = 0;  // guarded by mu_: of those, the ones looking at queued_ before they sleep
  bool stop_ = false;                        // guarded by mu_
  uint64_t next_serial_ = 0;                 // guarded by mu_
  std::unordered_map<uint64_t, std::thread> threads_;  // guarded by mu_: live threads by serial
  std::vector<std::thread> ended_;  // guarded by mu_: threads that have ended (or are about to)
};

}  // namespace rpc
