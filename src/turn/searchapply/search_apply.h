// The one interface through which every voice flow searches the workspace: its content (text and
// symbols) and its file paths. The flows' route handlers call it; the search engine
// (searchapply::TranscriptSearch) implements it. It sits in a header of its own, with no library
// behind it, so that the flows and the engine both depend on it and neither on the other.
#pragma once

#include <string>
#include <string_view>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace searchapply {

// What a search gives back:
//   - not handled: the search declined the query (blank, or nothing to look for); the caller
//     answers with its own miss. completion and failure are empty.
//   - handled with a non-blank failure: the search failed with that text; completion is empty.
//   - handled without a failure: completion is the answer (hits, or a state carrying noHits), and
//     the search has already done its own work on the host and the session.
struct SearchOutcome {
  protocol::VoiceTranscriptCompletion completion;
  bool handled = false;
  std::string failure;

  bool operator==(const SearchOutcome&) const = default;
};

class WorkspaceSearchApply {
 public:
  virtual ~WorkspaceSearchApply() = default;

  // File and folder search by a spoken name. vs is the request's session, or null.
  virtual SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                            session::VoiceSession* vs) = 0;

  // Content search; symbolKind is the kind the classifier gave, possibly empty. vs is the
  // request's session, or null.
  virtual SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                        std::string_view symbolKind, session::VoiceSession* vs) = 0;
};

}  // namespace searchapply
