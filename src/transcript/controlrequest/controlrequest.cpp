// The host's control requests.
#include "transcript/controlrequest/controlrequest.h"

#include "flows/helpers/helpers.h"

namespace controlrequest {

Result Handle(session::VoiceSession& s, std::string_view control_request) {
  Result r;
  if (control_request == "cancel_clarify") {
    s.Clarify.reset();
    r.completion.success = true;
    r.completion.summary = "Clarification cancelled";
    r.completion.uiDisposition = "hidden";
    r.handled = true;
  } else if (control_request == "cancel_selection") {
    s.Clarify.reset();
    helpers::CloseSelectionPhase(&s, false);
    r.completion = helpers::SearchSessionClosedCompletion();
    r.handled = true;
  } else if (control_request == "cancel_file_selection") {
    // A pending clarification survives: closing the path list does not answer it.
    helpers::CloseFileSelectionPhase(&s, false);
    r.completion = helpers::FileSelectionClosedCompletion();
    r.handled = true;
  }
  return r;
}

}  // namespace controlrequest
