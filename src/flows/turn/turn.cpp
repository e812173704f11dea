#include "flows/turn/turn.h"

#include "support/text/text.h"

namespace turn {

Context NewContext(const protocol::VoiceTranscriptParams& params, session::VoiceSession& session,
                   std::string_view flow) {
  return Context{
      .Params = params,
      .Session = session,
      .Flow = flow,
      .Text = std::string(text::TrimSpace(params.text)),
      .ActiveFile = std::string(text::TrimSpace(params.activeFile)),
      .WorkspaceRoot = std::string(text::TrimSpace(params.workspaceRoot)),
      .FocusedPath = std::string(text::TrimSpace(params.focusedWorkspacePath)),
  };
}

}  // namespace turn
