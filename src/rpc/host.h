// The host (the editor extension) as every part of the daemon below the server sees it, and the
// transcript service as the server sees it. Both are interfaces so that the layers above and below
// the wire can be built and tested apart.
#pragma once

#include <optional>
#include <string>

#include "errors/errors.h"
#include "protocol/protocol.h"

namespace rpc {

class ExtensionHost {
 public:
  virtual ~ExtensionHost() = default;
  // Each sends one request to the host and waits for its reply; none has a time-out.
  virtual errors::Result<protocol::HostApplyResult> ApplyDirectives(const protocol::HostApplyParams& params) = 0;
  virtual errors::Result<protocol::HostGetDocumentSymbolsResult> GetDocumentSymbols(
      const protocol::HostGetDocumentSymbolsParams& params) = 0;
  virtual errors::Result<std::string> ReadHostFile(const std::string& path) = 0;
  virtual errors::Result<protocol::HostWorkspaceSymbolSearchResult> WorkspaceSymbolSearch(
      const protocol::HostWorkspaceSymbolSearchParams& params) = 0;
};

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

}  // namespace rpc
