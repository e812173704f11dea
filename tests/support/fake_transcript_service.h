// A transcript service that stands in for the real one behind the voice.transcript handler. What
// it does is chosen by the utterance text, so a test (or a fuzz input, or a test daemon driven
// over pipes) can reach every outcome through the wire alone:
//
//   "reject"          not accepted
//   "fail:REASON"     accepted, failed with REASON exactly as written (blanks kept)
//   "invalid"         accepted, success, but the completion breaks a validation rule
//   "read:PATH"       asks the host for the file; summary "read: TEXT", or fails with the error
//   "symbols:PATH"    asks the host for the document symbols; summary "symbols: N"
//   "search:QUERY"    asks the host for workspace symbols; summary "hits: N"
//   "apply:BATCH"     sends the host an apply batch of one open_file directive; summary "items: N"
//   anything else     success with summary "heard: TEXT"
//
// Every accepted request is recorded. The host may be set after construction (the server that
// implements it is built with the handlers made over this service).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "wire/interfaces/transcript_service.h"

namespace testsupport {

class FakeTranscriptService final : public interfaces::VoiceTranscriptService {
 public:
  void SetHost(interfaces::ExtensionHost* host) { host_.store(host); }
  interfaces::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams& params) override;
  std::vector<protocol::VoiceTranscriptParams> Received() const;

 private:
  std::atomic<interfaces::ExtensionHost*> host_{nullptr};
  mutable std::mutex mu_;
  std::vector<protocol::VoiceTranscriptParams> received_;  // guarded by mu_
};

}  // namespace testsupport
