/*
 * Builds a turn's inputs: TrimRequest takes the request's values trimmed, once, and NewContext
 * pairs them with the untrimmed request, the session and the flow, leaving every dependency unset.
 */
#include "flows/turn/turn.h"

#include <utility>

#include "support/text/text.h"

namespace turn {

// Each member is an owned copy, so the result does not depend on the views TrimSpace hands back.
Trimmed TrimRequest(const protocol::VoiceTranscriptParams& params) {
  auto trim = [](std::string_view s) { return std::string(text::TrimSpace(s)); };
  return Trimmed{
      .Text = trim(params.text),
      .ActiveFile = trim(params.activeFile),
      .WorkspaceRoot = trim(params.workspaceRoot),
      .FocusedPath = trim(params.focusedWorkspacePath),
      .HostPlatform = trim(params.hostPlatform),
      .SessionKey = trim(params.contextSessionId),
      .ControlRequest = trim(params.controlRequest),
  };
}

// Params, Session and Flow are only referenced or viewed, so all three must outlive the Context.
Context NewContext(const protocol::VoiceTranscriptParams& params, Trimmed trimmed, session::VoiceSession& session,
                   std::string_view flow) {
  return Context{.Params = params, .Session = session, .Flow = flow, .In = std::move(trimmed)};
}

}  // namespace turn
