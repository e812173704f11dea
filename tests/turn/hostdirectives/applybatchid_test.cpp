// Apply-batch ids count from 1 for the whole process. Kept in a program of its own with a single
// test, so that no other test has taken ids before it runs.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "turn/hostdirectives/hostdirectives.h"

namespace hostdirectives {
namespace {

TEST(NewApplyBatchIDTest, CountsFromOneAcrossSessionsAndThreads) {
  EXPECT_EQ(NewApplyBatchID(), "core-1");
  EXPECT_EQ(NewApplyBatchID(), "core-2");

  // Batches of two different sessions draw from the same counter.
  session::VoiceSession a, b;
  a.PendingDirectiveApply = session::DirectiveApplyBatch{NewApplyBatchID(), 1};
  b.PendingDirectiveApply = session::DirectiveApplyBatch{NewApplyBatchID(), 1};
  EXPECT_EQ(a.PendingDirectiveApply->ID, "core-3");
  EXPECT_EQ(b.PendingDirectiveApply->ID, "core-4");

  // Every id is distinct under concurrent use.
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(NewApplyBatchID());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count("core-5"), 1u);
  EXPECT_EQ(all.count("core-" + std::to_string(4 + kThreads * kEach)), 1u);
  EXPECT_EQ(NewApplyBatchID(), "core-" + std::to_string(5 + kThreads * kEach));
}

}  // namespace
}  // namespace hostdirectives
