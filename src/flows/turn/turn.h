// One utterance's turn as every flow's route handlers see it: what they work with (the request,
// the session, the host, the model, the search engine) in one record, and what they give back (a
// completion, or a failure as a value). The pipeline makes one Context per run; no handler keeps
// it beyond the call.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "services/agent/model.h"
#include "turn/searchapply/search_apply.h"
#include "turn/searchapply/searchapply.h"
#include "turn/session/session.h"
#include "wire/interfaces/host.h"
#include "wire/protocol/protocol.h"

namespace turn {

// The request's values that the steps of a run read trimmed. They are trimmed once, where the
// request enters the transcript service; everything after, the turn's handlers included, reads
// them here and never trims the request's own members again.
struct Trimmed {
  std::string Text;            // params.text: the utterance
  std::string ActiveFile;      // params.activeFile
  std::string WorkspaceRoot;   // params.workspaceRoot
  std::string FocusedPath;     // params.focusedWorkspacePath
  std::string HostPlatform;    // params.hostPlatform
  std::string SessionKey;      // params.contextSessionId
  std::string ControlRequest;  // params.controlRequest

  bool operator==(const Trimmed&) const = default;
};
Trimmed TrimRequest(const protocol::VoiceTranscriptParams& params);

struct Context {
  // The request as the host sent it, untrimmed; what handlers read trimmed is In.
  const protocol::VoiceTranscriptParams& Params;
  // The run's working copy of the session; the pipeline stores it when the turn ends.
  session::VoiceSession& Session;
  // The flow the utterance is handled in ("root", "workspace_select" or "file_select").
  std::string_view Flow;
  // Params' values trimmed, as the transcript service took them in.
  Trimmed In;

  // Not owned; each is null when the daemon has none (no host attached, no model configured),
  // and the handlers that need it refuse with their own text.
  interfaces::ExtensionHost* Host = nullptr;
  agent::ModelClient* Model = nullptr;  // the flows' own calls: edit, create, command, question, names
  searchapply::WorkspaceSearchApply* Search = nullptr;
  std::function<std::string()> NewBatchID;  // the next apply-batch id
  searchapply::NavigateHitFunc HitNavigate;  // the directives that reveal a hit
};

// The Context of an utterance in flow, with the request's trimmed values; the dependencies are
// left for the caller to set.
Context NewContext(const protocol::VoiceTranscriptParams& params, Trimmed trimmed, session::VoiceSession& session,
                   std::string_view flow);

// A turn that failed. Text is the request's error message. Completion is empty unless the handler
// has a completion of its own to show with the failure (the file-selection phase sends it in
// place of the bare text when it is not successful).
struct Failure {
  std::string Text;
  protocol::VoiceTranscriptCompletion Completion;

  bool operator==(const Failure&) const = default;
};

// What every route handler gives back: the turn's completion, or its failure.
using Reply = std::expected<protocol::VoiceTranscriptCompletion, Failure>;

inline std::unexpected<Failure> Fail(std::string text, protocol::VoiceTranscriptCompletion completion = {}) {
  return std::unexpected(Failure{std::move(text), std::move(completion)});
}

}  // namespace turn
