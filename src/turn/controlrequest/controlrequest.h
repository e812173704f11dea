// The host's control requests: "cancel_clarify", "cancel_selection" and "cancel_file_selection",
// sent in a request's controlRequest in place of an utterance and carried out before anything
// else, without the model.
#pragma once

#include <string_view>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace controlrequest {

struct Result {
  protocol::VoiceTranscriptCompletion completion;
  bool handled = false;  // false for an unknown request: the caller answers "Invalid params"
};

// Carries out the (already trimmed) control request on the session; names are compared with
// case. An unknown request changes nothing and gives the empty completion, not handled.
Result Handle(session::VoiceSession& s, std::string_view control_request);

}  // namespace controlrequest
