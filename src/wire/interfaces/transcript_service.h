// The transcript service as the server sees it: the server hands every voice.transcript request
// to it and writes back what it answers. An interface, so that the server is built and tested
// without the flows, and the flows without the server.
#pragma once

#include <optional>
#include <string>

#include "wire/protocol/protocol.h"

namespace interfaces {

struct TranscriptOutcome {
  protocol::VoiceTranscriptCompletion completion;
  bool accepted = false;
  std::string reason;  // failure reason; non-blank means the turn failed
};

class VoiceTranscriptService {
 public:
  virtual ~VoiceTranscriptService() = default;
  virtual TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams& params) = 0;
  // The same outcome, when the request can be carried out at once without waiting for a lock, the
  // model or the host; nullopt otherwise, and the request then goes to AcceptTranscript. Called
  // on the server's read loop, which alone reads the host's replies: it must never block on
  // anything that waits for them. The default never answers.
  virtual std::optional<TranscriptOutcome> TryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& params) {
    (void)params;
    return std::nullopt;
  }
};

}  // namespace interfaces
