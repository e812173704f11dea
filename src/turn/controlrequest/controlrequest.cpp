// The host's control requests.
#include "turn/controlrequest/controlrequest.h"

#include "turn/session/session.h"

namespace controlrequest {

Result Handle(session::VoiceSession& s, std::string_view control_request) {
  Result r;
  if (control_request == "cancel_clarify") {
    s.Clarify.reset();
    r.completion.success = true;
    r.completion.summary = "Clarification cancelled";
    r.completion.uiDisposition = protocol::kUiHidden;
    r.handled = true;
  } else if (control_request == "cancel_selection") {
    s.Clarify.reset();
    session::CloseSelectionPhase(&s, false);
    r.completion = session::SearchSessionClosedCompletion();
    r.handled = true;
  } else if (control_request == "cancel_file_selection") {
    // A pending clarification survives: closing the path list does not answer it.
    session::CloseFileSelectionPhase(&s, false);
    r.completion = session::FileSelectionClosedCompletion();
    r.handled = true;
  }
  return r;
}

}  // namespace controlrequest
