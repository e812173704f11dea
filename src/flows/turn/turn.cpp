#include "flows/turn/turn.h"

#include "support/text/text.h"

namespace turn {

Trimmed TrimRequest(const protocol::VoiceTranscriptParams& params) {
  auto trim = [](std::string_view s) { return std::string(text::TrimSpace(s)); };
  return Trimmed{
      .Text = trim(params.text),
      .ActiveFile = trim(params.activeFile),
      .WorkspaceRoot = trim(params.workspaceRoot),
      .FocusedPath = trim(params.focusedWorkspacePath),
      .SessionKey = trim(params.contextSessionId),
      .ControlRequest = trim(params.controlRequest),
  };
}

Context NewContext(const protocol::VoiceTranscriptParams& params, const Trimmed& trimmed,
                   session::VoiceSession& session, std::string_view flow) {
  return Context{
      .Params = params,
      .Session = session,
      .Flow = flow,
      .Text = trimmed.Text,
      .ActiveFile = trimmed.ActiveFile,
      .WorkspaceRoot = trimmed.WorkspaceRoot,
      .FocusedPath = trimmed.FocusedPath,
  };
}

}  // namespace turn
