// Folding a successful turn's completion into the session: search results open the hit list, a
// path list opens the file list, a closed or empty list returns to the main phase, and a
// clarification offer is remembered for the next utterance.
#pragma once

#include <string_view>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace outcome {

// Applies the first folding rule that fits the completion (clarification offer, search results,
// closed search, file results, closed file list, empty file list); later rules are not tried.
// Called only with successful completions; no session means nothing happens. utterance is the
// request's text as the turn read it (trimmed); a clarification offer keeps it.
void Apply(session::VoiceSession* s, const protocol::VoiceTranscriptCompletion& c, std::string_view utterance);

}  // namespace outcome
