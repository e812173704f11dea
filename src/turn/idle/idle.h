// The idle reset a voice.transcript request asks for: how long its keyed session may have gone
// unstored before the request starts it afresh. Each request chooses its own.
#pragma once

#include <chrono>

#include "wire/protocol/protocol.h"

namespace idle {

// daemonConfig.sessionIdleResetMs as a duration; 0 (no expiry) when it is absent, 0 or negative.
// A value whose nanosecond count would not fit in 64 bits gives the largest duration.
std::chrono::nanoseconds SessionResetDuration(const protocol::VoiceTranscriptParams& params);

}  // namespace idle
