// The transcript service as the server sees it: the server hands every voice.transcript request
// to it and writes back what it answers. An interface, so that the server is built and tested
// without the flows, and the flows without the server.
#pragma once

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
};

}  // namespace interfaces
