// The request thread pool: threads are reused while they last, bounded, refused rather than
// waited for, and let go once idle.
#include "wire/rpc/task_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_link.h"

namespace {

using namespace std::chrono_literals;

// Counts tasks finished and holds them until opened.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Hold() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Done() {
    std::lock_guard lock(mu_);
    ++done_;
    cv_.notify_all();
  }
  bool AwaitDone(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testsupport::kLineWait, [&] { return done_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int done_ = 0;
};

// Waits (bounded) until the condition holds; the pool changes state on its own threads.
template <class F>
bool Eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kLineWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, AnIdleThreadTakesTheNextTaskWithoutAThreadStart) {
  rpc::TaskPool pool(4, 60s);
  Latch latch;
  latch.Open();
  std::mutex mu;
  std::vector<std::thread::id> ran_on;
  auto task = [&] {
    {
      std::lock_guard lock(mu);
      ran_on.push_back(std::this_thread::get_id());
    }
    latch.Done();
  };
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(pool.Submit(task));
    ASSERT_TRUE(latch.AwaitDone(i));
    ASSERT_TRUE(Eventually([&] { return pool.Idle() == 1; }));
    EXPECT_EQ(pool.Threads(), 1u);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran_on[1], ran_on[0]);
  EXPECT_EQ(ran_on[2], ran_on[0]);
}

// Idle threads look for work for a moment before they sleep, and only tasks beyond the lookers
// wake a sleeper. Tasks of staggered lengths leave some threads looking and others asleep when
// the next ones are handed over back to back: every task must still run at once rather than
// wait for a thread's idle lifetime (a minute here).
TEST(TaskPool, TasksHandedToLookingOrSleepingThreadsAllRun) {
  rpc::TaskPool pool(16, 60s);
  Latch latch;
  latch.Open();
  auto busy_for = [](std::chrono::microseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  const std::chrono::microseconds pauses[] = {0us, 30us, 90us, 200us};
  int submitted = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int burst = 1 + round % 4;
    for (int k = 0; k < burst; ++k, ++submitted) {
      ASSERT_TRUE(pool.Submit([&, k] {
        busy_for(k * 60us);
        latch.Done();
      }));
    }
    ASSERT_TRUE(latch.AwaitDone(submitted));
    busy_for(pauses[round % std::size(pauses)]);
  }
}

TEST(TaskPool, BeyondTheBoundATaskIsRefusedNotQueued) {
  rpc::TaskPool pool(3, 60s);
  Latch latch;
  std::atomic<int> ran{0};
  auto task = [&] {
    latch.Hold();
    ++ran;
    latch.Done();
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(task));
  auto refused = pool.Submit(task);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "all 3 request threads are busy");
  EXPECT_EQ(pool.Threads(), 3u);
  latch.Open();
  ASSERT_TRUE(latch.AwaitDone(3));
  // Once a thread is free again, so is a place.
  ASSERT_TRUE(Eventually([&] { return pool.Idle() == 3; }));
  EXPECT_TRUE(pool.Submit(task));
  ASSERT_TRUE(latch.AwaitDone(4));
  EXPECT_EQ(ran.load(), 4);
}

TEST(TaskPool, IdleThreadsEndAndNewOnesStartWhenNeeded) {
  rpc::TaskPool pool(8, 20ms);
  Latch latch;
  auto task = [&] {
    latch.Hold();
    latch.Done();
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Submit(task));
  EXPECT_EQ(pool.Threads(), 5u);
  latch.Open();
  ASSERT_TRUE(latch.AwaitDone(5));
  ASSERT_TRUE(Eventually([&] { return pool.Threads() == 0; }));
  ASSERT_TRUE(pool.Submit(task));
  ASSERT_TRUE(latch.AwaitDone(6));
}

TEST(TaskPool, ShutdownWaitsForRunningTasksAndRefusesLaterOnes) {
  auto pool = std::make_unique<rpc::TaskPool>(4, 60s);
  Latch latch;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool->Submit([&] {
      latch.Hold();
      ++finished;
    }));
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(10ms);
    latch.Open();
  });
  pool->Shutdown();
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(pool->Threads(), 0u);
  EXPECT_FALSE(pool->Submit([] {}));
  opener.join();
}

}  // namespace
