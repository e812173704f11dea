// Idle reset of a request's session.
#include "turn/idle/idle.h"

#include <cstdint>
#include <limits>

namespace idle {

std::chrono::nanoseconds SessionResetDuration(const protocol::VoiceTranscriptParams& params) {
  if (!params.daemonConfig || !params.daemonConfig->sessionIdleResetMs) return std::chrono::nanoseconds::zero();
  const int64_t ms = *params.daemonConfig->sessionIdleResetMs;
  if (ms <= 0) return std::chrono::nanoseconds::zero();
  constexpr int64_t kNanosPerMilli = 1'000'000;
  // The host's number is trusted for meaning, not for range: saturate rather than wrap into a
  // negative (never-expiring) or tiny reset.
  if (ms > std::numeric_limits<int64_t>::max() / kNanosPerMilli) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(ms * kNanosPerMilli);
}

}  // namespace idle
