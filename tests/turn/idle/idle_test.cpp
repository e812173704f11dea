// The idle reset a request asks for.
#include "turn/idle/idle.h"

#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace idle {
namespace {

TEST(SessionResetDurationTest, FromDaemonConfig) {
  struct Row {
    const char* name;
    bool has_config;
    std::optional<int64_t> ms;
    std::chrono::nanoseconds want;
  };
  // A missing config, a missing value, zero and negative values all give a zero duration, and
  // positive milliseconds are multiplied by 1,000,000 to give nanoseconds. The largest value that
  // still fits is int64 max divided by 1,000,000; one more than that, or int64 max itself, gives
  // nanoseconds::max rather than a wrapped negative.
  const Row rows[] = {
      {"no daemonConfig", false, std::nullopt, std::chrono::nanoseconds(0)},
      {"sessionIdleResetMs absent", true, std::nullopt, std::chrono::nanoseconds(0)},
      {"zero", true, 0, std::chrono::nanoseconds(0)},
      {"negative", true, -1000, std::chrono::nanoseconds(0)},
      {"one millisecond", true, 1, std::chrono::nanoseconds(1'000'000)},
      {"a second", true, 1000, std::chrono::nanoseconds(1'000'000'000)},
      {"largest that fits", true, std::numeric_limits<int64_t>::max() / 1'000'000,
       std::chrono::nanoseconds(std::numeric_limits<int64_t>::max() / 1'000'000 * 1'000'000)},
      {"too large saturates instead of wrapping", true, std::numeric_limits<int64_t>::max() / 1'000'000 + 1,
       std::chrono::nanoseconds::max()},
      {"int64 max saturates", true, std::numeric_limits<int64_t>::max(), std::chrono::nanoseconds::max()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    protocol::VoiceTranscriptParams p;
    if (row.has_config) {
      p.daemonConfig.emplace();
      p.daemonConfig->sessionIdleResetMs = row.ms;
      // Another config field is set to show that it does not change the result.
      p.daemonConfig->maxGatheredBytes = 5;  // accepted, without effect
    }
    EXPECT_EQ(SessionResetDuration(p), row.want);
  }
}

}  // namespace
}  // namespace idle
