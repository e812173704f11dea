// The bounded, self-shrinking thread set behind the server's request tasks.
#include "rpc/task_pool.h"

#include <malloc.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace rpc {

errors::Status TaskPool::Submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  errors::Status status;
  {
    std::unique_lock lock(mu_);
    ended.swap(ended_);
    if (stop_) {
      status = errors::Fail("the server is shutting down");
    } else if (queue_.size() < idle_) {
      queue_.push_back(std::move(task));
      cv_.notify_one();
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
    cv_.wait_for(lock, idle_lifetime_, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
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
