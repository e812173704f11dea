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
    r.completion.success = true;
    r.completion.summary = "Search session closed";
    protocol::VoiceTranscriptWorkspaceSearchState search;
    search.closed = true;
    r.completion.search = std::move(search);
    r.completion.uiDisposition = "browse";
    r.handled = true;
  } else if (control_request == "cancel_file_selection") {
    // A pending clarification survives: closing the path list does not answer it.
    helpers::CloseFileSelectionPhase(&s, false);
    r.completion.success = true;
    r.completion.summary = "File selection closed";
    protocol::VoiceTranscriptFileSearchState files;
    files.closed = true;
    r.completion.fileSelection = std::move(files);
    r.completion.uiDisposition = "browse";
    r.handled = true;
  }
  return r;
}

}  // namespace controlrequest
