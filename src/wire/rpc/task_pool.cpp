// The bounded, self-shrinking thread set behind the server's request tasks.
#include "wire/rpc/task_pool.h"

#include <malloc.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/spin/spin.h"

namespace rpc {

namespace {

constexpr std::chrono::microseconds kLookBeforeSleeping{100};

}  // namespace

errors::Status TaskPool::Submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  errors::Status status;
  bool handed = false;
  {
    std::unique_lock lock(mu_);
    ended.swap(ended_);
    if (stop_) {
      status = errors::Fail("the server is shutting down");
    } else if (queue_.size() < idle_) {
      queue_.push_back(std::move(task));
      handed = true;
      // A looking thread takes the task without a wake-up; one that stops looking rechecks the
      // queue under mu_ before it sleeps. Only tasks beyond the lookers need a sleeper woken.
      if (queue_.size() > looking_) cv_.notify_one();
    } else if (threads_.size() >= max_threads_) {
      status = errors::Fail(fmt::format("all {} request threads are busy", max_threads_));
    } else {
      const uint64_t serial = next_serial_++;
      try {
        threads_.emplace(serial, std::thread([this, serial, first = std::move(task)]() mutable {
                           Work(serial, std::move(first));
                         }));
      } catch (const std::system_error& e) {
        status = errors::Fail(fmt::format("no thread could be started: {}", e.code().message()));
      }
    }
  }
  if (handed) queued_.fetch_add(1, std::memory_order_release);
  for (auto& t : ended) t.join();
  return status;
}

void TaskPool::Work(uint64_t serial, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::vector<std::thread> ended;
    std::unique_lock lock(mu_);
    ++idle_;
    if (queue_.empty() && !stop_) {
      // Requests come in runs (an utterance, then its follow-ups): a thread that looks for the
      // next task a little while before it sleeps takes it without the wake-up, which costs a
      // request several times what the read loop spends on a ping.
      ++looking_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
      while (queued_.load(std::memory_order_acquire) <= 0 && std::chrono::steady_clock::now() < until) {
        spin::Pause();
      }
      lock.lock();
      --looking_;
    }
    cv_.wait_for(lock, idle_lifetime_, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    // Idle too long, or stopping: the threads that ended before this one are joined here, so
    // they do not wait for the next request to be let go.
    ended.swap(ended_);
    RetireLocked(serial);
    const bool last = threads_.empty() && !stop_;
    lock.unlock();
    for (auto& t : ended) t.join();
    // The pool is empty again after a burst: what the threads' malloc arenas kept of the memory
    // their requests freed goes back to the system, so a burst does not leave the process bigger.
    if (last) malloc_trim(0);
    return;
  }
}

void TaskPool::RetireLocked(uint64_t serial) {
  auto node = threads_.extract(serial);
  if (!node.empty()) ended_.push_back(std::move(node.mapped()));
  ended_cv_.notify_all();
}

void TaskPool::Shutdown() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.notify_all();
    ended_cv_.wait(lock, [&] { return threads_.empty(); });
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

size_t TaskPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t TaskPool::Idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace rpc
